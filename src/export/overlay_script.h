// The overlay an export burns into its picture, as a subtitle script FFmpeg's "ass" filter draws: a panel in
// the top-left corner (title, fight timer, tick counter, HP and Prayer bars) and the drawings, fading out.
// Pure: it reads nothing but its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "export/overlay_data.h"

namespace tickreel::overlay {

// The script's text for a `width` × `height` picture `duration` seconds long, or none when nothing is drawn.
std::optional<std::string> write_ass_overlay(const OverlaySwitches& switches, const OverlayData& data,
                                             std::uint32_t width, std::uint32_t height, double duration);

// The fight timer's text: "1:05.3" below ten minutes, then "10:00", "1:02:05".
std::string timer_text(double secs);

}  // namespace tickreel::overlay
