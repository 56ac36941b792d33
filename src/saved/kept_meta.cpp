/*
 * Converts a kept recording's record, and the shorter summary inside it, to JSON and back. One
 * table lists the keys, with the summary's as its first part, so the same field reader and member
 * writer serve both forms. Reading goes from the text through the record reader, which passes a
 * table index to the switch that fills the member; writing goes through write_summary_members, to
 * which meta_json adds the segments, events and audio. The table, the case numbers and the writer
 * have to be changed together.
 */
#include "saved/kept_meta.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/fsutil.h"
#include "json/record_names.h"

namespace tickreel::kept {

namespace {

// Both arrays are indexed by the number of the KeptKind, so their order must follow the enum.
// These words are what the files store: changing one would make records already written with it
// unreadable.
constexpr std::array<std::string_view, 5> kKindWords = {"boss", "death", "manual", "bookmark", "imported"};
constexpr std::array<std::string_view, 5> kKindNames = {"Boss", "Death", "Manual", "Bookmark", "Imported"};

// meta.json's keys in written order: the twenty of the summary, then the three of the record.
constexpr json::Field kMetaFields[] = {
    {"id", true},        {"kind", true},        {"title", true},     {"detail", true},   {"icon", false},
    {"createdMs", true}, {"startMs", true},     {"endMs", true},     {"focusMs", true},  {"durationSecs", true},
    {"sizeBytes", true}, {"starred", false},    {"bossKey", false},  {"kc", false},      {"fightSecs", false},
    {"stats", false},    {"replayKind", false}, {"imported", false}, {"shareId", false}, {"shareUrl", false},
    {"segments", true},  {"events", true},      {"audio", false},
};
// Marks where the summary ends in kMetaFields: entries 0 to 19 are the summary's, 20 to 22 the
// record's own. A new summary key has to go before "segments", with this count raised by one.
constexpr std::size_t kSummaryFieldCount = 20;

const json::RecordShape kMetaShape{json::record::Meta, kMetaFields};
// A view of the first 20 entries of the same table, so an index means the same field in both
// shapes.
const json::RecordShape kSummaryShape{json::record::KeptSummary,
                                      std::span<const json::Field>(kMetaFields, kSummaryFieldCount)};

// Wraps the member function as a free one, so it can be passed where json::read_text and its like
// are.
Result<json::Value> read_any(json::Reader& r) { return r.read_value(); }

// Reads field `index` (below kSummaryFieldCount) of the summary.
Status read_summary_field(json::Reader& r, KeptSummary& s, std::size_t index) {
    // The case numbers are positions in kMetaFields: 5 is "createdMs", the first entry of the
    // table's second row, and 12 is "bossKey".
    switch (index) {
        case 0:
            return json::assign(json::read_text(r), s.id);
        case 1:
            return json::assign(read_kind(r), s.kind);
        case 2:
            return json::assign(json::read_text(r), s.title);
        case 3:
            return json::assign(json::read_text(r), s.detail);
        case 4:
            return json::assign_optional(r, s.icon, json::read_text);
        case 5:
            return json::assign(json::read_i64(r), s.created_ms);
        case 6:
            return json::assign(json::read_i64(r), s.start_ms);
        case 7:
            return json::assign(json::read_i64(r), s.end_ms);
        case 8:
            return json::assign(json::read_i64(r), s.focus_ms);
        case 9:
            return json::assign(json::read_f64(r), s.duration_secs);
        case 10:
            return json::assign(json::read_u64(r), s.size_bytes);
        case 11:
            return json::assign(json::read_boolean(r), s.starred);
        case 12:
            return json::assign_optional(r, s.boss_key, json::read_text);
        case 13:
            return json::assign_optional(r, s.kc, json::read_i64);
        case 14:
            return json::assign_optional(r, s.fight_secs, json::read_f64);
        case 15:
            return json::assign_optional(r, s.stats, read_any);
        case 16:
            return json::assign_optional(r, s.replay_kind, json::read_text);
        case 17:
            return json::assign(json::read_boolean(r), s.imported);
        case 18:
            return json::assign_optional(r, s.share_id, json::read_text);
        // Index 19, "shareUrl". read_meta_field sends higher indexes elsewhere, and kSummaryShape
        // has none.
        default:
            return json::assign_optional(r, s.share_url, json::read_text);
    }
}

Status read_meta_field(json::Reader& r, Meta& meta, std::size_t index) {
    // Below 20 the summary's reader takes over; then 20 is "segments", 21 is "events" and what is
    // left, 22, is "audio".
    if (index < kSummaryFieldCount) return read_summary_field(r, meta.summary, index);
    if (index == kSummaryFieldCount) return json::assign(buffer::deserialize_list(r), meta.segments);
    if (index == kSummaryFieldCount + 1) return json::assign(json::read_list<json::Value>(r, read_any), meta.events);
    return json::assign_optional(
        r, meta.audio, [](json::Reader& reader) { return json::read_list<std::string>(reader, json::read_text); });
}

// Game events and statistics are free values: a repeated key inside them keeps its last value, while the
// record's own keys are checked by the record reader.
json::Reader record_reader(std::string_view text) {
    return json::Reader(text, {.duplicates = json::Duplicates::keep_last});
}

// Writes the members without the braces around them, so that meta_json can add its own keys to the
// same object. The order follows kMetaFields.
void write_summary_members(const KeptSummary& s, json::TextWriter& w) {
    using namespace json_text;
    write_str(w, "id", s.id);
    write_str(w, "kind", kind_word(s.kind));
    write_str(w, "title", s.title);
    write_str(w, "detail", s.detail);
    write_opt_string(w, "icon", s.icon);
    write_i64(w, "createdMs", s.created_ms);
    write_i64(w, "startMs", s.start_ms);
    write_i64(w, "endMs", s.end_ms);
    write_i64(w, "focusMs", s.focus_ms);
    write_f64(w, "durationSecs", s.duration_secs);
    write_u64(w, "sizeBytes", s.size_bytes);
    write_bool(w, "starred", s.starred);
    write_opt_string(w, "bossKey", s.boss_key);
    write_opt_i64(w, "kc", s.kc);
    write_opt_f64(w, "fightSecs", s.fight_secs);
    // From here on a key is left out altogether when its optional is unset, or when imported is
    // false. These keys are all marked false in kMetaFields.
    if (s.stats) write_value(w, "stats", *s.stats);
    if (s.replay_kind) write_str(w, "replayKind", *s.replay_kind);
    if (s.imported) write_bool(w, "imported", true);
    if (s.share_id) write_str(w, "shareId", *s.share_id);
    if (s.share_url) write_str(w, "shareUrl", *s.share_url);
}

}  // namespace

// There is no range check: the kind must be one of the five, or the index runs past the array.
std::string_view kind_word(KeptKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

std::string_view kind_display_name(KeptKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact, capitals included: "death" is found at index 1 and gives the kind with that
// number, while "Death" gives none.
std::optional<KeptKind> kind_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kKindWords.size(); ++i)
        if (kKindWords[i] == word) return static_cast<KeptKind>(i);
    return std::nullopt;
}

std::string unknown_kind_variant(std::string_view word) { return json::unknown_variant(word, kKindWords); }

Result<KeptKind> read_kind(json::Reader& r) {
    auto word = json::read_text(r);
    if (!word) return std::unexpected(std::move(word.error()));
    if (auto kind = kind_from_word(*word)) return *kind;
    // Reached when the text was read but isn't one of the words; the message is built from the
    // word and the known ones.
    return std::unexpected(r.error(unknown_kind_variant(*word)));
}

// Either sign is enough, so a summary of kind boss with the imported flag set counts while keeping
// its own kind.
bool is_friend(const KeptSummary& summary) { return summary.kind == KeptKind::imported || summary.imported; }

void write_json(const KeptSummary& summary, json::TextWriter& w) {
    w.begin_object();
    write_summary_members(summary, w);
    w.end_object();
}

std::string summary_json(const KeptSummary& summary) {
    json::TextWriter w;
    write_json(summary, w);
    return w.take();
}

// Goes through the written text, so the value has the same keys, and the same ones left out, as
// summary_json gives.
json::Value to_value(const KeptSummary& summary) { return json::Value::parse(summary_json(summary)); }

std::string meta_json(const Meta& meta) {
    json::TextWriter w;
    w.begin_object();
    write_summary_members(meta.summary, w);
    w.key("segments");
    w.begin_array();
    for (const auto& segment : meta.segments) buffer::write_json(segment, w);
    w.end_array();
    w.key("events");
    w.begin_array();
    for (const auto& event : meta.events) w.value(event);
    w.end_array();
    // Left out when unset, but a list that is set and empty is still written, so the two stay
    // distinct in the text.
    if (meta.audio) json_text::write_str_list(w, "audio", *meta.audio);
    w.end_object();
    return w.take();
}

// The full text is built in memory before the file is touched.
Status write_meta_file(const std::filesystem::path& folder, const Meta& meta) {
    return fsutil::write_atomic(folder / kMetaFile, meta_json(meta));
}

Result<Meta> deserialize_meta(std::string_view text) {
    json::Reader r = record_reader(text);
    Meta meta;
    // Unlike read_summary, this doesn't take the array form: the record is read with read_record.
    auto read = json::read_record(r, kMetaShape, [&](std::size_t i) { return read_meta_field(r, meta, i); });
    if (!read) return std::unexpected(std::move(read.error()));
    // A good record isn't enough: the reader must also finish cleanly, or the result is an error
    // although meta is filled.
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return meta;
}

Result<KeptSummary> read_summary(std::string_view text) {
    json::Reader r = record_reader(text);
    KeptSummary summary;
    auto read =
        json::read_record_or_array(r, kSummaryShape, [&](std::size_t i) { return read_summary_field(r, summary, i); });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return summary;
}

}  // namespace tickreel::kept
