/*
 * Hands out the buffer's drawings under a lock and carries them along when footage is saved or
 * deleted. Access to the list goes through lock_buffer_drawings, which fills it from the file the
 * first time; known_empty only looks. Saving and clipping work on copies, so the lock is free
 * while they cut and write. Pruning holds it through the file write and changes memory only once
 * that succeeds.
 */
#include "drawings/drawings_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/rounding.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "drawings/drawings_file.h"
#include "state/core/log.h"

namespace tickreel::drawings {

namespace {

constexpr std::int64_t kSpanSlackMs = 1000;

// Only the start moment counts, not how long the drawing shows. For a span of 10000 to 12000,
// starts from 9000 to 13000 stay and 13001 goes.
bool near_footage(const Drawing& drawing, const storage::FootageSpans& footage) {
    return std::any_of(footage.spans.begin(), footage.spans.end(), [&](const storage::TimeRange& span) {
        return sat_sub(span.start, kSpanSlackMs) <= drawing.ts && drawing.ts <= sat_add(span.end, kSpanSlackMs);
    });
}

}  // namespace

Drawings::Drawings(const std::filesystem::path& data_folder) : buffer_file_(data_folder / kDrawingsFile) {}

Drawings::Held Drawings::lock_buffer_drawings() {
    std::unique_lock lock(buffer_lock_);
    if (!buffer_) buffer_ = read_drawings_file(buffer_file_, kMaxTs);
    return {std::move(lock), *buffer_};
}

bool Drawings::known_empty() {
    std::lock_guard lock(buffer_lock_);
    // A list not yet read gives false, so pruning goes on and reads it.
    return buffer_ && buffer_->empty();
}

// The temporary Held lives until the copy is made, so the lock covers the copying.
std::vector<Drawing> copy_buffer_drawings(Drawings& drawings) { return drawings.lock_buffer_drawings().list; }

void Drawings::copy_into_saved_replay(const std::filesystem::path& folder, std::span<const buffer::Segment> saved) {
    if (saved.empty()) return;
    const auto all = copy_buffer_drawings(*this);
    if (all.empty()) return;
    const std::int64_t from = saved.front().pdt;
    const std::int64_t to = sat_add(saved.back().pdt, round_away(saved.back().dur * 1000));
    // A base of 0 leaves the times on the buffer's clock; a drawing begun before the first segment
    // is moved up to its start.
    const auto clipped = clip_drawings_to_range(all, from, to, 0);
    if (clipped.drawings.empty()) return;
    if (auto written = write_drawings_file(folder / kDrawingsFile, clipped.drawings); !written) {
        state::write_log_line(
            fmt::format("Can't copy the drawings into {}: {}", folder.string(), error_text(written.error())));
        return;
    }
    const std::string left_out =
        clipped.left_out == 0 ? "" : fmt::format(" ({} more left out: at most {})", clipped.left_out, kKeptMax);
    state::write_log_line(fmt::format("Copied {} drawings into the saved replay{}", clipped.drawings.size(), left_out));
}

void Drawings::prune_to_footage(const std::function<storage::FootageSpans()>& footage) {
    if (known_empty()) return;
    const auto spans = footage();
    // The spans may be incomplete then, and pruning by them would delete drawings whose footage
    // still exists.
    if (spans.unreadable_since) return;
    auto held = lock_buffer_drawings();
    std::vector<Drawing> kept;
    std::copy_if(held.list.begin(), held.list.end(), std::back_inserter(kept),
                 [&](const Drawing& drawing) { return near_footage(drawing, spans); });
    if (kept.size() == held.list.size()) return;
    if (auto written = write_drawings_file(buffer_file(), kept); !written) {
        state::write_log_line(fmt::format("Can't write the buffer's drawings: {}", system_text(written.error())));
        return;
    }
    state::write_log_line(
        fmt::format("{} of the buffer's drawings went with their footage", held.list.size() - kept.size()));
    held.list = std::move(kept);
}

ClippedDrawings drawings_of_clip(Drawings& drawings, const std::optional<std::filesystem::path>& saved_folder,
                                 std::int64_t from, std::int64_t to) {
    const auto list = saved_folder ? read_folder_drawings(*saved_folder) : copy_buffer_drawings(drawings);
    // With `from` as the base, times count from the clip's start: a drawing at 5000 lasting 3000,
    // cut from 6000, becomes ts 0 and dur 2000.
    return clip_drawings_to_range(list, from, to, from);
}

}  // namespace tickreel::drawings
