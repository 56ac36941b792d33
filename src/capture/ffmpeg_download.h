// Downloading the program's own FFmpeg when no usable one is found: one ZIP archive from the maker's
// web service, written to a ".part" file as it arrives, checked against the digest built into the
// program and unpacked into <data folder>/ffmpeg.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/named_thread.h"
#include "state/app_state.h"
#include "state/ffmpeg_cell.h"

namespace tickreel::ffmpeg_setup {

inline constexpr std::string_view kArchiveName = "ffmpeg-essentials-linux-x86_64.zip";
inline constexpr std::uint64_t kSizeCap = 268'435'456;  // 256 MiB

// Where and how a download is made. The built-in settings come from the build (the site origin and
// the archive's digest); tests make their own.
struct DownloadSettings {
    std::optional<std::string> origin;  // none: the build has no download location
    std::string expected_sha256;        // 64 hexadecimal digits
    std::optional<std::filesystem::path> ca_file;
    std::uint64_t size_cap = kSizeCap;
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds read_timeout{30'000};
};

DownloadSettings built_in_download_settings();

// The archive's digest built into the program.
std::string_view expected_sha256();

// The build can download: a well-formed digest and a site origin.
bool download_possible(const DownloadSettings& settings);

// "{origin}/ffmpeg/{archive name}".
std::string archive_address(std::string_view origin);

// The thread "ffmpeg-download" a download runs on. Start-up keeps one for the program's life, so a
// download never outlives what it uses; destroying it waits for the download, which gives up soon after
// the program starts quitting.
class DownloadThread {
public:
    // Waits up to `limit` for a running download to end; false when it still runs.
    bool join_within(std::chrono::milliseconds limit);

private:
    friend bool start_download(DownloadThread& slot, std::string name, NamedThread::Body body);
    std::mutex lock_;
    NamedThread thread_;
};

// Starts a download when no FFmpeg location is known and none is under way; `reason` (empty, or why
// the FFmpeg at hand can't be used) goes in front of a failure. Whether a download was started.
bool ensure_ffmpeg(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
                   const std::string& reason, DownloadThread& thread);
bool ensure_ffmpeg(const std::shared_ptr<state::AppState>& app, const std::shared_ptr<state::FfmpegCell>& ffmpeg,
                   const std::string& reason, DownloadThread& thread, const DownloadSettings& settings);

// The download itself, from the target folder to the ready or failed state. ensure_ffmpeg runs it on
// the download thread; it gives up soon after the program starts quitting.
void download_task(const std::shared_ptr<state::AppState>& app, state::FfmpegCell& ffmpeg, const std::string& address,
                   const std::string& reason, const DownloadSettings& settings);

}  // namespace tickreel::ffmpeg_setup
