// Fitting a stretch of footage to the share service's limits: the largest picture and frame rate whose
// bitrate still fits, or the longest stretch that would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "clips/replay_data_pending.h"

namespace tickreel::export_ {

// The share limits in force: the largest video in bytes and in seconds.
struct ShareLimits {
    std::uint64_t max_bytes = 104857600;
    double max_secs = 1800;
};

// Sharing's services: the limits in force, and the marks that hold a share of a file back while its
// replay data is written. Sharing sits above exports, so its state hands itself in through this.
class ShareServices {
public:
    virtual ShareLimits get_share_limits() = 0;
    virtual clips::ReplayDataPending& replay_data_pending() = 0;

protected:
    ~ShareServices() = default;
};

struct ShareFit {
    bool fits = false;
    // fits:
    std::optional<std::uint32_t> frame_rate;  // set when lowered to 30
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t kbps = 0;
    bool scaled = false;
    // too long:
    double longest_secs = 0;
};

ShareFit fit_to_share_limits(std::uint32_t width, std::uint32_t height, double frame_rate, double duration,
                             bool has_sound, const ShareLimits& limits);

// What FFmpeg shows of a footage file.
struct StreamProbe {
    double frame_rate = 0;  // 0 when none was shown
    unsigned sound_streams = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ShareFitAnswer {
    ShareFit fit;
    double duration = 0;
    double longest_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

ShareFitAnswer compute_share_fit(const StreamProbe& probe, double duration, const ShareLimits& limits);

// "Even a smaller copy of this is too big to share: up to about 4:05 fits. Set a shorter Begin–End range",
// the length brought down to 5 s steps.
std::string too_big_to_share(double longest_secs);

}  // namespace tickreel::export_
