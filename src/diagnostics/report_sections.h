// The diagnostics report's groups of lines, each written from the facts it reads at the report's one
// clock reading `now`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/report.h"
#include "platform/gpu.h"

namespace tickreel::diagnostics {

// App and Install.
void write_app_lines(std::string& out, const ReportParts& parts);
// System and GPUs.
void write_system_lines(std::string& out, const SystemRoots& roots, const std::vector<platform::GpuAdapter>& gpus);
// FFmpeg, Encoder, Video format, Test encodes, Recording, Capture, Sound, Microphone(s) and Status.
void write_capture_lines(std::string& out, const ReportParts& parts, const std::vector<platform::GpuAdapter>& gpus);
// Buffer, Buffer limits, Saved library, Disk and Folders.
void write_storage_lines(std::string& out, const ReportParts& parts, std::int64_t now);
// RuneLite folder, Reading its files and Heard from.
void write_runelite_lines(std::string& out, const ReportParts& parts, std::int64_t now);
// Hotkeys, Updates and Settings.
void write_setting_lines(std::string& out, const ReportParts& parts, std::int64_t now);
// The Updates value of an update status in its JSON form.
std::string updates_value(const nlohmann::json& status, std::int64_t now);
// Every setting but installId and micDevice as "{key} {compact JSON}", joined as continuation lines.
std::string settings_value(const state::Config& settings);

// "Recent errors" and "The last {} lines of app.log", from at most the last 256 KiB of the log.
void write_log_sections(std::string& out, const std::filesystem::path& log_path);

}  // namespace tickreel::diagnostics
