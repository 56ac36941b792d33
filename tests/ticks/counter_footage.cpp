/*
 * Makes the test footage with FFmpeg and hands it out in the forms the tests need. The picture is
 * described as a lavfi filter chain and encoded to HLS, and the segment list is then read back
 * from the playlist FFmpeg wrote, so starts and lengths are those of the files as cut. The dated
 * playlist and the buffer snapshot both build on this footage, so it has to be made first.
 */
#include "counter_footage.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "support/media.h"

namespace tickreel::ticks::test {

namespace {

// Filters are appended in drawing order, so the number lies over the background. The busy picture
// gets a filled black box under the number, with the default position at x 192–252 and y 36–60,
// which keeps the moving patterns from showing between the digits.
std::string picture_source(const CounterFootage& f) {
    std::string chain = f.busy_picture
                            ? fmt::format("testsrc2=s={}:r=30,drawbox=x={}:y={}:w=60:h=24:color=black:t=fill", f.size,
                                          f.counter_x - 8, f.counter_y - 4)
                            : fmt::format("color=c=0x203040:s={}:r=30", f.size);
    if (f.counter) {
        // Picture n shows 100 + floor(n / 18): 100 up to picture 17, 101 from 18. With
        // `frozen_after_frame` at 180, min(n, 180) holds the number at 110 from picture 180 on.
        const std::string step = f.frozen_after_frame >= 0 ? fmt::format("min(n\\,{})", f.frozen_after_frame) : "n";
        chain += fmt::format(
            ",drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize={}:fontcolor=yellow:"
            "x={}:y={}:text='%{{eif\\:100+floor({}/18)\\:d}}'",
            f.font_size, f.counter_x, f.counter_y, step);
    }
    if (f.blinker) chain += ",drawbox=x=360:y=180:w=40:h=40:color=white:t=fill:enable='lt(mod(n\\,30)\\,15)'";
    return chain;
}

}  // namespace

std::vector<TickSegment> make_counter_footage(const std::filesystem::path& dir, const std::string& run,
                                              const CounterFootage& f) {
    std::filesystem::create_directories(dir);
    // HLS can cut only at keyframes: `-g 60` allows at most 60 pictures between them, 2 s at 30
    // fps, to match `-hls_time`. List size 0 keeps every segment in the playlist, which is read
    // back afterwards.
    std::vector<std::string> argv{"ffmpeg",
                                  "-hide_banner",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  picture_source(f),
                                  "-t",
                                  std::to_string(f.seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-g",
                                  "60",
                                  "-f",
                                  "hls",
                                  "-hls_time",
                                  "2",
                                  "-hls_list_size",
                                  "0"};
    const std::string ext = f.fmp4 ? "m4s" : "ts";
    if (f.fmp4) argv.insert(argv.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
    argv.insert(argv.end(),
                {"-hls_segment_filename", (dir / ("seg_%d." + ext)).string(), (dir / "live.m3u8").string()});
    if (testing::run_program(argv) != 0) return {};
    return counter_footage_segments(dir, run);
}

std::vector<TickSegment> counter_footage_segments(const std::filesystem::path& dir, const std::string& run) {
    std::vector<TickSegment> out;
    std::ifstream playlist(dir / "live.m3u8");
    std::string line;
    double start = 0;
    double dur = 0;
    while (std::getline(playlist, line)) {
        // The length stands on the line before the file name, so it is held until that name comes.
        // `stod` stops at the comma after the number.
        if (line.starts_with("#EXTINF:")) dur = std::stod(line.substr(8));
        if (line.empty() || line[0] == '#') continue;
        const auto ms = kFootageStartMs + static_cast<std::int64_t>(start * 1000);
        out.push_back({run, segment_key(run, line), dir / line, start, dur, ms, true});
        start += dur;
    }
    return out;
}

bool date_counter_footage(const std::filesystem::path& buffer, const std::string& run, std::int64_t end_ms) {
    const auto playlist = buffer / run / "live.m3u8";
    std::ifstream in(playlist);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        // Each segment gets the same date, `kFootageStartMs` written out; `end_run_at` is given
        // the wanted end afterwards. A second call would add a second date line to each segment.
        if (line.starts_with("#EXTINF:")) text += "#EXT-X-PROGRAM-DATE-TIME:2023-11-14T22:13:20.000+0000\n";
        text += line + "\n";
    }
    in.close();
    if (!(std::ofstream(playlist, std::ios::trunc) << text)) return false;
    return testing::end_run_at(buffer, run, end_ms);
}

buffer::Snapshot snapshot_of(const std::vector<TickSegment>& segments) {
    std::vector<buffer::SnapshotSegment> out;
    for (const auto& s : segments) {
        buffer::SnapshotSegment segment;
        segment.run = s.run;
        segment.file = s.path.filename().string();
        // Going up two folders from the file gives the buffer, so paths must have the form
        // buffer/run/file.
        segment.place = buffer::buffer_place(s.path.parent_path().parent_path());
        segment.pdt = s.ms;
        segment.dur = s.dur;
        out.push_back(std::move(segment));
    }
    return buffer::Snapshot::build(1, std::move(out));
}

}  // namespace tickreel::ticks::test
