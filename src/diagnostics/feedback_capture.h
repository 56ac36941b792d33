// The screenshot the feedback form may attach: one picture of the viewer, made smaller in process until
// its longest side is at most 1600 pixels and its JPEG at most 160 KiB.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace tickreel::feedback {

inline constexpr std::uint32_t kLongestSide = 1600;
inline constexpr std::size_t kMostScreenshotBytes = 163'840;
inline constexpr std::int64_t kCaptureTimeMs = 6'000;

// The page's visible area in CSS pixels and its device pixel ratio.
struct CaptureRequest {
    double width = 0;
    double height = 0;
    double dpr = 1.0;
};

// Sizes from 1 to 20000, a ratio above 0.1 and at most 8, all finite.
bool page_size_ok(const CaptureRequest& request);

// The scale that aims the picture's longest side at 1600 pixels at once.
double first_scale(const CaptureRequest& request);

// One JPEG of the page drawn at `scale` (on top of the device pixel ratio) with `quality`.
using TakeJpeg = std::function<Result<std::string>(double scale, int quality)>;

// At most 10 pictures until one fits: a side too long shrinks the scale to aim 0.5 % under 1600; a file
// too big lowers the quality by 10 down to 50, then a quarter off the scale at quality 70. None is taken
// once `deadline` (6 s after the request's checks, the page's own picture included) has passed. The
// failure's message is the reason the viewer shows.
Result<std::string> shrink_to_fit(const CaptureRequest& request, const TakeJpeg& take, const Deadline& deadline);

}  // namespace tickreel::feedback
