/*
 * Takes pictures through the caller's function until one keeps both the side limit and the byte
 * limit. A side that is too long is corrected by scale first; only then are the bytes judged, and
 * quality is given up before scale. The request must have passed page_size_ok, because first_scale
 * divides by its sizes.
 */
#include "diagnostics/feedback_capture.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/feedback_draft.h"

namespace tickreel::feedback {

namespace {

constexpr int kAttempts = 10;
constexpr int kFirstQuality = 80;
constexpr int kLowestQuality = 50;
constexpr int kQualityAfterShrinking = 70;
constexpr double kSmallestSide = 400;
constexpr std::string_view kTooBig = "it couldn't be made small enough to send";

bool in_range(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

bool page_size_ok(const CaptureRequest& r) {
    return in_range(r.width, 1, 20'000) && in_range(r.height, 1, 20'000) && std::isfinite(r.dpr) && r.dpr > 0.1 &&
           r.dpr <= 8;
}

double first_scale(const CaptureRequest& r) {
    return std::min(1.0, kLongestSide / (r.dpr * std::max(r.width, r.height)));
}

Result<std::string> shrink_to_fit(const CaptureRequest& request, const TakeJpeg& take, const Deadline& deadline) {
    double scale = first_scale(request);
    int quality = kFirstQuality;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (deadline.passed()) return fail("it took too long");
        auto jpeg = take(scale, quality);
        if (!jpeg) return fail(jpeg.error());
        const auto size = read_jpeg_size(*jpeg);
        if (!size) return fail("the picture isn't a JPEG");
        const double side = std::max(size->first, size->second);
        if (side > kLongestSide) {
            // A 2000-pixel side at scale 1 gives 0.796, so about 1592 pixels, which leaves room
            // for rounding.
            scale = scale * kLongestSide / side * 0.995;
        } else if (jpeg->size() <= kMostScreenshotBytes) {
            return std::move(*jpeg);
        } else if (quality > kLowestQuality) {
            quality -= 10;
        } else if (side * 0.75 < kSmallestSide) {
            return fail(std::string(kTooBig));
        } else {
            // If the side fits but the file stays too big, qualities run 80, 70, 60, 50, then 70,
            // 60, 50 at two smaller scales, which uses up the ten attempts.
            scale *= 0.75;
            quality = kQualityAfterShrinking;
        }
    }
    return fail(std::string(kTooBig));
}

}  // namespace tickreel::feedback
