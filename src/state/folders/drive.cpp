/*
 * Turns the figures of an upkeep round into a state of ok, low or full and reports the changes.
 * record() measures nothing itself: it lets next_state() judge the figures against the previous
 * state, stores the result under the lock and writes the log lines once the lock is released.
 * read() and full() take the same lock, so figures and state they see come from one round.
 */
#include "state/folders/drive.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/sat.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::folders {

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Leaving a state takes more room than entering it, so a drive near a limit doesn't flip to and
// fro. With low at 5 GiB, a drive turns low below 5 and is ok again from 6; one that went full
// below 1 GiB stays full until 2. `measured` is the space before the round's deletions, so a drive
// that was short counts as low even when the deletions made room again.
DiskState next_state(DiskState prev, std::uint64_t measured, std::uint64_t after, std::uint64_t low) {
    if (after < kFloorBytes || (prev == DiskState::Full && after < kResumeBytes)) return DiskState::Full;
    if (measured < low || (prev != DiskState::Ok && after < sat_add(low, kGiB))) return DiskState::Low;
    return DiskState::Ok;
}

void log_moves(DiskState prev, DiskState next, const platform::DiskSpace& space, std::uint64_t after, std::uint64_t low,
               double disk_only_secs, const std::string& folder) {
    using folders::format_size;
    if (disk_only_secs > 0)
        state::write_log_line(
            fmt::format("Trimmed {:.0f} s of footage from the buffer to keep {} free on the drive with {}",
                        disk_only_secs, format_size(low), folder));
    if (prev == DiskState::Ok && next == DiskState::Low)
        state::write_log_line(
            fmt::format("Low on disk space: {} free on the drive with {}; the buffer gives up footage to keep {} free",
                        format_size(space.free), folder, format_size(low)));
    if (next == DiskState::Full && prev != DiskState::Full)
        state::write_log_line(
            fmt::format("Recording paused: only {} free on the drive with {} (it resumes once {} is free)",
                        format_size(after), folder, format_size(kResumeBytes)));
    if (prev == DiskState::Low && next == DiskState::Ok)
        state::write_log_line(
            fmt::format("Enough disk space again: {} free on the drive with {}", format_size(after), folder));
    if (prev == DiskState::Full && next != DiskState::Full)
        state::write_log_line(
            fmt::format("Recording resumes: {} free on the drive with {}", format_size(after), folder));
}

}  // namespace

std::string_view disk_state_text(DiskState state) {
    switch (state) {
        case DiskState::Ok:
            return "ok";
        case DiskState::Low:
            return "low";
        case DiskState::Full:
            return "full";
    }
    return "ok";
}

std::uint64_t low_threshold(std::optional<std::uint64_t> total) {
    if (!total) return 5 * kGiB;
    const double share = std::trunc(static_cast<double>(*total) * 0.05);
    // Casting a double beyond the 64-bit range is undefined, so both ends are handled before the
    // cast. The clamp then leaves 3 GiB for a 60 GiB drive, and raises the 1 GiB of a 20 GiB drive
    // to 2.
    const std::uint64_t low = share <= 0 ? 0 : share >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(share);
    return std::clamp(low, 2 * kGiB, 5 * kGiB);
}

std::optional<platform::DiskSpace> free_space(const std::filesystem::path& path) { return platform::disk_space(path); }

DiskStatus DriveStatus::read() const {
    DiskStatus copy;
    {
        std::lock_guard lock(lock_);
        copy = status_;
    }
    // Filled in here because a status not yet recorded, or reset by a failed measurement, holds
    // zeros for these.
    copy.low = low_threshold(copy.total);
    copy.floor = kFloorBytes;
    copy.resume = kResumeBytes;
    return copy;
}

bool DriveStatus::full() const {
    std::lock_guard lock(lock_);
    return status_.state == DiskState::Full;
}

void DriveStatus::record(const std::filesystem::path& recordings, const DiskMeasure& measure) {
    if (!measure.space) {
        std::lock_guard lock(lock_);
        // An unknown drive counts as ok: full() answers false, and the next measurement is judged
        // from ok.
        status_ = DiskStatus{};
        return;
    }
    const auto& space = *measure.space;
    const std::uint64_t after = sat_add(space.free, measure.freed_bytes);
    const std::uint64_t low = low_threshold(space.total);
    DiskState prev;
    DiskState next;
    {
        std::lock_guard lock(lock_);
        prev = status_.state;
        next = next_state(prev, space.free, after, low);
        // The new value is built before it is assigned, so `trimmed` still adds to the old sum: 40
        // s and 10 s more make 50, until ok sets it back to 0.
        status_ = DiskStatus{
            .free = after,
            .total = space.total,
            .low = low,
            .floor = kFloorBytes,
            .resume = kResumeBytes,
            .trimmed = next == DiskState::Ok ? 0.0 : status_.trimmed + measure.disk_only_secs,
            .state = next,
        };
    }
    log_moves(prev, next, space, after, low, measure.disk_only_secs, recordings.string());
}

}  // namespace tickreel::folders
