/*
 * Turns a request for the last seconds into an entry in the pending clips, without cutting
 * anything here. The request is first checked against the app's state, and a refusal is logged,
 * shown as a notice and returned as an error with the clip lists untouched. Otherwise one change
 * of the shared lists either notes a new clip or extends one that still waits.
 */
#include "clips/last_seconds.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/sat.h"
#include "state/core/log.h"
#include "state/recording.h"

namespace tickreel::clips {

namespace {

constexpr int kSavingNoticeSecs = 30;
constexpr int kRefusedNoticeSecs = 10;

std::optional<std::string> refusal(const ClipParts& parts) {
    const state::AppState& app = *parts.state;
    if (parts.gate->holds(state::Hold::quitting)) return "the app is quitting";
    // Footage left in the index can still be saved after recording stops, so this refuses only
    // when stopped and empty.
    if (state::recording_state(app) == state::RecordingState::Stopped &&
        !(parts.index->with([](const buffer::BufferIndex& index) { return index.total_secs(); }) > 0))
        return "nothing is being recorded yet (Start recording first)";
    if (!parts.ffmpeg_path()) return "the video engine isn't there yet";
    return std::nullopt;
}

// A second press before the clip was taken moves the waiting clip's end instead of making another.
bool note_last_seconds(ClipLists& lists, std::uint32_t secs, std::int64_t now, std::int64_t steady_now) {
    for (auto& clip : lists.pending) {
        // Highlights and clips already taken are left alone. For the one extended, `start_ms`
        // stays: a 30 s press at 100000 ms starts at 70000, and a second at 105000 moves only the
        // end.
        if (clip.highlight || clip.taken) continue;
        clip.end_ms = now;
        clip.focus_ms = now;
        clip.secs = std::max(clip.secs, secs);
        return true;
    }
    PendingClip clip;
    clip.id = next_clip_id();
    clip.noted_at = steady_now;
    // The cast comes before the multiplication because 32 bits would overflow above 4294967
    // seconds.
    clip.start_ms = sat_sub(now, static_cast<std::int64_t>(secs) * 1000);
    clip.end_ms = now;
    clip.focus_ms = now;
    clip.secs = secs;
    lists.pending.push_back(std::move(clip));
    return true;
}

// Refusals start in lower case to follow a colon in the log; the returned one stands alone. ASCII
// letters only.
std::string upper_first(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

std::expected<std::uint32_t, std::string> save_last_seconds(const ClipParts& parts, std::string_view source) {
    const std::uint32_t secs = state::read_settings(*parts.state).clip_seconds;
    if (auto why = refusal(parts)) {
        state::write_log_line(fmt::format("Not saving the last {} s ({}): {}", secs, source, *why));
        if (parts.notices)
            parts.notices->quick_clip({"last", "failed", "", static_cast<double>(secs), std::nullopt, *why},
                                      fmt::format("Tickreel: couldn't save the last {} s ({})", secs, *why),
                                      kRefusedNoticeSecs);
        return std::unexpected(upper_first(*why));
    }
    // Both clocks are read before the lists are changed, so the clip ends at the press.
    const std::int64_t now = parts.clock->wall_ms();
    const std::int64_t steady_now = parts.clock->steady_ms();
    parts.clips->change([&](ClipLists& lists) { return note_last_seconds(lists, secs, now, steady_now); });
    state::write_log_line(fmt::format("Saving the last {} s, from {}", secs, source));
    if (parts.notices)
        parts.notices->quick_clip({"last", "saving", "", static_cast<double>(secs), std::nullopt, std::nullopt},
                                  fmt::format("Tickreel: saving the last {} s\u2026", secs), kSavingNoticeSecs);
    return secs;
}

}  // namespace tickreel::clips
