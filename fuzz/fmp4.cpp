// Fragmented-MP4 files from outside, held in memory: the track list, the one-sound-track rebuild of an init
// and a segment, and the picture's lead moved into the segment. An input is a 4-byte big-endian init length,
// the init, then the segment.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "capture/fmp4.h"
#include "capture/fmp4_lead.h"
#include "capture/fmp4_sound.h"

namespace {

namespace fmp4 = tickreel::fmp4;

constexpr std::size_t largest_input = 4'194'304;

// Stands in for the disk: files are keyed by the exact text of their path, so the same file
// spelled another way isn't found.
class MemoryFiles final : public fmp4::CutFiles {
public:
    std::map<std::string, std::string> files;

    tickreel::Result<std::string> read(const std::filesystem::path& path) override {
        auto found = files.find(path.string());
        if (found == files.end()) return tickreel::fail("not there");
        return found->second;
    }
    // Patches overwrite in place and never change a file's length, so the offsets of later patches
    // still hold. A path not in the map throws from at() instead of making an empty file.
    tickreel::Status patch(const std::filesystem::path& path, std::span<const fmp4::Patch> patches) override {
        auto& file = files.at(path.string());
        for (const auto& patch : patches) {
            // The offset is tested first, so the subtraction can't wrap below zero; a patch
            // reaching past the end traps, which the fuzzer reports as a crash.
            if (patch.offset > file.size() || patch.bytes.size() > file.size() - patch.offset) __builtin_trap();
            file.replace(patch.offset, patch.bytes.size(), patch.bytes);
        }
        return {};
    }
    tickreel::Status write(const std::filesystem::path& path, std::string_view bytes) override {
        files[path.string()] = std::string(bytes);
        return {};
    }
    void log(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Returning -1 tells libFuzzer to keep the input out of the corpus.
    if (size > largest_input) return -1;
    const fmp4::Bytes input(data, size);
    // The stated length is capped at what follows it: 10 bytes stating 100 give an init of 6 and
    // an empty segment. Under 4 bytes the length isn't read and both are empty.
    const std::size_t init_size = size < 4 ? 0 : std::min<std::size_t>(*fmp4::read_u32(input, 0), size - 4);
    const auto init = input.subspan(size < 4 ? size : 4, init_size);
    const auto segment = input.subspan(size < 4 ? size : 4 + init_size);

    (void)fmp4::read_tracks(init);
    (void)fmp4::first_sound_track_only(init, init, true);
    (void)fmp4::first_sound_track_only(init, segment, false);

    MemoryFiles files;
    files.files["f/p_init.mp4"] = std::string(reinterpret_cast<const char*>(init.data()), init.size());
    files.files["f/p_seg_000000.m4s"] = std::string(reinterpret_cast<const char*>(segment.data()), segment.size());
    const std::string segments[] = {"p_seg_000000.m4s"};
    (void)fmp4::move_picture_lead("f", "p", segments, 0.25, files);
    return 0;
}
