/*
 * Picks the waiting clips that are due and gives them to the clip writer as one batch. A pass
 * first checks what bars a hand-off, then reads the newest footage end and the steady clock once,
 * so that every entry is judged by the same values. Entries are marked and copied inside the
 * change of the clip lists, and the writer starts only after it.
 */
#include "capture/clip_handoff.h"

namespace tickreel::recorder {

namespace {

constexpr std::int64_t kLastSecondsWaitMs = 20'000;
constexpr std::int64_t kHighlightWaitMs = 90'000;

bool is_due(const clips::PendingClip& clip, std::optional<std::int64_t> newest_end_ms, bool capture_running,
            std::int64_t steady_now) {
    if (clip.taken) return false;
    if (!capture_running) return true;
    if (newest_end_ms && *newest_end_ms >= clip.end_ms) return true;
    // The wait runs on the steady clock from noted_at: a last-seconds clip noted at 5,000 is due
    // from 25,000 on.
    return steady_now - clip.noted_at >= (clip.highlight ? kHighlightWaitMs : kLastSecondsWaitMs);
}

bool may_hand_off(const clips::ClipParts& parts) {
    if (parts.clips->empty() || parts.gate->first({state::Hold::quitting, state::Hold::installing})) return false;
    if (!parts.ffmpeg_path()) return false;
    return !parts.index->with([](const buffer::BufferIndex& index) { return index.listing_failed_ms.has_value(); });
}

}  // namespace

std::optional<clips::PendingClip> next_due_entry(std::vector<clips::PendingClip>& pending,
                                                 std::optional<std::int64_t> newest_end_ms, bool capture_running,
                                                 std::int64_t steady_now) {
    for (auto& clip : pending) {
        if (!is_due(clip, newest_end_ms, capture_running, steady_now)) continue;
        // Marking the list's own entry makes the caller's loop move on to another clip and come to
        // an end.
        clip.taken = true;
        return clip;
    }
    return std::nullopt;
}

void hand_off_clips(clips::ClipWriter& writer, bool capture_running) {
    const auto& parts = writer.parts();
    if (!may_hand_off(parts)) return;
    const auto newest_end = parts.index->with([](const buffer::BufferIndex& index) { return index.newest_end_ms(); });
    const std::int64_t steady_now = parts.clock->steady_ms();
    std::vector<clips::PendingClip> due;
    parts.clips->change([&](clips::ClipLists& lists) {
        while (auto clip = next_due_entry(lists.pending, newest_end, capture_running, steady_now))
            due.push_back(std::move(*clip));
        return false;
    });
    if (!due.empty()) writer.start(std::move(due));
}

}  // namespace tickreel::recorder
