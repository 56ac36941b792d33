// The hand-off of due clips to a "clips" thread, at the end of each pass of the recorder's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/pass_listener.h"
#include "clips/clip_writer.h"
#include "clips/clips.h"

namespace tickreel::recorder {

// The next waiting clip that is due, marked taken, as a copy: at once without a capture running, when
// the newest footage reaches its end, or after waiting 20 s (last seconds) or 90 s (highlight).
std::optional<clips::PendingClip> next_due_entry(std::vector<clips::PendingClip>& pending,
                                                 std::optional<std::int64_t> newest_end_ms, bool capture_running,
                                                 std::int64_t steady_now);

// Hands every due clip to a new "clips" thread, unless the program quits, has no FFmpeg, installs an
// update or can't list its buffer folder.
void hand_off_clips(clips::ClipWriter& writer, bool capture_running);

class ClipHandOff final : public PassListener {
public:
    explicit ClipHandOff(std::shared_ptr<clips::ClipWriter> writer) : writer_(std::move(writer)) {}
    void pass_ended(bool recording) override { hand_off_clips(*writer_, recording); }

private:
    std::shared_ptr<clips::ClipWriter> writer_;
};

}  // namespace tickreel::recorder
