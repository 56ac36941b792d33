// The ZIP reader of the FFmpeg download: the central directory, the entries picked by name, and each of
// them extracted (stored or deflated, its length and CRC-32 checked) through a temporary file that never
// stays behind. An input is the archive.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "capture/ffmpeg_archive.h"
#include "capture/zip.h"
#include "fuzz_input.h"

namespace {

using namespace tickreel;
namespace fs = std::filesystem;

constexpr std::size_t kMostExtracted = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    auto entries = zip::read_directory(fd);
    if (entries) {
        const auto folder = fuzz::fresh_folder("zip");
        std::size_t extracted = 0;
        for (const auto& wanted : ffmpeg_setup::wanted_entries(*entries)) {
            if (extracted++ == kMostExtracted) break;
            // A name taken from the archive never leaves the target folder.
            if (wanted.target_name.find('/') != std::string::npos || wanted.target_name == ".." ||
                wanted.target_name == "." || wanted.target_name.empty())
                std::abort();
            const fs::path target = folder / wanted.target_name;
            const fs::path temporary = folder / (wanted.target_name + ".tmp");
            std::error_code error;
            const bool done = zip::extract_entry(fd, wanted.entry, temporary, target, 0644).has_value();
            if (fs::exists(temporary, error)) std::abort();
            if (done && fs::file_size(target, error) != wanted.entry.uncompressed_size) std::abort();
        }
    }
    ::close(fd);
    return 0;
}
