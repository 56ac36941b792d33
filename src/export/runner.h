// One FFmpeg pass of an export: started at low priority in the data folder's tmp folder, its progress
// followed into the job's percent, the cancel flag and the free space watched, and how it ended told.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "export/job.h"
#include "export/request.h"
#include "platform/unique_fd.h"

namespace tickreel::export_ {

struct FfmpegOutcome {
    enum class Kind { done, cancelled, failed, failed_before_progress };
    Kind kind = Kind::done;
    std::string text;

    static FfmpegOutcome done() { return {}; }
    static FfmpegOutcome cancelled() { return {Kind::cancelled, {}}; }
    static FfmpegOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static FfmpegOutcome failed_early(std::string text) { return {Kind::failed_before_progress, std::move(text)}; }
    bool ok() const { return kind == Kind::done; }
};

// What the runner reads and changes while a pass runs.
struct RunnerParts {
    std::filesystem::path ffmpeg;
    std::filesystem::path tmp_dir;  // FFmpeg's working folder
    Exports* exports = nullptr;
    buffer::IndexCell* index = nullptr;  // none: the buffer isn't held
    ClockRef clock;  // times the free-space watch
};

// One pass: `start` and `span` are the pass's share of the whole export (0 to 1). With `check_length`
// an output shorter than `expected_secs` - 0.5 counts as footage that vanished.
FfmpegOutcome run_ffmpeg(const RunnerParts& parts, const ExportPlan& plan, std::vector<std::string> args, double start,
                         double span, const std::atomic<bool>& cancel, bool check_length, double expected_secs);

// Reads FFmpeg's "-progress pipe:1" lines to their end and hands on each output time in seconds. A line
// that isn't UTF-8 is passed over: stopping there would leave FFmpeg blocked on a full pipe.
void read_progress(platform::UniqueFd out, const std::function<void(double secs)>& send);

}  // namespace tickreel::export_
