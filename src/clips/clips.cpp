#include "clips/clips.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "buffer/journals.h"
#include "json/record_names.h"
#include "json/writer.h"
#include "state/core/log.h"

namespace tickreel::clips {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> clip_counter{1};

struct KindRow {
    std::string_view text;
    std::string_view label;
};
constexpr std::array<KindRow, 4> kKinds{{
    {"collectionLog", "Collection log"},
    {"drop", "Drop"},
    {"pet", "Pet"},
    {"pb", "PB"},
}};
constexpr std::array<std::string_view, 4> kKindTexts{kKinds[0].text, kKinds[1].text, kKinds[2].text, kKinds[3].text};

constexpr json::Field kPendingClipFields[] = {
    {"highlight", false}, {"also", false},   {"title", false}, {"startMs", true},
    {"endMs", true},      {"focusMs", true}, {"secs", false},  {"file", false},
    {"fileStartSecs", false}, {"fileSecs", false},
};

NamedClip& named_of(PendingClip& clip) {
    if (!clip.named) clip.named.emplace();
    return *clip.named;
}

Status read_clip_field(json::Reader& r, PendingClip& clip, std::size_t index) {
    switch (index) {
        case 0:
            return json::assign_optional(r, clip.highlight, read_highlight_kind);
        case 1:
            return json::assign(json::read_list<HighlightKind>(r, read_highlight_kind), clip.also);
        case 2:
            return json::assign(json::read_text(r), clip.title);
        case 3:
            return json::assign(json::read_i64(r), clip.start_ms);
        case 4:
            return json::assign(json::read_i64(r), clip.end_ms);
        case 5:
            return json::assign(json::read_i64(r), clip.focus_ms);
        case 6: {
            auto secs = json::read_unsigned(r, UINT32_MAX, "u32");
            if (!secs) return std::unexpected(std::move(secs.error()));
            clip.secs = static_cast<std::uint32_t>(*secs);
            return {};
        }
        case 7: {
            auto file = json::read_text(r);
            if (!file) return std::unexpected(std::move(file.error()));
            named_of(clip).file = *file;
            return {};
        }
        case 8:
            return json::assign(json::read_f64(r), named_of(clip).start_secs);
        default:
            return json::assign(json::read_f64(r), named_of(clip).length_secs);
    }
}

void write_clip(const PendingClip& clip, json::TextWriter& w) {
    using namespace json_text;
    w.begin_object();
    w.key("highlight");
    if (clip.highlight)
        w.string(kind_text(*clip.highlight));
    else
        w.null();
    w.key("also");
    w.begin_array();
    for (HighlightKind kind : clip.also) w.string(kind_text(kind));
    w.end_array();
    write_str(w, "title", clip.title);
    write_i64(w, "startMs", clip.start_ms);
    write_i64(w, "endMs", clip.end_ms);
    write_i64(w, "focusMs", clip.focus_ms);
    write_u32(w, "secs", clip.secs);
    if (clip.named) {
        write_str(w, "file", clip.named->file.string());
        write_f64(w, "fileStartSecs", clip.named->start_secs);
        write_f64(w, "fileSecs", clip.named->length_secs);
    }
    w.end_object();
}

}  // namespace

std::string_view kind_text(HighlightKind kind) { return kKinds[static_cast<std::size_t>(kind)].text; }

std::string_view kind_label(HighlightKind kind) { return kKinds[static_cast<std::size_t>(kind)].label; }

Result<HighlightKind> read_highlight_kind(json::Reader& r) {
    auto word = json::read_text(r);
    if (!word) return std::unexpected(std::move(word.error()));
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (*word == kKinds[i].text) return static_cast<HighlightKind>(i);
    }
    return std::unexpected(r.error(json::unknown_variant(*word, kKindTexts)));
}

std::uint64_t next_clip_id() { return clip_counter.fetch_add(1); }

std::string clip_title(const PendingClip& clip) {
    std::string title = clip.title;
    for (HighlightKind kind : clip.also) title += fmt::format(" + {}", kind_label(kind));
    return title;
}

std::string pending_clips_json(std::span<const PendingClip> clips) {
    json::TextWriter w;
    w.begin_array();
    for (const auto& clip : clips) write_clip(clip, w);
    w.end_array();
    return w.take();
}

Result<std::vector<PendingClip>> read_pending_clips(std::string_view text, std::int64_t noted_at) {
    json::Reader r(text, {.duplicates = json::Duplicates::keep_last});
    const json::RecordShape shape{json::record::PendingClip, kPendingClipFields};
    auto clips = json::read_list<PendingClip>(r, [&](json::Reader& reader) -> Result<PendingClip> {
        PendingClip clip;
        auto read = json::read_record(reader, shape, [&](std::size_t i) { return read_clip_field(reader, clip, i); });
        if (!read) return std::unexpected(std::move(read.error()));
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
    buffer::rewrite_journal(data_dir / kPendingClipsFile, clips.empty() ? std::string() : pending_clips_json(clips));
}

void PendingClips::change(const std::function<bool(ClipLists&)>& change) {
    std::lock_guard hold(mutex_);
    if (change(lists_)) save_pending_clips(data_dir_, lists_.pending);
}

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
    for (const auto& clip : lists_.pending) out.push_back(clip.start_ms);
    return out;
}

void PendingClips::restore(const Clock& clock) {
    buffer::restore_journal(data_dir_ / kPendingClipsFile, [&](std::string_view text) -> Status {
        auto clips = read_pending_clips(text, clock.steady_ms());
        if (!clips) return std::unexpected(std::move(clips.error()));
        if (clips->empty()) return {};
        state::write_log_line(fmt::format(
            "{} clips were still waiting for their footage when the app stopped; making them now", clips->size()));
        std::lock_guard hold(mutex_);
        lists_.pending = std::move(*clips);
        return {};
    });
}

void PendingClips::drop_deleted_footage(std::span<const state::TimeRange> deleted) {
    change([&](ClipLists& lists) {
        return std::erase_if(lists.pending, [&](const PendingClip& clip) {
                   if (clip.taken || !state::in_any(deleted, clip.focus_ms)) return false;
                   const std::string title = clip.title.empty() ? "the last seconds" : clip.title;
                   state::write_log_line(fmt::format("Not saving the clip of {}: its footage was deleted", title));
                   return true;
               }) > 0;
    });
}

}  // namespace tickreel::clips
