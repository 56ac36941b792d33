/*
 * Holds the FFmpeg path and its set-up state behind one shared lock. Readers get copies, while
 * changes touching both fields make them under a single exclusive hold, so no reader sees one
 * half-way.
 */
#include "state/ffmpeg_cell.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tickreel::state {

namespace fs = std::filesystem;

nlohmann::json FfmpegSetupState::to_value() const {
    switch (kind) {
        case Kind::Ready:
            return {{"state", "ready"}};
        case Kind::Failed:
            return {{"state", "failed"}, {"error", error}};
        case Kind::Downloading: {
            nlohmann::json v = {{"state", "downloading"}, {"bytesDone", bytes_done}, {"unpacking", unpacking}};
            if (percent) v["percent"] = *percent;
            if (bytes_total) v["bytesTotal"] = *bytes_total;
            return v;
        }
    }
    return nullptr;
}

std::optional<fs::path> FfmpegCell::ffmpeg_path() const {
    std::shared_lock lock(lock_);
    return path_;
}

void FfmpegCell::set_ffmpeg_path(std::optional<fs::path> path) {
    std::unique_lock lock(lock_);
    path_ = std::move(path);
}

void FfmpegCell::forget(const fs::path& path) {
    std::unique_lock lock(lock_);
    // Compared under the exclusive lock, so a different path set in the meantime isn't wiped; the
    // set-up state stays as it is.
    if (path_ == path) path_ = std::nullopt;
}

void FfmpegCell::use(fs::path path) {
    std::unique_lock lock(lock_);
    path_ = std::move(path);
    setup_ = FfmpegSetupState::ready();
}

void FfmpegCell::settle(std::optional<fs::path> found) {
    std::unique_lock lock(lock_);
    // Must come before the move below, which empties `found`'s path.
    setup_ = found ? FfmpegSetupState::ready() : FfmpegSetupState::failed("FFmpeg wasn't found");
    path_ = std::move(found);
}

FfmpegSetupState FfmpegCell::setup() const {
    std::shared_lock lock(lock_);
    return setup_;
}

void FfmpegCell::set_setup(FfmpegSetupState next) {
    std::unique_lock lock(lock_);
    setup_ = std::move(next);
}

void FfmpegCell::set_progress(std::uint64_t done, std::optional<std::uint64_t> total, bool unpacking) {
    FfmpegSetupState next = FfmpegSetupState::started_download();
    next.percent = percent_of(done, total);
    next.bytes_done = done;
    next.bytes_total = total;
    next.unpacking = unpacking;
    set_setup(std::move(next));
}

// Checks and marks in one hold, so of several simultaneous callers only one gets `claimed`. A
// known path or a running download is tested before `refusal`, which therefore can't overwrite
// either.
FfmpegCell::Claim FfmpegCell::claim_download(const std::optional<FfmpegSetupState>& refusal) {
    std::unique_lock lock(lock_);
    if (path_) {
        setup_ = FfmpegSetupState::ready();
        return Claim::have_ffmpeg;
    }
    if (setup_.downloading()) return Claim::under_way;
    if (refusal) {
        setup_ = *refusal;
        return Claim::refused;
    }
    setup_ = FfmpegSetupState::started_download();
    return Claim::claimed;
}

std::optional<double> percent_of(std::uint64_t done, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    const double shown = static_cast<double>(std::min(done, *total));
    // Rounds down so that 100.0 appears only when all bytes are in: 9,999 of 10,000 gives 999.9,
    // floored to 999, shown as 99.9.
    return std::floor(shown * 1000.0 / static_cast<double>(*total)) / 10.0;
}

}  // namespace tickreel::state
