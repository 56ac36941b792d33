// The "export" thread: runs the export body, names the file and moves it into the clips folder without
// ever replacing one, writes an MP4's replay data, deletes the work files and closes the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "export/parts.h"

namespace tickreel::export_ {

// "Tickreel {time} {label}", trimmed, with " (small)" for the smaller copy.
std::string export_file_name(std::string_view time_text, std::string_view label, ExportFormat format);

// Moves `output` into `folder` as "{name}.{ext}", else "{name} (2).{ext}" and on, never replacing a file
// (one that appears meanwhile takes its name first). Across drives it goes through a copy in the
// folder's "tickreel-exporting". Errors are "Can't save {path}: {why}".
Result<std::filesystem::path> move_into_clips(const std::filesystem::path& output, const std::filesystem::path& folder,
                                              std::string_view name, std::string_view extension);

void run_export_worker(const ExportParts& parts, const std::filesystem::path& ffmpeg, const ExportPlan& plan,
                       const std::atomic<bool>& cancel);

}  // namespace tickreel::export_
