// The overlay script: its header, the panel's rows at each size, the timer and tick counters, the bars, and
// the drawings with their fades, checked against exact lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "export/overlay_script.h"

namespace tickreel::overlay {
namespace {

using drawings::Drawing;

// A newline at the end of the text gives no extra empty entry, while empty lines in the middle are
// kept, as the header test needs.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A missing script and a script without events both give an empty list here. The order of the
// script is kept, because several tests index into the result.
std::vector<std::string> events_of(const std::optional<std::string>& script) {
    std::vector<std::string> out;
    if (!script) return out;
    for (auto& line : lines_of(*script)) {
        if (line.starts_with("Dialogue: ")) out.push_back(line);
    }
    return out;
}

// The whole line must match. This is for tests that care that a line is there but not where.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Points are fractions of the picture's width and height, and times are in milliseconds. The
// defaults show the drawing from 1 s to 3 s.
Drawing drawing(std::string tool, std::string color, std::uint8_t width, std::vector<std::pair<double, double>> points,
                std::int64_t ts = 1000, std::int64_t dur = 2000) {
    return Drawing{.id = "d",
                   .ts = ts,
                   .dur = dur,
                   .tool = std::move(tool),
                   .color = std::move(color),
                   .width = width,
                   .points = std::move(points)};
}

OverlaySwitches only_drawings() { return {.drawings = true}; }

TEST(OverlayScript, TheHeaderNamesTheSizeAndTheOneStyle) {
    OverlayData data;
    data.drawings.push_back(drawing("pen", "red", 2, {{0.1, 0.1}, {0.2, 0.2}}));
    auto script = write_ass_overlay(only_drawings(), data, 1280, 720, 5);
    ASSERT_TRUE(script);
    const auto lines = lines_of(*script);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 14);
    // PlayResX and PlayResY repeat the picture's size, so one unit in the event lines below is one
    // pixel of the picture.
    EXPECT_EQ(head,
              (std::vector<std::string>{
                  "[Script Info]", "; Tickreel overlay", "ScriptType: v4.00+", "PlayResX: 1280", "PlayResY: 720",
                  "ScaledBorderAndShadow: yes", "WrapStyle: 2", "", "[V4+ Styles]",
                  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                  "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                  "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
                  "Style: O,DejaVu Sans,24,&H00CCE2EC,&H00CCE2EC,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,"
                  "0,7,0,0,0,1",
                  "", "[Events]", "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"}));
}

TEST(OverlayScript, ARedPenStrokeGivesItsShadowAndColourLines) {
    OverlayData data;
    data.drawings.push_back(drawing("pen", "red", 2, {{0.1, 0.1}, {0.2, 0.2}}));
    // The points 0.1 and 0.2 become a move from (128,72) by (128,72), and the path returns to its
    // start. That shape has no area, so what shows is its border, while the fill is made
    // transparent. The shadow's border is 1.5 wider than the colour's, 4 against 2.5. Colours are
    // written blue first, so 303BFF is a strong red.
    EXPECT_EQ(
        events_of(write_ass_overlay(only_drawings(), data, 1280, 720, 3)),
        (std::vector<std::string>{
            R"(Dialogue: 10,0:00:01.00,0:00:03.00,O,,0,0,0,,{\an7\pos(128,72)\shad0\blur0\bord4\3c&H000000&\3a&H73&\1a&HFF&\fad(0,600)\p1}m 0 0 l 128 72 0 0{\p0})",
            R"(Dialogue: 11,0:00:01.00,0:00:03.00,O,,0,0,0,,{\an7\pos(128,72)\shad0\blur0\bord2.5\3c&H303BFF&\3a&H00&\1a&HFF&\fad(0,600)\p1}m 0 0 l 128 72 0 0{\p0})"}));
}

TEST(OverlayScript, AWhiteArrowHasAShaftAndAFilledHead) {
    OverlayData data;
    data.drawings.push_back(drawing("arrow", "white", 3, {{0.1, 0.5}, {0.5, 0.5}}));
    const auto events = events_of(write_ass_overlay(only_drawings(), data, 1280, 720, 3));
    const std::string at = "Dialogue: {},0:00:01.00,0:00:03.00,O,,0,0,0,,";
    // Only the start of the line goes through fmt. The text is appended afterwards because its own
    // braces would be read as placeholders.
    auto line = [&](int layer, const std::string& text) { return fmt::format(fmt::runtime(at), layer) + text; };
    // The tip is at 640 and the head begins at 609, so the head is 31 px long. The shaft stops at
    // 128 + 484 = 612, inside the head, which keeps its thick end from showing past the tip. Both
    // shadows are on layer 10 and both colours on layer 11, so neither part's shadow darkens the
    // other part.
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            line(
                10,
                R"({\an7\pos(128,360)\shad0\blur0\bord5.8\3c&H000000&\3a&H73&\1a&HFF&\fad(0,600)\p1}m 0 0 l 484 0 0 0{\p0})"),
            line(
                10,
                R"({\an7\pos(609,345)\shad0\blur0\bord1.5\3c&H000000&\3a&H73&\1c&H000000&\1a&H73&\fad(0,600)\p1}m 31 15 l 0 0 0 30{\p0})"),
            line(
                11,
                R"({\an7\pos(128,360)\shad0\blur0\bord4.3\3c&HFFFFFF&\3a&H00&\1a&HFF&\fad(0,600)\p1}m 0 0 l 484 0 0 0{\p0})"),
            line(
                11,
                R"({\an7\pos(609,345)\shad0\blur0\bord0\3c&HFFFFFF&\3a&H00&\1c&HFFFFFF&\1a&H00&\fad(0,600)\p1}m 31 15 l 0 0 0 30{\p0})"),
        }));
}

TEST(OverlayScript, FadesFollowWhereTheDrawingEnds) {
    struct Case {
        std::int64_t ts, dur;
        double duration;
        std::string fade;
    };
    // The fade-out takes 600 ms, or half of a shorter drawing: 500 for 1000. The third drawing
    // ends at 300 ms, so it is already half faded when the export starts, hence 128. The fourth is
    // cut at 4.8 s but still fades on its own schedule, 3400 to 4000 ms after its start. In the
    // last, the fade would begin at 5.0 - 0.6 = 4.4 s, after the export's end at 4.2 s.
    const Case cases[] = {
        {1000, 1000, 10, R"(\fad(0,500))"},
        {1000, 4000, 10, R"(\fad(0,600))"},
        {-5700, 6000, 10, R"(\fade(255,128,255,0,0,0,300))"},
        {1000, 4000, 4.8, R"(\fade(255,0,255,0,0,3400,4000))"},
        {1000, 4000, 4.2, ""},
    };
    for (const auto& c : cases) {
        OverlayData data;
        data.drawings.push_back(drawing("pen", "red", 2, {{0.1, 0.1}, {0.2, 0.2}}, c.ts, c.dur));
        const auto events = events_of(write_ass_overlay(only_drawings(), data, 1280, 720, c.duration));
        ASSERT_EQ(events.size(), 2u) << c.ts << " " << c.dur;
        // The fade sits between these two tags, so the empty case also proves that no fade tag is
        // written.
        const std::string shadow_tail = R"(\1a&HFF&)" + c.fade + R"(\p1})";
        EXPECT_NE(events[0].find(shadow_tail), std::string::npos) << events[0];
    }
}

TEST(OverlayScript, APointAndAShortArrowBecomeDots) {
    OverlayData data;
    data.drawings.push_back(drawing("pen", "red", 2, {{0.5, 0.5}}));
    // The two ends are 0.0005 × 1280 = 0.64 px apart, too short to give the arrow a direction.
    data.drawings.push_back(drawing("arrow", "red", 2, {{0.5, 0.5}, {0.5005, 0.5}}));
    const auto events = events_of(write_ass_overlay(only_drawings(), data, 1280, 720, 5));
    ASSERT_EQ(events.size(), 4u);
    // Four curves draw a filled circle in a box of 6 by 6. Placed at (637,357), its centre is at
    // (640,360), the middle of the picture.
    const std::string dot =
        R"(\1c&H303BFF&\1a&H00&\fad(0,600)\p1}m 6 3 b 6 4 4 6 3 6 b 2 6 0 4 0 3 b 0 2 2 0 3 0 b 4 0 6 2 6 3{\p0})";
    EXPECT_NE(events[1].find(R"({\an7\pos(637,357)\shad0\blur0\bord0\3c&H303BFF&\3a&H00&)" + dot), std::string::npos)
        << events[1];
    // Cutting at the first double comma removes the layer and the times, so what is compared is
    // the margins and the shape itself.
    EXPECT_EQ(events[1].substr(events[1].find(",,") + 2), events[3].substr(events[3].find(",,") + 2))
        << "the arrow shorter than a pixel is the same dot";
    // Each drawing takes two layers, shadow then colour: 10 and 11 for the first, 12 and 13 for
    // the second. A later drawing therefore covers an earlier one completely.
    EXPECT_TRUE(events[3].starts_with("Dialogue: 13,")) << "the second drawing's colour layer";
}

TEST(OverlayScript, ACircleGoesOutAndBackAroundItsBox) {
    OverlayData data;
    data.drawings.push_back(drawing("circle", "blue", 2, {{0.25, 0.25}, {0.75, 0.75}}));
    const auto events = events_of(write_ass_overlay(only_drawings(), data, 200, 100, 5));
    ASSERT_EQ(events.size(), 2u);
    // The box runs from (50,25) to (150,75), so the path is 100 by 50. It goes round once and then
    // back the opposite way, which cancels the enclosed area and leaves just the outline. The last
    // piece is an ordinary string, so its backslash is doubled.
    EXPECT_NE(events[1].find(R"({\an7\pos(50,25)\shad0\blur0\bord1\3c&HFFA93F&\3a&H00&\1a&HFF&\fad(0,600)\p1})"
                             "m 100 25 b 100 39 78 50 50 50 b 22 50 0 39 0 25 b 0 11 22 0 50 0 b 78 0 100 11 100 25"
                             " b 100 11 78 0 50 0 b 22 0 0 11 0 25 b 0 39 22 50 50 50 b 78 50 100 39 100 25{\\p0}"),
              std::string::npos)
        << events[1];
}

TEST(OverlayScript, NothingToDrawGivesNoScript) {
    OverlayData data;
    // The drawing starts at 20 s, after the 10 s export has ended, so it gives no lines.
    data.drawings.push_back(drawing("pen", "red", 2, {{0.1, 0.1}}, 20'000, 1000));
    EXPECT_FALSE(write_ass_overlay(only_drawings(), data, 1280, 720, 10));
    // A maximum of 0 means there is no bar to draw, whatever the current value is. Without a row
    // the panel behind it is left out too.
    data.samples.push_back({.time = 1, .tick = 5, .hp = 50, .max_hp = 0});
    EXPECT_FALSE(write_ass_overlay({.bars = true}, data, 1280, 720, 10));
    EXPECT_FALSE(write_ass_overlay({.title = true}, data, 1280, 720, 10)) << "no title";
}

TEST(OverlayScript, TheTitleIsBoldAmberWithItsBracesAndBreaksMadeSafe) {
    OverlayData data;
    // Braces would open a tag block and a backslash could start an escape, so they become round
    // brackets and a slash. The newline becomes a space, because a real one would end the Dialogue
    // line. The text keeps its seven characters, which the panel's width is worked out from.
    data.title = "a{b}\\c\n";
    const auto events = events_of(write_ass_overlay({.title = true}, data, 1280, 720, 10));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"(Dialogue: 2,0:00:00.00,0:00:10.00,O,,0,0,0,,{\pos(26,26)\fs26\1c&H4AB1E0&\b1}a(b)/c )");
    // Seven characters at 26 px: the panel is trunc(7 × 26 × 0.58) + 20 wide and reaches below the title.
    EXPECT_EQ(
        events[1],
        R"(Dialogue: 0,0:00:00.00,0:00:10.00,O,,0,0,0,,{\pos(16,16)\1c&H0D1012&\1a&H4D&\p1}m 0 0 l 125 0 125 50 0 50{\p0})");
}

TEST(OverlayScript, SizesFollowThePictureHeight) {
    OverlayData data;
    data.title = "T";
    data.samples.push_back({.time = 0, .tick = 1, .hp = 99, .max_hp = 99});
    const OverlaySwitches panel_only{.bars = true, .title = true};
    // At 1080 lines sizes are 1.5 times those at 720: the title goes from 26 to 39 and the bar
    // from 170 to 255 wide. The number stands 12 px after the bar, at 120 + 255 + 12 = 387.
    const auto tall = events_of(write_ass_overlay(panel_only, data, 1920, 1080, 2));
    EXPECT_TRUE(has_line(tall, R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(39,39)\fs39\1c&H4AB1E0&\b1}T)"));
    EXPECT_TRUE(has_line(tall, R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(39,90)\fs24\1c&H7994A3&}HP)"));
    EXPECT_TRUE(has_line(
        tall,
        R"(Dialogue: 1,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(120,99)\1c&H1E262E&\1a&H00&\p1}m 0 0 l 255 0 255 15 0 15{\p0})"));
    EXPECT_TRUE(has_line(tall, R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(387,90)\fs24\1c&HCCE2EC&}99/99)"));
    // At 360 lines the bar is half as wide as at 720, 85 px, but the label is 9 and not 8, half of
    // 16, so small text doesn't shrink in step.
    const auto small = events_of(write_ass_overlay(panel_only, data, 640, 360, 2));
    EXPECT_TRUE(has_line(small, R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(13,30)\fs9\1c&H7994A3&}HP)"));
    EXPECT_TRUE(has_line(
        small,
        R"(Dialogue: 1,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(40,33)\1c&H1E262E&\1a&H00&\p1}m 0 0 l 85 0 85 5 0 5{\p0})"));
}

TEST(OverlayScript, TimerTexts) {
    EXPECT_EQ(timer_text(65.34), "1:05.3");
    EXPECT_EQ(timer_text(0), "0:00.0");
    // A negative time, as before a fight starts, reads as zero.
    EXPECT_EQ(timer_text(-3), "0:00.0");
    EXPECT_EQ(timer_text(599.94), "9:59.9");
    // Tenths are dropped from ten minutes on, and hours appear once there is one: 3725 s is 1 h, 2
    // min and 5 s.
    EXPECT_EQ(timer_text(600), "10:00");
    EXPECT_EQ(timer_text(3725), "1:02:05");
}

TEST(OverlayScript, TheTimerStartsWithTheFightAndHoldsItsFinalTimeInAmber) {
    OverlayData data;
    // The fight runs from 2 s to 5 s of an 8 s export. That makes 30 lines of a tenth each,
    // entries 0 to 29, and entry 30 then holds the final time until the export ends. No timer is
    // shown before 2 s.
    data.clock = FightClock{.zero_at = 2, .stop_at = 5, .final_secs = 3.04};
    const auto events = events_of(write_ass_overlay({.timer = true}, data, 1280, 720, 8));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], R"(Dialogue: 2,0:00:02.00,0:00:02.10,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}0:00.0)");
    EXPECT_EQ(events[29], R"(Dialogue: 2,0:00:04.90,0:00:05.00,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}0:02.9)");
    EXPECT_EQ(events[30], R"(Dialogue: 2,0:00:05.00,0:00:08.00,O,,0,0,0,,{\pos(26,26)\fs24\1c&H4AB1E0&}0:03.0)");
    EXPECT_TRUE(events[31].starts_with("Dialogue: 0,")) << "then the panel";
}

TEST(OverlayScript, AfterTenMinutesTheTimerStepsBySeconds) {
    OverlayData data;
    // The fight is already 599.8 s old at the first picture, so it reaches ten minutes at 0.2 s.
    // Two lines of a tenth come first, and from there one line per second, counted from the
    // fight's own seconds and not the export's. The fight ends after the export, so no amber line
    // is expected.
    data.clock = FightClock{.zero_at = -599.8, .stop_at = 100, .final_secs = 700};
    const auto events = events_of(write_ass_overlay({.timer = true}, data, 1280, 720, 3));
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], R"(Dialogue: 2,0:00:00.00,0:00:00.10,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}9:59.8)");
    EXPECT_EQ(events[1], R"(Dialogue: 2,0:00:00.10,0:00:00.20,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}9:59.9)");
    EXPECT_EQ(events[2], R"(Dialogue: 2,0:00:00.20,0:00:01.20,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}10:00)");
    EXPECT_EQ(events[3], R"(Dialogue: 2,0:00:01.20,0:00:02.20,O,,0,0,0,,{\pos(26,26)\fs24\1c&HCCE2EC&}10:01)");
}

TEST(OverlayScript, TicksCountFromTheFightsFirstTick) {
    OverlayData data;
    data.clock = FightClock{.tick_one = 100, .zero_at = 0, .stop_at = 10, .final_secs = 10};
    // Tick 100 is the fight's first, so 99 gets no number. A sample is shown for at most 3 s: tick
    // 100 ends at 5 s although the next comes at 7 s, and nothing is shown in between. Tick 101 is
    // cut at 9 s by the end of the export.
    data.samples = {{.time = -1, .tick = 99}, {.time = 2, .tick = 100}, {.time = 7, .tick = 101}};
    const auto events = events_of(write_ass_overlay({.ticks = true}, data, 1280, 720, 9));
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            R"(Dialogue: 2,0:00:02.00,0:00:05.00,O,,0,0,0,,{\pos(26,26)\fs24\1c&H7994A3&}Tick 1)",
            R"(Dialogue: 2,0:00:07.00,0:00:09.00,O,,0,0,0,,{\pos(26,26)\fs24\1c&H7994A3&}Tick 2)",
            R"(Dialogue: 0,0:00:00.00,0:00:09.00,O,,0,0,0,,{\pos(16,16)\1c&H0D1012&\1a&H4D&\p1}m 0 0 l 124 0 124 46 0 46{\p0})"}));
}

TEST(OverlayScript, EqualSamplesMakeOneBarEntryAndAMaxChangeANewOne) {
    OverlayData data;
    // Ten equal samples from 0 to 5.4 s merge into one entry that lasts until the maximum changes
    // at 6 s. The new entry ends 3 s after its sample, at 9 s. At 0 hit points no fill line is
    // written, while the label, the bar's background and the panel stay for the full 20 s.
    for (int i = 0; i < 10; ++i) data.samples.push_back({.time = i * 0.6, .tick = i, .hp = 0, .max_hp = 99});
    data.samples.push_back({.time = 6, .tick = 10, .hp = 0, .max_hp = 98});
    const auto events = events_of(write_ass_overlay({.bars = true}, data, 1280, 720, 20));
    EXPECT_EQ(
        events,
        (std::vector<std::string>{
            R"(Dialogue: 2,0:00:00.00,0:00:20.00,O,,0,0,0,,{\pos(26,26)\fs16\1c&H7994A3&}HP)",
            R"(Dialogue: 1,0:00:00.00,0:00:20.00,O,,0,0,0,,{\pos(80,32)\1c&H1E262E&\1a&H00&\p1}m 0 0 l 170 0 170 10 0 10{\p0})",
            R"(Dialogue: 2,0:00:00.00,0:00:06.00,O,,0,0,0,,{\pos(258,26)\fs16\1c&HCCE2EC&}0/99)",
            R"(Dialogue: 2,0:00:06.00,0:00:09.00,O,,0,0,0,,{\pos(258,26)\fs16\1c&HCCE2EC&}0/98)",
            R"(Dialogue: 0,0:00:00.00,0:00:20.00,O,,0,0,0,,{\pos(16,16)\1c&H0D1012&\1a&H4D&\p1}m 0 0 l 308 0 308 38 0 38{\p0})"}));
}

TEST(OverlayScript, AHalfFullBarFillsHalfItsWidth) {
    OverlayData data;
    // 37 of 74 is one half, so the fill is 85 of the bar's 170 px. With a maximum of 0 the HP row
    // is left out, and Prayer moves up to the first row at (26,26).
    data.samples.push_back({.time = 0, .tick = 1, .hp = 0, .max_hp = 0, .prayer = 37, .max_prayer = 74});
    const auto events = events_of(write_ass_overlay({.bars = true}, data, 1280, 720, 2));
    EXPECT_TRUE(has_line(
        events,
        R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(80,32)\1c&HE0B659&\1a&H00&\p1}m 0 0 l 85 0 85 10 0 10{\p0})"));
    EXPECT_TRUE(
        has_line(events, R"(Dialogue: 2,0:00:00.00,0:00:02.00,O,,0,0,0,,{\pos(26,26)\fs16\1c&H7994A3&}Prayer)"));
}

TEST(OverlayScript, LinesShorterThanACentisecondAreLeftOut) {
    OverlayData data;
    data.drawings.push_back(drawing("pen", "red", 2, {{0.1, 0.1}}, 1000, 2000));
    // The export ends 4 ms after the drawing starts. Times are written in hundredths of a second,
    // so the line would start and end at 1.00 and is left out. The caller still gets a script,
    // just one without events.
    auto script = write_ass_overlay(only_drawings(), data, 1280, 720, 1.004);
    ASSERT_TRUE(script) << "a drawing that made lines still gives a script";
    EXPECT_TRUE(events_of(script).empty());
}

}  // namespace
}  // namespace tickreel::overlay
