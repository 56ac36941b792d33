// An imported share's picture starts after its sound: FFmpeg's cut leaves that lead as an empty edit at the
// start of the video track, which the viewer's player ignores, so the picture would play early. The lead
// is moved out of the edit into the decode times of the picture's fragments, in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::fmp4 {

struct Patch {
    std::uint64_t offset = 0;
    std::string bytes;
};

// What the lead move does to files and the log. The program's own, on disk, is in capture/cut_files.h; the fuzz
// target hands in files held in memory.
class CutFiles {
public:
    virtual ~CutFiles() = default;
    virtual Result<std::string> read(const std::filesystem::path& path) = 0;
    // Writes each patch at its offset into the existing file, which keeps its length.
    virtual Status patch(const std::filesystem::path& path, std::span<const Patch> patches) = 0;
    virtual Status write(const std::filesystem::path& path, std::string_view bytes) = 0;
    virtual void log(std::string_view line) = 0;
};

// Moves up to `lead_secs` of the video track's leading empty edit in `folder`/`prefix`_init.mp4 into the
// video fragments' decode times of `segments` (file names in `folder`, in play order). Anything unreadable
// leaves every file as it is; the result is an error text only when writing failed.
std::optional<std::string> move_picture_lead(const std::filesystem::path& folder, std::string_view prefix,
                                             std::span<const std::string> segments, double lead_secs, CutFiles& files);

}  // namespace tickreel::fmp4
