// Run folders made by hand for the buffer tests.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "support/test_support.h"

namespace tickreel::buffer::test {

namespace fs = std::filesystem;

// 1 May 2024 08:00:00 UTC.
inline constexpr std::int64_t kMay1 = 1'714'550'400'000;

// A buffer folder in a temporary place, with helpers that put runs, segment files and index lines
// on disk. `temp` must stay declared before `dir`, whose initialiser asks it for the path. The
// helpers are const because they change the disk and not the struct.
struct BufferFolder {
    testing::TempDir temp;
    fs::path dir = temp.path() / "buffer";
    ManualClock clock{kMay1 + 60'000};

    BufferFolder() { fs::create_directories(dir); }

    fs::path run_dir(const std::string& run) const { return dir / run; }

    // A segment file of `bytes` bytes.
    void make_file(const std::string& run, const std::string& file, std::size_t bytes = 100) const {
        fs::create_directories(dir / run);
        testing::write_text(dir / run / file, std::string(bytes, 'x'));
    }

    void write(const std::string& run, const std::string& name, const std::string& text) const {
        fs::create_directories(dir / run);
        testing::write_text(dir / run / name, text);
    }

    void append_line(const std::string& run, const std::string& line) const {
        // Reads the whole index and writes it back one line longer; a missing file counts as
        // empty.
        std::string old = fs::exists(dir / run / "index.jsonl") ? testing::read_text(dir / run / "index.jsonl") : "";
        write(run, "index.jsonl", old + line + "\n");
    }

    // A segment line for a file that exists.
    void add_segment(const Segment& s) const {
        // The file has to exist, since loading skips a line whose file is gone. A segment of 0
        // bytes still gets a file of 100.
        make_file(s.run, s.file, s.bytes == 0 ? 100 : s.bytes);
        append_line(s.run, segment_json(s));
    }

    // Builds a fresh index from what is on disk at the moment of the call.
    BufferIndex open() const { return BufferIndex::open(dir, clock); }
};

inline Segment make_segment(std::string run, int n, std::int64_t pdt, double dur = 2.0) {
    char name[32];
    // Pads to at least six digits: 5 gives seg_000005.ts, and 1000000 gives seg_1000000.ts.
    std::snprintf(name, sizeof name, "seg_%06d.ts", n);
    return {.run = std::move(run), .file = name, .pdt = pdt, .dur = dur, .seen = std::nullopt, .bytes = 100};
}

// A live.m3u8 listing segments {number, pdt} of 2 s each, as FFmpeg writes it.
inline std::string playlist(const std::vector<std::pair<int, std::int64_t>>& segments) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (auto [n, pdt] : segments) {
        char line[160];
        std::int64_t secs = pdt / 1000;
        std::time_t t = secs;
        std::tm tm{};
        // UTC, to agree with the +0000 written after the time.
        gmtime_r(&t, &tm);
        std::strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &tm);
        // strftime knows no milliseconds. Adding 1000 and dropping the first digit pads them to
        // three: 7 becomes 1007, then 007.
        text += "#EXTINF:2.000000,\n#EXT-X-PROGRAM-DATE-TIME:" + std::string(line) + "." +
                std::to_string(1000 + pdt % 1000).substr(1) + "+0000\n" + make_segment("", n, 0).file + "\n";
    }
    return text;
}

}  // namespace tickreel::buffer::test
