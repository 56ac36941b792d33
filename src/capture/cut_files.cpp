/*
 * Connects the lead move to real files and to the program's log. The overload without a CutFiles
 * argument passes on one shared object that holds no data of its own, and failures go back to the
 * caller as results.
 */
#include "capture/cut_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fsutil.h"
#include "state/core/log.h"

namespace tickreel::fmp4 {

namespace {

namespace fs = std::filesystem;

class DiskCutFiles final : public CutFiles {
public:
    Result<std::string> read(const fs::path& path) override { return fsutil::read_file(path); }

    // Patches are written in the given order and the first failure ends the loop; those written
    // before it stay in the file.
    Status patch(const fs::path& path, std::span<const Patch> patches) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail(Error::from_errno(errno, path.string()));
        Status result;
        for (const auto& patch : patches) {
            const auto written = ::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset));
            if (written != static_cast<ssize_t>(patch.bytes.size())) {
                // A short write doesn't set errno, so it is reported as EIO.
                result = fail(Error::from_errno(written < 0 ? errno : EIO, path.string()));
                break;
            }
        }
        ::close(fd);
        return result;
    }

    Status write(const fs::path& path, std::string_view bytes) override { return fsutil::write_atomic(path, bytes); }

    void log(std::string_view line) override { state::write_log_line(line); }
};

}  // namespace

CutFiles& disk_cut_files() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static DiskCutFiles files;
    return files;
}

std::optional<std::string> move_picture_lead(const fs::path& folder, std::string_view prefix,
                                             std::span<const std::string> segments, double lead_secs) {
    return move_picture_lead(folder, prefix, segments, lead_secs, disk_cut_files());
}

}  // namespace tickreel::fmp4
