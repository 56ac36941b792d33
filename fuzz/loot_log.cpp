// Loot Logger's files as the sources read them: new complete lines in bounded chunks as the file grows
// (a line longer than a chunk passed over), each line's "loot" event; and the names of RuneLite's
// screenshots, the other files the sources judge. An input is the loot log's first bytes, what it grew
// by, then screenshot file names one a line, cut apart by fuzz::kCut.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "intake/sources_loot.h"
#include "intake/sources_names.h"

namespace {

using namespace tickreel;

constexpr std::int64_t kNow = 1'700'000'000'000;
// Small, so the reading of a line longer than a chunk is fuzzed too.
constexpr std::size_t kChunk = 96;

void read_lines(int fd, std::string_view file, std::size_t length, sources::LootLogPlace& place) {
    const auto status = sources::read_new_lines(fd, length, place, [&](const sources::LootLine& line) {
        // A line is the file's own bytes at its offset, without its line feed.
        if (line.offset > file.size() || file.substr(line.offset, line.bytes.size()) != line.bytes ||
            line.bytes.find('\n') != std::string_view::npos)
            std::abort();
        if (auto event = sources::loot_event(line.bytes, kNow); event && (*event)["type"] != "loot") std::abort();
    }, kChunk);
    (void)status;
    if (place.offset > length || place.resume() > length) std::abort();
}

void judge_screenshots(std::string_view names) {
    std::size_t category = 0;
    while (!names.empty()) {
        const auto line_end = names.find('\n');
        const std::string_view name = names.substr(0, line_end);
        names.remove_prefix(line_end == std::string_view::npos ? names.size() : line_end + 1);
        (void)sources::category_of(name);
        const auto stem = sources::screenshot_stem(name);
        if (!stem) continue;
        (void)sources::date_stamp_at_end(*stem);
        const auto folder = sources::category_folders()[category++ % sources::category_folders().size()];
        (void)sources::screenshot_event(*sources::category_of(folder), sources::name_part(*stem));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::cut(fuzz::as_text(data, size), 3);
    const std::string file = std::string(parts[0]) + std::string(parts[1]);
    const int fd = ::memfd_create("loot-log", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
    sources::LootLogPlace place;
    read_lines(fd, file, parts[0].size(), place);
    read_lines(fd, file, file.size(), place);
    ::close(fd);
    judge_screenshots(parts[2]);
    return 0;
}
