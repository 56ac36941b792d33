/*
 * Writes a saved replay's summary and its whole meta.json as JSON text and reads both back. Two
 * field tables drive both directions, so a key added to a table is written and read together. The
 * whole-file reader joins the keys of both tables into one list and uses a matched key's position
 * to choose the table that reads it. Both readers return a record only when the entire text was
 * accepted.
 */
#include "kept/kept_meta.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/fsutil.h"
#include "json/fields.h"
#include "json/record_names.h"

namespace tickreel::kept {

namespace {

// Indexed by the enum's value, so both arrays must follow the order of KeptKind's enumerators;
// kind_from_word casts a position back the same way, so "manual" at position 2 becomes
// KeptKind::manual. The words are stored in meta.json: after a change to one, entries saved with
// the old word no longer read.
constexpr std::array<std::string_view, 5> kKindWords = {"boss", "death", "manual", "bookmark", "imported"};
constexpr std::array<std::string_view, 5> kKindNames = {"Boss", "Death", "Manual", "Bookmark", "Imported"};

void write_summary_kind(json::TextWriter& w, std::string_view key, const KeptSummary& s) {
    json_text::write_str(w, key, kind_word(s.kind));
}
Status read_summary_kind(json::Reader& r, KeptSummary& s) { return json::assign(read_kind(r), s.kind); }

void write_segments(json::TextWriter& w, std::string_view key, const Meta& meta) {
    w.key(key);
    w.begin_array();
    for (const auto& segment : meta.segments) buffer::write_json(segment, w);
    w.end_array();
}
Status read_segments(json::Reader& r, Meta& meta) { return json::assign(buffer::deserialize_list(r), meta.segments); }

void write_events(json::TextWriter& w, std::string_view key, const Meta& meta) {
    w.key(key);
    w.begin_array();
    for (const auto& event : meta.events) w.value(event);
    w.end_array();
}
Status read_events(json::Reader& r, Meta& meta) { return json_text::read_member(r, meta.events); }

// Game events and statistics are free values: a repeated key inside them keeps its last value, while the
// record's own keys are checked by the record reader.
json::Reader record_reader(std::string_view text) {
    return json::Reader(text, {.duplicates = json::Duplicates::keep_last});
}

}  // namespace

// meta.json's first twenty keys, in written order.
constexpr auto record_fields(std::type_identity<KeptSummary>) {
    using json_text::Field;
    using json_text::required;
    using json_text::when_set;
    // The order is part of the format: it is the written order, and an array is read by position.
    // "sizeBytes", the last required key, is the eleventh, which is why an array needs its first
    // eleven values. "icon" sits among them but isn't required, so an object may leave it out.
    return std::tuple{Field{"id", &KeptSummary::id, required},
                      json_text::Spelled<KeptSummary>{"kind", write_summary_kind, read_summary_kind, required},
                      Field{"title", &KeptSummary::title, required},
                      Field{"detail", &KeptSummary::detail, required},
                      Field{"icon", &KeptSummary::icon},
                      Field{"createdMs", &KeptSummary::created_ms, required},
                      Field{"startMs", &KeptSummary::start_ms, required},
                      Field{"endMs", &KeptSummary::end_ms, required},
                      Field{"focusMs", &KeptSummary::focus_ms, required},
                      Field{"durationSecs", &KeptSummary::duration_secs, required},
                      Field{"sizeBytes", &KeptSummary::size_bytes, required},
                      Field{"starred", &KeptSummary::starred},
                      Field{"bossKey", &KeptSummary::boss_key},
                      Field{"kc", &KeptSummary::kc},
                      Field{"fightSecs", &KeptSummary::fight_secs},
                      Field{"stats", &KeptSummary::stats, when_set},
                      Field{"replayKind", &KeptSummary::replay_kind, when_set},
                      Field{"imported", &KeptSummary::imported, when_set},
                      Field{"shareId", &KeptSummary::share_id, when_set},
                      Field{"shareUrl", &KeptSummary::share_url, when_set}};
}

namespace {

constexpr auto kSummaryTable = record_fields(std::type_identity<KeptSummary>{});

// meta.json's keys after the summary's.
constexpr auto kMetaOwnTable =
    std::tuple{json_text::Spelled<Meta>{"segments", write_segments, read_segments, json_text::required},
               json_text::Spelled<Meta>{"events", write_events, read_events, json_text::required},
               json_text::Field{"audio", &Meta::audio, json_text::when_set}};

// The keys of `a` keep their positions and those of `b` follow. With twenty summary keys,
// "segments" lands at 20, "events" at 21 and "audio" at 22.
template <std::size_t N, std::size_t M>
constexpr std::array<json::Field, N + M> joined(const std::array<json::Field, N>& a,
                                                const std::array<json::Field, M>& b) {
    std::array<json::Field, N + M> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
    return out;
}

constexpr auto kSummaryKeys = json_text::declared_keys(kSummaryTable);
constexpr auto kMetaKeys = joined(kSummaryKeys, json_text::declared_keys(kMetaOwnTable));

// `index` is a position in kMetaKeys. Position 21 isn't below 20, so it becomes position 1 of the
// second table, "events".
Status read_meta_field(json::Reader& r, Meta& meta, std::size_t index) {
    if (index < kSummaryKeys.size()) return json_text::read_field_at(r, meta.summary, kSummaryTable, index);
    return json_text::read_field_at(r, meta, kMetaOwnTable, index - kSummaryKeys.size());
}

}  // namespace

// There is no range check here or in kind_display_name, so `kind` must be one of the five
// enumerators.
std::string_view kind_word(KeptKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

std::string_view kind_display_name(KeptKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact, case included: "Boss" gives none.
std::optional<KeptKind> kind_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kKindWords.size(); ++i)
        if (kKindWords[i] == word) return static_cast<KeptKind>(i);
    return std::nullopt;
}

std::string unknown_kind_variant(std::string_view word) { return json::unknown_variant(word, kKindWords); }

// A value that isn't text fails with the reader's own error; text that is none of the five words
// gets the message that lists them.
Result<KeptKind> read_kind(json::Reader& r) {
    auto word = json::read_text(r);
    if (!word) return std::unexpected(std::move(word.error()));
    if (auto kind = kind_from_word(*word)) return *kind;
    return std::unexpected(r.error(unknown_kind_variant(*word)));
}

bool is_friend(const KeptSummary& summary) { return summary.kind == KeptKind::imported || summary.imported; }

void write_json(const KeptSummary& summary, json::TextWriter& w) { json_text::write_record(w, summary); }

std::string summary_json(const KeptSummary& summary) {
    json::TextWriter w;
    write_json(summary, w);
    return w.take();
}

// Goes through the written text, so the value has just the keys that the writer puts out and the
// table stays the one place that decides them.
json::Value to_value(const KeptSummary& summary) { return json::Value::parse(summary_json(summary)); }

std::string meta_json(const Meta& meta) {
    json::TextWriter w;
    // Both tables write into the same open object, so the summary's keys stand beside "segments"
    // and "events", not in an object of their own.
    w.begin_object();
    json_text::write_fields(w, meta.summary, kSummaryTable);
    json_text::write_fields(w, meta, kMetaOwnTable);
    w.end_object();
    return w.take();
}

Status write_meta_file(const std::filesystem::path& folder, const Meta& meta) {
    return fsutil::write_atomic(folder / kMetaFile, meta_json(meta));
}

Result<Meta> deserialize_meta(std::string_view text) {
    json::Reader r = record_reader(text);
    Meta meta;
    // `meta` is filled while the text is read, so after an error it may be half set; it leaves
    // this function only when the record and the end of the text have both passed.
    auto read = json::read_record(r, {json::record::Meta, kMetaKeys},
                                  [&](std::size_t i) { return read_meta_field(r, meta, i); });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return meta;
}

Result<KeptSummary> read_summary(std::string_view text) {
    json::Reader r = record_reader(text);
    KeptSummary summary;
    // Other keys are skipped, so an entry whose "segments" is, say, a number still gets its
    // summary here although deserialize_meta refuses the file.
    auto read = json_text::read_fields_or_array(r, json::record::KeptSummary, summary);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return summary;
}

}  // namespace tickreel::kept
