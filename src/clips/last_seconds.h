// Saving the last seconds of footage, asked for from the viewer or with the Save-last hotkey: the
// clip waits in the pending list until the clips thread cuts it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "clips/clip_cut.h"

namespace tickreel::clips {

// Notes (or extends) the last-seconds clip; `source` is "the viewer" or "the hotkey". Answers its
// seconds, or the refusal as a sentence ("Nothing is being recorded yet (Start recording first)").
std::expected<std::uint32_t, std::string> save_last_seconds(const ClipParts& parts, std::string_view source);

}  // namespace tickreel::clips
