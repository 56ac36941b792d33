// The work of one export on the export thread: looking at the footage, the output's size (fitted to the
// share limits for the smaller copy), a clean working folder, the overlay script, the concat list, the
// sound streams and their name, then the format's FFmpeg passes.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/fit.h"
#include "export/parts.h"
#include "export/passes.h"
#include "export/runner.h"

namespace tickreel::export_ {

// What FFmpeg shows of one footage file; none when it can't be run or shows no picture size.
std::optional<StreamProbe> probe_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& segment);
// The same from FFmpeg's error output.
std::optional<StreamProbe> read_stream_probe(std::string_view output);

// One name per sound stream: with two or more the first is "mix"; the titles of the recording when
// they match the count, else "game", "discord", "mic" in turn.
std::vector<std::string> sound_stream_names(std::size_t streams, const std::optional<std::vector<std::string>>& titles);

// The handler name of the chosen sound: what its sources are ("Game + Discord") when the titles read,
// else "Sound (may include voices)" for footage of several streams.
std::optional<std::string> sound_handler_name(const TrackChoice& choice, std::size_t streams,
                                              const std::optional<std::vector<std::string>>& titles);

// The picture an export of `format` comes out at (every format but the smaller copy).
struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
OutputSize output_size(ExportFormat format, std::uint32_t width, std::uint32_t height);

// FFmpeg's threads: half the processors, 2 to 16.
unsigned export_threads();

// Everything one pass needs besides its kind and its share of the progress.
struct PassContext {
    RunnerParts runner;
    const ExportPlan& plan;
    const ExportPassSettings& settings;
    std::filesystem::path list;
    std::filesystem::path output;
    const std::atomic<bool>& cancel;
    std::vector<std::filesystem::path>& temp_files;
};

FfmpegOutcome run_ffmpeg_pass(const PassContext& context, const ExportPass& pass, double start, double span);

// The passes of the export's format, with the H.264 encoder choice and its switch to libx264.
FfmpegOutcome run_format_passes(const PassContext& context);

// The output file in the working folder, or how the export ended (never done).
std::expected<std::filesystem::path, FfmpegOutcome> run_export(const ExportParts& parts,
                                                               const std::filesystem::path& ffmpeg,
                                                               const ExportPlan& plan, const std::atomic<bool>& cancel,
                                                               std::vector<std::filesystem::path>& temp_files);

}  // namespace tickreel::export_
