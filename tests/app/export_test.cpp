// An export with an overlay from the real program: a red pen drawing kept on the buffer shows, burnt into
// the exported MP4, at its moment and not outside it, beside the panel with the title.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "platform/spawn.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The picture size has to match the 1280x720 test footage: raw RGB output has no header, so
// pixel() uses this width as the row length.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// One picture of a video, `secs` into it, as 8-bit RGB; empty when FFmpeg can't make it.
std::string rgb_frame(const fs::path& video, double secs) {
    platform::SpawnOptions options;
    // Putting -ss ahead of -i seeks in the input before decoding, and "-" sends the single raw
    // rgb24 picture to stdout.
    options.argv = {"ffmpeg",   "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.3f}", secs),
                    "-i",       video.string(), "-frames:v", "1",     "-f",  "rawvideo",
                    "-pix_fmt", "rgb24",        "-"};
    options.out = platform::Stdio::pipe();
    // A whole frame is 1280 × 720 × 3 = 2,764,800 bytes, well under the 16 MiB cap. FFmpeg's exit
    // status isn't looked at here, so callers judge the result by its size or its pixels.
    auto ran = platform::run(options, {.time_limit = 60s, .out_cap = 16u << 20});
    return ran ? ran->out : std::string();
}

Rgb pixel(const std::string& frame, int x, int y) {
    // Rows are packed without padding, three bytes to a pixel: (640, 360) starts at (360 × 1280 +
    // 640) × 3 = 1,384,320.
    const std::size_t at = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
    // The blue byte, at + 2, must lie inside the frame. Anything past the end reads as black,
    // which counts as dark but never as gray, red or amber.
    if (at + 2 >= frame.size()) return {};
    // Where char is signed, a byte of 200 would read as -56 without the step through unsigned
    // char.
    const auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(frame[i])); };
    return {byte(at), byte(at + 1), byte(at + 2)};
}

bool is_gray(Rgb c) {
    // FFmpeg's gray is 128 in each channel. Accepting 111 to 145 leaves room for colour conversion
    // and lossy encoding.
    const auto near_mid = [](int v) { return v > 110 && v < 146; };
    return near_mid(c.r) && near_mid(c.g) && near_mid(c.b);
}
bool is_red(Rgb c) { return c.r > 200 && c.g < 100 && c.b < 100; }
bool is_dark(Rgb c) { return c.r < 80 && c.g < 80 && c.b < 80; }
// The gap between red and blue keeps pale tones out: (200, 150, 100) passes with a gap of 100,
// (180, 170, 120) fails with 60. Green above 110 also means that no pixel is both amber and red.
bool is_amber(Rgb c) { return c.r > 170 && c.g > 110 && c.b < 130 && c.r - c.b > 70; }

// Whether some pixel of the box [x0, x1) × [y0, y1) is amber.
bool amber_within(const std::string& frame, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (is_amber(pixel(frame, x, y))) return true;
        }
    }
    return false;
}

json follow_export(std::uint16_t port) {
    for (;;) {
        // Polls the status until the job is no longer running, so the caller gets the final state,
        // whether done or failed, or null when there is no export.
        auto job = json::parse(http_get(port, "/api/status").body)["export"];
        if (job.is_null() || job["state"] != "running") return job;
        std::this_thread::sleep_for(50ms);
    }
}

TEST(ExportProgram, APenDrawingIsBurntIntoTheMp4AtItsMomentOnly) {
    // Declared before the program, so the folder outlives it when the test's locals are destroyed
    // in reverse order.
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    fs::create_directories(data);
    write_text(data / "config.json", fmt::format(R"({{"port": {}, "recordingEnabled": false, "clipsDir": "{}"}})", port,
                                                 (dir / "clips").string()));
    // A flat gray picture makes anything of another colour in the exported frames attributable to
    // the overlay.
    const TestPicture gray{"1280x720", 30, "color=c=gray"};
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 6, 0, "libx264", gray));
    ASSERT_TRUE(end_run_at(data / "buffer", "1700000000000", state::now_ms()));

    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto timeline = json::parse(http_get(port, "/api/timeline").body);
    // The same segment supplies both clocks: "t" in seconds sets the export's range, and "pdt" in
    // milliseconds sets the drawing's time. Adding 2000 to pdt therefore means 2 s after the
    // export's start.
    const auto& first = timeline["segments"][0];
    const double start = first["t"].get<double>();
    // A thick red stroke across the middle, shown from 2 s into the export for 2 s.
    const json pen{{"id", "pen-1"},
                   {"ts", first["pdt"].get<std::int64_t>() + 2000},
                   {"dur", 2000},
                   {"tool", "pen"},
                   {"color", "red"},
                   {"width", 3},
                   {"points", {{0.3, 0.5}, {0.7, 0.5}}}};
    // The extra braces make "ops" an array holding one object:
    // {"ops":[{"op":"add","drawing":{...}}]}.
    const json ops{{"ops", {{{"op", "add"}, {"drawing", pen}}}}};
    const auto kept = http_post(port, "/api/drawings", ops.dump());
    ASSERT_EQ(kept.status, 200) << kept.body;

    // The snapshot number comes from the same timeline answer as the start, and the range is
    // exactly 5 s, which the log line below repeats as "5.0 s".
    const auto body =
        fmt::format(R"({{"snapshot":{},"start":{},"end":{},"format":"mp4","label":"Vorkath",)"
                    R"("overlay":{{"ticks":true,"bars":true,"timer":true,"title":true,"drawings":true}}}})",
                    timeline["snapshot"].get<std::uint64_t>(), start, start + 5);
    const auto started = http_post(port, "/api/export", body);
    // 202 only says that the job was accepted; its outcome has to be polled for.
    ASSERT_EQ(started.status, 202) << started.body;
    const auto job = follow_export(port);
    ASSERT_EQ(job["state"], "done") << job.dump() << program.log();
    const fs::path video = job["path"].get<std::string>();
    const auto log = program.log();
    EXPECT_NE(log.find("Exporting 5.0 s as mp4 (with an overlay)"), std::string::npos) << log;
    EXPECT_NE(log.find("Drawing 1 of the pencil's drawings into the export"), std::string::npos) << log;

    // The drawing shows from 2 s to 4 s, so 1.0 falls before it, 2.5 inside it, and 4.5 after it
    // but still within the 5 s video.
    const auto before = rgb_frame(video, 1.0);
    const auto during = rgb_frame(video, 2.5);
    const auto after = rgb_frame(video, 4.5);
    ASSERT_EQ(during.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
    // The stroke runs from x = 0.3 × 1280 = 384 to 0.7 × 1280 = 896 at y = 360. The two red
    // samples, x = 640 and x = 512, both lie on it.
    const int stroke_x = kWidth / 2;
    const int stroke_y = kHeight / 2;
    EXPECT_TRUE(is_red(pixel(during, stroke_x, stroke_y)));
    EXPECT_TRUE(is_red(pixel(during, kWidth * 4 / 10, stroke_y)));
    // Forty pixels below the line the footage must show through, which bounds the stroke's
    // thickness.
    EXPECT_TRUE(is_gray(pixel(during, stroke_x, stroke_y + 40)));
    EXPECT_TRUE(is_gray(pixel(during, 1100, 600)));
    EXPECT_TRUE(is_gray(pixel(before, stroke_x, stroke_y))) << "nothing before the drawing's moment";
    EXPECT_TRUE(is_gray(pixel(after, stroke_x, stroke_y))) << "nothing once its 2 s are over";
    // The panel isn't tied to the drawing's moment, so it must be in all three frames. The title
    // is searched for in a box because the exact pixels its letters cover aren't fixed here.
    for (const auto* frame : {&before, &during, &after}) {
        EXPECT_TRUE(is_dark(pixel(*frame, 18, 18))) << "the panel's corner";
        EXPECT_TRUE(amber_within(*frame, 26, 26, 160, 60)) << "the title";
    }
    EXPECT_EQ(program.terminate(), 0);
    std::error_code ec;
    // Looked at after the program has exited, when it can no longer be tidying up. If the tmp
    // folder doesn't exist, the error code makes the loop run zero times instead of throwing.
    for (const auto& entry : fs::directory_iterator(data / "tmp", ec))
        EXPECT_FALSE(entry.path().filename().string().starts_with("export-")) << entry.path();
}

}  // namespace
}  // namespace tickreel::testing
