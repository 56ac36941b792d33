/*
 * Keeps the list of clips waiting for footage and its JSON journal in step. PendingClips guards
 * the list with one mutex; edits go through change(), which rewrites the journal when the callback
 * asks for it, and restore() fills the list from that journal at a start. The record_fields table
 * maps a clip to its JSON keys for writing and reading alike, with small write and read pairs for
 * the values that need their own form.
 */
#include "clips/clips.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "buffer/journals.h"
#include "json/fields.h"
#include "json/record_names.h"
#include "state/core/log.h"

namespace tickreel::clips {

namespace fs = std::filesystem;

namespace {

// Starts at 1, so a clip whose id is still the default 0 matches no numbered one.
std::atomic<std::uint64_t> clip_counter{1};

struct KindRow {
    std::string_view text;
    std::string_view label;
};
// Rows stand in the order of the HighlightKind values, because kinds are cast to an index here and
// back. The texts are what the journal holds, so changing one makes journals that contain the old
// word unreadable.
constexpr std::array<KindRow, 4> kKinds{{
    {"collectionLog", "Collection log"},
    {"drop", "Drop"},
    {"pet", "Pet"},
    {"pb", "PB"},
}};
constexpr std::array<std::string_view, 4> kKindTexts{kKinds[0].text, kKinds[1].text, kKinds[2].text, kKinds[3].text};

// Makes the NamedClip on first use, so the three file keys can come in any order and still fill
// the same one.
NamedClip& named_of(PendingClip& clip) {
    if (!clip.named) clip.named.emplace();
    return *clip.named;
}

// The kind's text, null for a last-seconds clip.
void write_highlight(json::TextWriter& w, std::string_view key, const PendingClip& clip) {
    w.key(key);
    if (clip.highlight)
        w.string(kind_text(*clip.highlight));
    else
        w.null();
}
Status read_highlight(json::Reader& r, PendingClip& clip) {
    return json::assign_optional(r, clip.highlight, read_highlight_kind);
}

void write_also(json::TextWriter& w, std::string_view key, const PendingClip& clip) {
    w.key(key);
    w.begin_array();
    for (HighlightKind kind : clip.also) w.string(kind_text(kind));
    w.end_array();
}
Status read_also(json::Reader& r, PendingClip& clip) {
    return json::assign(json::read_list<HighlightKind>(r, read_highlight_kind), clip.also);
}

// The named clip's keys are written only for a clip that has taken its name.
void write_named_file(json::TextWriter& w, std::string_view key, const PendingClip& clip) {
    // A clip without a name leaves the key out altogether, so on reading nothing calls named_of
    // and `named` stays unset.
    if (clip.named) json_text::write_str(w, key, clip.named->file.string());
}
Status read_named_file(json::Reader& r, PendingClip& clip) {
    auto file = json::read_text(r);
    if (!file) return std::unexpected(std::move(file.error()));
    named_of(clip).file = *file;
    return {};
}

// The member pointer picks the field, so one pair of functions serves both "fileStartSecs" and
// "fileSecs".
template <double NamedClip::*secs>
void write_named_secs(json::TextWriter& w, std::string_view key, const PendingClip& clip) {
    if (clip.named) json_text::write_f64(w, key, *clip.named.*secs);
}
template <double NamedClip::*secs>
Status read_named_secs(json::Reader& r, PendingClip& clip) {
    return json::assign(json::read_f64(r), named_of(clip).*secs);
}

}  // namespace

// `id`, `noted_at` and `taken` have no entry: the first two are set anew by read_pending_clips and
// the last starts out false. The key names are the journal's format, so a renamed key would no
// longer match journals already on disk.
constexpr auto record_fields(std::type_identity<PendingClip>) {
    using json_text::Field;
    using json_text::required;
    using json_text::Spelled;
    return std::tuple{Spelled<PendingClip>{"highlight", write_highlight, read_highlight},
                      Spelled<PendingClip>{"also", write_also, read_also},
                      Field{"title", &PendingClip::title},
                      Field{"startMs", &PendingClip::start_ms, required},
                      Field{"endMs", &PendingClip::end_ms, required},
                      Field{"focusMs", &PendingClip::focus_ms, required},
                      Field{"secs", &PendingClip::secs},
                      Spelled<PendingClip>{"file", write_named_file, read_named_file},
                      Spelled<PendingClip>{"fileStartSecs", write_named_secs<&NamedClip::start_secs>,
                                           read_named_secs<&NamedClip::start_secs>},
                      Spelled<PendingClip>{"fileSecs", write_named_secs<&NamedClip::length_secs>,
                                           read_named_secs<&NamedClip::length_secs>}};
}

// The index isn't checked, so `kind` has to be one of the four enumerators.
std::string_view kind_text(HighlightKind kind) { return kKinds[static_cast<std::size_t>(kind)].text; }

std::string_view kind_label(HighlightKind kind) { return kKinds[static_cast<std::size_t>(kind)].label; }

Result<HighlightKind> read_highlight_kind(json::Reader& r) {
    auto word = json::read_text(r);
    if (!word) return std::unexpected(std::move(word.error()));
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        // The match is exact, including case: "drop" gives row 1 and with it HighlightKind::drop,
        // while "Drop" is an error that names the known texts.
        if (*word == kKinds[i].text) return static_cast<HighlightKind>(i);
    }
    return std::unexpected(r.error(json::unknown_variant(*word, kKindTexts)));
}

// Atomic, so callers need no lock, and two of them can't get the same number.
std::uint64_t next_clip_id() { return clip_counter.fetch_add(1); }

std::string clip_title(const PendingClip& clip) {
    std::string title = clip.title;
    // A title of "Dragon" with pet and pb in `also` becomes "Dragon + Pet + PB".
    for (HighlightKind kind : clip.also) title += fmt::format(" + {}", kind_label(kind));
    return title;
}

std::string pending_clips_json(std::span<const PendingClip> clips) {
    json::TextWriter w;
    w.begin_array();
    for (const auto& clip : clips) json_text::write_record(w, clip);
    w.end_array();
    return w.take();
}

Result<std::vector<PendingClip>> read_pending_clips(std::string_view text, std::int64_t noted_at) {
    // When a key is repeated within a record, its last value counts.
    json::Reader r(text, {.duplicates = json::Duplicates::keep_last});
    auto clips = json::read_list<PendingClip>(r, [&](json::Reader& reader) -> Result<PendingClip> {
        PendingClip clip;
        auto read = json_text::read_fields(reader, json::record::PendingClip, clip);
        // One clip that can't be read fails the whole list; no shortened list is returned.
        if (!read) return std::unexpected(std::move(read.error()));
        // Seconds without a file also create a NamedClip through named_of. Without a file there is
        // nothing to finish, so the clip goes back to being unnamed.
        if (clip.named && clip.named->file.empty()) clip.named.reset();
        clip.id = next_clip_id();
        clip.noted_at = noted_at;
        return clip;
    });
    if (!clips) return clips;
    if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
    return clips;
}

void save_pending_clips(const fs::path& data_dir, std::span<const PendingClip> clips) {
    // An empty list is handed on as no text at all, not as the "[]" that pending_clips_json would
    // give.
    buffer::rewrite_journal(data_dir / kPendingClipsFile, clips.empty() ? std::string() : pending_clips_json(clips));
}

// The callback must not call another method of this object, since the mutex isn't recursive and is
// already held. Edits stay in memory even when the callback answers false; only the journal is
// left as it was. Saving under the same lock keeps the file from ending up with an older list than
// the last one saved.
void PendingClips::change(const std::function<bool(ClipLists&)>& change) {
    std::lock_guard hold(mutex_);
    if (change(lists_)) save_pending_clips(data_dir_, lists_.pending);
}

// A snapshot: clips may be added, taken or dropped as soon as the lock is released, so a change
// must find its clip again by id.
std::vector<PendingClip> PendingClips::copy() const {
    std::lock_guard hold(mutex_);
    return lists_.pending;
}

bool PendingClips::empty() const {
    std::lock_guard hold(mutex_);
    return lists_.pending.empty();
}

std::vector<std::int64_t> PendingClips::starts() const {
    std::lock_guard hold(mutex_);
    std::vector<std::int64_t> out;
    // Taken clips are included, as they stay in the list until they have been written.
    for (const auto& clip : lists_.pending) out.push_back(clip.start_ms);
    return out;
}

// Meant for a start, before clips are asked for: the list read from the journal replaces the
// current one and isn't merged with it.
void PendingClips::restore(const Clock& clock) {
    buffer::restore_journal(data_dir_ / kPendingClipsFile, [&](std::string_view text) -> Status {
        // Steady times from an earlier run can't be compared with this one's, so the clips count
        // as noted now.
        auto clips = read_pending_clips(text, clock.steady_ms());
        if (!clips) return std::unexpected(std::move(clips.error()));
        if (clips->empty()) return {};
        state::write_log_line(fmt::format(
            "{} clips were still waiting for their footage when the app stopped; making them now", clips->size()));
        // Locked only for the swap, after the text has been read in full; a journal that fails to
        // parse leaves the list untouched.
        std::lock_guard hold(mutex_);
        lists_.pending = std::move(*clips);
        return {};
    });
}

void PendingClips::drop_deleted_footage(std::span<const storage::TimeRange> deleted) {
    change([&](ClipLists& lists) {
        // The number erased becomes the answer to change(), so the journal is rewritten only when
        // a clip was dropped.
        return std::erase_if(lists.pending, [&](const PendingClip& clip) {
                   // Only the focus decides: a clip that merely loses footage at its edges stays.
                   // A taken clip is left to the thread that has it, which finds out about missing
                   // files itself.
                   if (clip.taken || !storage::in_any(deleted, clip.focus_ms)) return false;
                   const std::string title = clip.title.empty() ? "the last seconds" : clip.title;
                   state::write_log_line(fmt::format("Not saving the clip of {}: its footage was deleted", title));
                   return true;
               }) > 0;
    });
}

}  // namespace tickreel::clips
