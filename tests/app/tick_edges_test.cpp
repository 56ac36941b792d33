// The program records the fake game window and finds the game ticks in its own footage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "capture/peers.h"
#include "support/test_support.h"
#include "ticks/frame_pass.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kFrame = 1.0 / 30;

// The fake window's 14 px counter: five digits 7 px wide, 8 px apart, 8 px from the corner.
constexpr int kCounterLeft = 8;
constexpr int kCounterTop = 8;
constexpr int kCounterRight = 8 + 5 * 7 + 4 * 8;
constexpr int kCounterBottom = 8 + 14;

// A busy machine decodes the footage slowly, and the program answers once FFmpeg has been over it.
nlohmann::json get_json(std::uint16_t port, const std::string& path) {
    const auto answer = http_get(port, path, 180s);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// A timeline holding at least `secs` of footage, or null when none came in time.
nlohmann::json timeline_with(std::uint16_t port, double secs) {
    nlohmann::json timeline;
    wait_until(
        [&] {
            const auto answer = http_get(port, "/api/timeline?hold=0");
            timeline = nlohmann::json::parse(answer.body, nullptr, false);
            return answer.status == 200 && timeline.is_object() && timeline["duration"].get<double>() >= secs;
        },
        90s);
    return timeline;
}

std::string tick_edges_path(const nlohmann::json& timeline, double from, double to) {
    return "/api/tick-edges?snapshot=" + std::to_string(timeline["snapshot"].get<std::uint64_t>()) +
           "&from=" + std::to_string(from) + "&to=" + std::to_string(to);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// When the counter's picture changes in the recorded footage itself (timeline seconds), over the segments
// that overlap [from, to]. x11grab stamps pictures as it takes them, and on a loaded machine some come
// late, so the footage, not the fake window's clock, says where each edge belongs. One pass per segment:
// each file's pictures are timed from its own start, as the timeline times the segment.
struct CounterChanges {
    std::vector<double> times;
    double picture = kFrame;  // the footage's usual time between pictures: longer when the recorder fell behind
};

CounterChanges counter_changes(const fs::path& buffer, const nlohmann::json& timeline, double from, double to,
                               const fs::path& tmp) {
    // Even sides and corner: FFmpeg crops 4:2:0 pictures on whole chroma samples.
    constexpr std::uint32_t kW = (kCounterRight - kCounterLeft + 1) / 2 * 2, kH = kCounterBottom - kCounterTop;
    // A redrawn digit changes dozens of pixels by far more than the encoder's noise.
    constexpr int kChangedPixels = 8, kChangedBy = 64;
    const std::string crop = fmt::format("crop={}:{}:{}:{},format=gray", kW, kH, kCounterLeft, kCounterTop);
    fs::create_directories(tmp);
    CounterChanges changes;
    std::vector<double> gaps;
    std::vector<std::uint8_t> previous;
    for (const auto& s : timeline["segments"]) {
        const double t = s["t"].get<double>(), dur = s["dur"].get<double>();
        if (t + dur < from || t > to) continue;
        const auto run = s["run"].get<std::string>();
        const std::vector<ticks::TickSegment> one{{run, "", buffer / run / s["file"].get<std::string>(), t, dur}};
        std::vector<bool> changed;
        const ticks::FramePass pass{tmp, "ffmpeg", one, crop, true, kW, kH, std::nullopt, SystemClock::instance()};
        auto pictures =
            ticks::frame_pass(pass, [&](std::span<const std::uint8_t> picture, std::uint32_t, std::uint32_t) {
                int moved = 0;
                for (std::size_t i = 0; i < picture.size() && previous.size() == picture.size(); ++i)
                    moved += std::abs(int(picture[i]) - int(previous[i])) > kChangedBy;
                changed.push_back(moved >= kChangedPixels);
                previous.assign(picture.begin(), picture.end());
            });
        EXPECT_TRUE(pictures.has_value()) << one[0].path;
        if (!pictures) break;
        for (std::size_t i = 0; i < changed.size() && i < pictures->size(); ++i)
            if (changed[i]) changes.times.push_back(t + (*pictures)[i].time);
        for (std::size_t i = 1; i < pictures->size(); ++i)
            gaps.push_back((*pictures)[i].time - (*pictures)[i - 1].time);
    }
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        changes.picture = std::max(kFrame, gaps[gaps.size() / 2]);
    }
    return changes;
}

double nearest_gap(double t, const std::vector<double>& times) {
    double best = 1e9;
    for (double u : times) best = std::min(best, std::abs(u - t));
    return best;
}

constexpr double kTick = 0.6;

// Whether `gap` is a whole number of ticks, give or take a picture and a half.
bool whole_ticks(double gap, double picture) {
    const double ticks = std::round(std::abs(gap) / kTick);
    return ticks >= 1 && std::abs(std::abs(gap) - ticks * kTick) <= 1.5 * picture;
}

// A change the footage shows late: on a loaded machine the recorder or the game window stalls, and the
// first picture with the new count comes off the tick grid of the changes on either side.
bool shown_late(const CounterChanges& changes, std::size_t i) {
    const auto& t = changes.times;
    const bool after_previous = i > 0 && whole_ticks(t[i] - t[i - 1], changes.picture);
    const bool before_next = i + 1 < t.size() && whole_ticks(t[i + 1] - t[i], changes.picture);
    return !after_previous && !before_next;
}

// Whether the footage shows the counter stepping on the tick grid over `secs`, as the program must find it:
// nearly a change a tick, at most a fifth of them shown late.
bool on_the_tick_grid(const CounterChanges& changes, double secs) {
    std::size_t late = 0;
    for (std::size_t i = 0; i < changes.times.size(); ++i) late += shown_late(changes, i);
    return static_cast<double>(changes.times.size()) >= 0.9 * secs / kTick && late <= changes.times.size() / 5;
}

// Whether found[i] is where gap filling put an edge the detector missed (a change on a keyframe can be too
// faint to pass): the picture nearest a point evenly spaced between edges two or three ticks apart. When that
// point falls halfway between two pictures, as it does when the recorder's picture rate isn't a divisor of
// the tick's, the edge lies half a picture from it, one picture before the change. Edges come to the ms.
bool filled(const std::vector<double>& found, std::size_t i, double picture) {
    for (std::size_t before = 1; before <= 2; ++before) {
        for (std::size_t after = 1; before + after <= 3; ++after) {
            if (i < before || i + after >= found.size()) continue;
            const double from = found[i - before], to = found[i + after];
            const auto ticks = static_cast<std::size_t>(std::round((to - from) / kTick));
            if (ticks != before + after || !whole_ticks(to - from, picture)) continue;
            const double point = from + (to - from) * static_cast<double>(before) / static_cast<double>(ticks);
            if (std::abs(found[i] - point) <= picture / 2 + 0.002) return true;
        }
    }
    return false;
}

// Every edge on a picture where the counter changed, or where gap filling put it: a picture from a change on
// the grid at most, or standing in for a change shown late. Every change on the grid between the first and
// last edge found has its edge.
void expect_edges_on_the_changes(const nlohmann::json& edges, const CounterChanges& changes) {
    ASSERT_FALSE(edges.empty());
    std::vector<double> found, on_grid, late, fills;
    for (const auto& e : edges) found.push_back(e.get<double>());
    for (std::size_t i = 0; i < changes.times.size(); ++i)
        (shown_late(changes, i) ? late : on_grid).push_back(changes.times[i]);
    EXPECT_LE(late.size(), changes.times.size() / 5) << ::testing::PrintToString(changes.times);
    const double picture = changes.picture;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const double e = found[i];
        if (nearest_gap(e, changes.times) <= kFrame / 2) continue;
        EXPECT_TRUE(filled(found, i, picture) &&
                    (nearest_gap(e, on_grid) <= 1.5 * picture || nearest_gap(e, late) < kTick))
            << "edge " << e;
        fills.push_back(e);
    }
    EXPECT_LE(fills.size(), found.size() / 5) << ::testing::PrintToString(fills);
    for (double c : on_grid) {
        if (c <= found.front() || c >= found.back() || nearest_gap(c, found) <= kFrame / 2) continue;
        EXPECT_LE(nearest_gap(c, fills), 1.5 * picture) << "change " << c;
    }
}

constexpr double kWindow = 20.0;

// A failure's footage stays in the build folder for a look at what the program made of it.
void keep_footage(const fs::path& buffer) {
    const auto kept = fs::path(TICKREEL_BINARY_DIR) / "tick-edges-failed";
    std::error_code ignored;
    fs::remove_all(kept, ignored);
    fs::copy(buffer, kept, fs::copy_options::recursive, ignored);
    std::cerr << "The footage is kept in " << kept.string() << "\n";
}

struct AskedWindow {
    double from = 0;
    nlohmann::json timeline;
    nlohmann::json answer;
};

// The tick edges of a 20 s window 5 s into the footage, or of a later one when the footage the program searched
// doesn't show the counter on the tick grid: when a busy test run starts, the recorder can fall behind for
// seconds, and there the program rightly finds no counter. Where the footage shows it, it must be found.
AskedWindow calibrated_window(std::uint16_t port, const fs::path& buffer, const fs::path& tmp) {
    constexpr int kTries = 3;
    constexpr double kApart = 30.0;
    AskedWindow asked;
    for (int i = 0; i < kTries; ++i) {
        asked.from = 5.0 + i * kApart;
        asked.timeline = timeline_with(port, asked.from + kWindow + 5.0);
        if (!asked.timeline.is_object()) break;
        asked.answer = get_json(port, tick_edges_path(asked.timeline, asked.from, asked.from + kWindow));
        if (!asked.answer.is_object() || asked.answer["calibrated"] == true) break;
        // The program searches a few seconds around the window's middle.
        const double middle = asked.from + kWindow / 2;
        const auto searched = counter_changes(buffer, asked.timeline, middle - 5.0, middle + 5.0, tmp);
        if (on_the_tick_grid(searched, 10.0)) {
            ADD_FAILURE() << "no counter found in footage showing it on the tick grid around " << middle
                          << " s: " << ::testing::PrintToString(searched.times);
            keep_footage(buffer);
            break;
        }
        std::cerr << "The footage around " << middle << " s shows the counter off the tick grid (the recorder fell "
                  << "behind): " << ::testing::PrintToString(searched.times) << "\n";
    }
    return asked;
}

// The program in the tray (the viewer's window would cover the game window it records), its FFmpeg passes
// over the footage never cut short.
std::unique_ptr<Program> start(const fs::path& dir, const Xvfb& xvfb) {
    ProgramRun run;
    run.env["TICKREEL_TEST_UNHURRIED"] = "1";
    return std::make_unique<Program>(dir / "data", dir / "run", std::vector<std::string>{"--minimized"}, xvfb.display(),
                                     run);
}

TEST(TickEdgesEndToEnd, TheProgramFindsTheTicksOfTheWindowItRecordedAndRemembersWhere) {
    Xvfb xvfb;
    FakeGameWindow window("640x360", "RuneLite", {"--counter-height", "14"});
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_file(data / "config.json", "{\"port\": " + std::to_string(port) +
                                         ", \"recordingEnabled\": true, \"encoder\": \"libx264\", \"fps\": 30}");
    nlohmann::json region;
    std::string run;
    double window_from = 0;
    {
        auto started = start(dir.path(), xvfb);
        Program& program = *started;
        ASSERT_TRUE(program.wait_for_log("Recording \"RuneLite\"", 90s)) << program.log();
        const auto [from, timeline, answer] = calibrated_window(port, data / "buffer", dir / "tmp");
        ASSERT_TRUE(timeline.is_object()) << program.log();
        run = timeline["segments"][0]["run"].get<std::string>();
        ASSERT_TRUE(answer.is_object());
        EXPECT_TRUE(answer["calibrated"].get<bool>()) << answer.dump() << program.log();
        region = answer["region"];
        ASSERT_TRUE(region.is_object()) << answer.dump();
        const int x = region["x"], y = region["y"], w = region["w"], h = region["h"];
        EXPECT_GE(x, kCounterLeft - 8);
        EXPECT_LE(x + w, kCounterRight + 10);
        EXPECT_LE(y, kCounterTop);
        EXPECT_GE(y + h, kCounterBottom);
        EXPECT_LE(y + h, kCounterBottom + 4);
        EXPECT_GE(answer["edges"].size(), static_cast<std::size_t>(0.9 * kWindow / kTick)) << answer.dump();
        const auto changes = counter_changes(data / "buffer", timeline, from - 1.0, from + kWindow + 1.0, dir / "tmp");
        expect_edges_on_the_changes(answer["edges"], changes);
        if (HasFailure()) {
            std::cerr << "Edges: " << answer["edges"].dump() << "\nChanges: " << ::testing::PrintToString(changes.times)
                      << "\n"
                      << program.log();
            keep_footage(data / "buffer");
        }
        EXPECT_EQ(read_text(data / "buffer" / run / "tickbutton.json"),
                  "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"w\":" + std::to_string(w) +
                      ",\"h\":" + std::to_string(h) + "}");
        EXPECT_EQ(get_json(port, "/api/status")["sources"]["tickButton"]["calibratedRuns"], 1);

        const auto again = get_json(port, tick_edges_path(timeline, from, from + kWindow));
        EXPECT_EQ(again["edges"], answer["edges"]);
        const std::string found = "Found the Report Button's tick counter in run " + run + " (" + std::to_string(w) +
                                  "x" + std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y) + ")";
        EXPECT_EQ(count_of(program.log(), found), 1u) << program.log();
        window_from = from;
        EXPECT_EQ(program.terminate(), 0) << program.log();
    }
    {
        auto started = start(dir.path(), xvfb);
        Program& program = *started;
        const auto timeline = timeline_with(port, window_from + kWindow + 5.0);
        ASSERT_TRUE(timeline.is_object()) << program.log();
        ASSERT_EQ(timeline["segments"][0]["run"], run);
        const auto answer = get_json(port, tick_edges_path(timeline, window_from, window_from + kWindow));
        EXPECT_EQ(answer["region"], region) << answer.dump();
        EXPECT_EQ(program.log().find("Found the Report Button's tick counter"), std::string::npos) << program.log();
        EXPECT_EQ(program.log().find("No tick counter"), std::string::npos) << program.log();
        EXPECT_EQ(program.terminate(), 0) << program.log();
    }
}

}  // namespace
}  // namespace tickreel::testing
