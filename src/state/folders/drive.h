// The recordings drive's free space and its ok / low / full status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/diskspace.h"

namespace tickreel::folders {

enum class DiskState { Ok, Low, Full };

// "ok", "low", "full" as the status answer writes them.
std::string_view disk_state_text(DiskState state);

struct DiskStatus {
    std::optional<std::uint64_t> free;   // at the last measurement, plus what that upkeep round deleted
    std::optional<std::uint64_t> total;  // the drive's size
    std::uint64_t low = 0;               // below this the drive counts as low
    std::uint64_t floor = 0;             // below this it counts as full
    std::uint64_t resume = 0;            // a full drive must reach this again
    double trimmed = 0.0;                // seconds of footage given up for space since the drive left ok
    DiskState state = DiskState::Ok;
    bool operator==(const DiskStatus&) const = default;
};

inline constexpr std::uint64_t kFloorBytes = 1ull << 30;
inline constexpr std::uint64_t kResumeBytes = 2ull << 30;

// 5 % of the drive, at least 2 GiB and at most 5 GiB; 5 GiB when the size is unknown.
std::uint64_t low_threshold(std::optional<std::uint64_t> total);

// Free and total bytes of the drive holding the nearest existing folder at or above `path`.
std::optional<platform::DiskSpace> free_space(const std::filesystem::path& path);

// What one buffer upkeep round measured and did.
struct DiskMeasure {
    std::optional<platform::DiskSpace> space;  // none: the drive couldn't be asked
    std::uint64_t freed_bytes = 0;             // deleted this round (hard-linked copies not counted)
    double disk_only_secs = 0.0;               // footage given up for space alone this round
};

// The recordings drive's status, made by the start-up code: the buffer upkeep records it, the recorder
// and the status answer read it.
class DriveStatus {
public:
    // A copy of the stored status with low, floor and resume recomputed from the stored total.
    DiskStatus read() const;
    bool full() const;

    // The upkeep's last step: moves the status between ok, low and full, writes the log lines of each
    // move, and stores the figures. `recordings` names the drive in the lines.
    void record(const std::filesystem::path& recordings, const DiskMeasure& measure);

private:
    mutable std::mutex lock_;
    DiskStatus status_;
};

}  // namespace tickreel::folders
