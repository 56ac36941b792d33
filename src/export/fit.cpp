/*
 * Finds the largest picture whose estimated bitrate need fits the bits a share may take, trying
 * sizes from the footage's own downwards and a lower frame rate last. When none fits, the same
 * budget is solved for the length the smallest choice could have. compute_share_fit asks twice,
 * for the wanted length and for the longest allowed one, so its answer also tells how far a range
 * could grow.
 */
#include "export/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace tickreel::export_ {

namespace {

constexpr std::array<std::uint32_t, 3> kWidths{2560, 1920, 1280};
constexpr double kBitsPerPixel = 0.03;
constexpr double kSoundBits = 128000;
constexpr std::uint32_t kMaxKbps = 50000;

struct Rung {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint32_t> rate;
};

std::uint32_t even_floor(std::uint32_t x) { return x & ~1u; }

std::uint32_t height_at(std::uint32_t w, std::uint32_t h, std::uint32_t width) {
    const std::uint64_t scaled = (static_cast<std::uint64_t>(h) * width + w / 2) / w;
    return std::max<std::uint32_t>(even_floor(static_cast<std::uint32_t>(scaled)), 2);
}

// A rate of 0 (none shown) or one that isn't finite counts as 60, and rates above 120 count as
// 120.
double usable_rate(double frame_rate) {
    return std::isfinite(frame_rate) && frame_rate > 0 ? std::min(frame_rate, 120.0) : 60.0;
}

// 2560x1440 at 60 fps gives 2560x1440, 1920x1080, 1280x720 and 1280x720 at 30. The order matters,
// as the first that fits is taken.
std::vector<Rung> rungs_for(std::uint32_t w, std::uint32_t h, double g) {
    std::vector<Rung> rungs{{even_floor(w), even_floor(h), std::nullopt}};
    for (auto width : kWidths) {
        if (width < w) rungs.push_back({width, height_at(w, h, width), std::nullopt});
    }
    if (g > 30.5) rungs.push_back({rungs.back().width, rungs.back().height, 30});
    return rungs;
}

double need_of(const Rung& rung, double g) {
    const double rate = rung.rate ? *rung.rate : g;
    return static_cast<double>(rung.width) * rung.height * rate * kBitsPerPixel;
}

}  // namespace

ShareFit fit_to_share_limits(std::uint32_t width, std::uint32_t height, double frame_rate, double duration,
                             bool has_sound, const ShareLimits& limits) {
    const double g = usable_rate(frame_rate);
    const auto rungs = rungs_for(width, height, g);
    // Part of the size is held back: 104857600 bytes leave about 788.9 million bits.
    const double bits = static_cast<double>(limits.max_bytes / 100 * 95) * 8 * 0.99;
    const double sound = has_sound ? kSoundBits : 0;
    if (duration <= limits.max_secs + 0.000001) {
        // The extra second leaves headroom in the video's rate. For 60 s with sound, (788.9 -
        // 7.68) million / 61 is about 12.8 Mbit/s, above the 6.6 that 2560x1440 at 60 needs.
        const double video = duration > 0 ? (bits - duration * sound) / (duration + 1) : 0;
        for (const auto& rung : rungs) {
            if (need_of(rung, g) > video) continue;
            ShareFit fit{.fits = true, .frame_rate = rung.rate, .width = rung.width, .height = rung.height};
            fit.kbps = static_cast<std::uint32_t>(std::min(std::floor(video / 1000), static_cast<double>(kMaxKbps)));
            fit.scaled = rung.width != rungs.front().width || rung.height != rungs.front().height;
            return fit;
        }
    }
    const double t = need_of(rungs.back(), g);
    // Limits that aren't a length at all (negative, not a number) fit nothing.
    const double cap = limits.max_secs > 0 ? limits.max_secs : 0;
    double longest = 0;
    // The video formula solved for the duration: with sound, 1280x720 at 30 needs 829440 bit/s,
    // which gives about 823 s.
    if (sound + t > 0) longest = std::clamp((bits - t) / (sound + t), 0.0, cap);
    return ShareFit{.fits = false, .longest_secs = longest};
}

ShareFitAnswer compute_share_fit(const StreamProbe& probe, double duration, const ShareLimits& limits) {
    const bool sound = probe.sound_streams > 0;
    const auto at_most =
        fit_to_share_limits(probe.width, probe.height, probe.frame_rate, limits.max_secs, sound, limits);
    ShareFitAnswer answer;
    answer.fit = fit_to_share_limits(probe.width, probe.height, probe.frame_rate, duration, sound, limits);
    answer.duration = duration;
    answer.longest_secs = at_most.fits ? limits.max_secs : at_most.longest_secs;
    answer.width = probe.width;
    answer.height = probe.height;
    return answer;
}

std::string too_big_to_share(double longest_secs) {
    // Rounding down keeps the promised length within the limit: 823 s becomes 820, shown as 13:40.
    const auto secs = static_cast<std::uint64_t>(std::floor(std::max(longest_secs, 0.0) / 5)) * 5;
    return fmt::format(
        "Even a smaller copy of this is too big to share: up to about {}:{:02} fits. Set a shorter "
        "Begin\u2013End range",
        secs / 60, secs % 60);
}

}  // namespace tickreel::export_
