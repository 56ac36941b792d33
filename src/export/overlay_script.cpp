/*
 * Turns the gathered overlay facts into an ASS subtitle script: a panel of title, timer, tick and
 * stat-bar rows, then the viewer's drawings as vector shapes. Facts with times are first turned
 * into entries with a start and an end, and each entry becomes a Dialogue line in one shared event
 * list, which cuts it at the export's end. The panel stacks rows from a running y position, so its
 * rows must be added from top to bottom and the background last, when its size is known. Stacking
 * on screen comes from layer numbers, not from line order. When nothing was drawn there is no
 * script at all.
 */
#include "export/overlay_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/rounding.h"
#include "base/text.h"

namespace tickreel::overlay {

namespace {

// Colours are hex in the order ASS wants, blue, green, red: the amber "4AB1E0" below is red E0,
// green B1, blue 4A.
constexpr std::string_view kCream = "CCE2EC";
constexpr std::string_view kAmber = "4AB1E0";
constexpr std::string_view kGrey = "7994A3";
constexpr std::string_view kBarTrack = "1E262E";
constexpr std::string_view kHpFill = "5FC279";
constexpr std::string_view kPrayerFill = "E0B659";
constexpr std::string_view kPanel = "0D1012";
// ASS alpha runs backwards: 00 is opaque and FF invisible, so 4D (77 of 255) lets about 30% of the
// picture show through.
constexpr std::string_view kPanelAlpha = "4D";
constexpr std::string_view kOpaque = "00";
// How far a control point lies from its quarter's end, as a share of the radius, for a cubic curve
// to follow a quarter circle closely.
constexpr double kBezierArc = 0.55228475;
constexpr double kCosHead = 0.9004471023526769;   // cos 0.45
constexpr double kSinHead = 0.43496553411123023;  // sin 0.45

// Every size scales with the picture's height, never below half of the 720-line sizes.
struct Sizes {
    // A 1080-line picture gives a scale of 1.5, so of(16) is 24; at 360 lines and below the scale
    // stays 0.5.
    explicit Sizes(std::uint32_t height) : s(std::max(height / 720.0, 0.5)) {}
    std::int64_t of(double base) const { return round_away(base * s); }

    // Must stay the first member: the initialisers below call of(), which reads it, and members
    // are initialised in the order they are declared. For the same reason a and b come before the
    // sizes built from them.
    double s;
    std::int64_t a = of(16), b = of(10);
    std::int64_t margin = a + b;
    // At the smallest scale a is 8, so the floor of 9 takes effect there.
    std::int64_t title_font = of(26), f24 = of(24), small_font = std::max<std::int64_t>(a, 9);
    std::int64_t title_advance = of(34), timer_row_advance = of(30), bar_row_height = of(22);
    std::int64_t bar_thickness = std::max<std::int64_t>(b, 3);
    std::int64_t label_width = of(54), bar_width = of(170), value_gap = of(8);
    // Label, bar and 64 for what follows the bar, the gap and the value text together.
    std::int64_t bars_row_width = of(54) + of(170) + of(64);
    std::int64_t panel_inset = of(4);
};

// Formats as H:MM:SS.CC, the time form of a Dialogue line: 372345 becomes 1:02:03.45. Expects a
// count that is not negative, which centiseconds() ensures.
std::string centiseconds_text(std::int64_t c) {
    return fmt::format("{}:{:02}:{:02}.{:02}", c / 360000, (c / 6000) % 60, (c / 100) % 60, c % 100);
}

// Times before the export's start become 0, as the script has no negative times.
std::int64_t centiseconds(double t) { return round_away(std::max(t, 0.0) * 100); }

// The script's event lines, each cut at the export's end.
class Events {
public:
    explicit Events(double limit) : limit_(limit) {}

    // Adds one line; a higher layer is drawn over a lower one. The text goes in as it is, so
    // anything from outside must have passed escaped_text. It is the last field, so commas in it
    // do no harm.
    void push_dialogue_line(std::int64_t layer, double start, double end, std::string_view text) {
        const std::int64_t c0 = centiseconds(start);
        const std::int64_t c1 = centiseconds(std::min(end, limit_));
        // Compared after rounding, so a line too short to last a centisecond is dropped: 1.001 to
        // 1.004 is 100 to 100. This also drops lines that start at or after the limit.
        if (c0 >= c1) return;
        text_ +=
            fmt::format("Dialogue: {},{},{},O,,0,0,0,,{}\n", layer, centiseconds_text(c0), centiseconds_text(c1), text);
    }
    // A line over the whole export.
    void push_whole(std::int64_t layer, std::string_view text) { push_dialogue_line(layer, 0, limit_, text); }

    const std::string& text() const { return text_; }

private:
    double limit_;
    std::string text_;
};

// Keeps outside text from being read as script. A line break would end the Dialogue line, braces
// open and close override blocks, and a backslash starts codes such as \N. Each is swapped for one
// harmless character, so the length stays the same.
std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n':
            case '\r':
                out += ' ';
                break;
            case '\\':
                out += '/';
                break;
            case '{':
                out += '(';
                break;
            case '}':
                out += ')';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The position is the text's top left corner, because the header's style sets alignment 7.
std::string text_event(std::int64_t x, std::int64_t y, std::int64_t size, std::string_view colour, bool bold,
                       std::string_view text) {
    return fmt::format("{{\\pos({},{})\\fs{}\\1c&H{}&{}}}{}", x, y, size, colour, bold ? "\\b1" : "",
                       escaped_text(text));
}

// The path starts at 0 0, so the position is the rectangle's top left corner. \p1 switches drawing
// mode on and \p0 off again. The style has no outline, so the size is exactly w by h.
std::string rectangle(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::string_view colour,
                      std::string_view alpha) {
    return fmt::format("{{\\pos({},{})\\1c&H{}&\\1a&H{}&\\p1}}m 0 0 l {} 0 {} {} 0 {}{{\\p0}}", x, y, colour, alpha, w,
                       w, h, h);
}

// A sample and the time it is on screen. It points into the caller's samples, which must outlive
// it and stay in place.
struct Windowed {
    const StatSample* sample;
    double start;
    double end;
};

// Shows each sample until the next one, but for 3 seconds at most, so stale values vanish when
// samples stop. Samples at 0, 0.6 and 10 in a 12-second export give 0 to 0.6, 0.6 to 3.6 and 10 to
// 12. Samples must be in time order; one whose window is empty, such as the earlier of two at the
// same time, is left out.
std::vector<Windowed> sample_windows(std::span<const StatSample> samples, double duration) {
    std::vector<Windowed> out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double end = std::min(samples[i].time + 3, duration);
        if (i + 1 < samples.size()) end = std::min(end, samples[i + 1].time);
        const double start = std::max(samples[i].time, 0.0);
        if (end > start) out.push_back({&samples[i], start, end});
    }
    return out;
}

struct TimedText {
    std::string text;
    double start = 0;
    double end = 0;
    bool final = false;
};

// One entry for each text the timer shows. Without a clock it counts from the export's start to
// its end. With one, it starts at zero_at, which is negative when the fight began before the
// export, and once the clock stops the final time stays up, marked final so that it is drawn in
// amber.
std::vector<TimedText> timer_entries(const std::optional<FightClock>& clock, double duration) {
    const double o = clock ? clock->zero_at : 0;
    const double t = clock ? std::min(clock->stop_at, duration) : duration;
    std::vector<TimedText> out;
    // The count is kept in whole tenths so that steps do not add up rounding errors. It starts at
    // the time already run at the export's start; the small addition keeps a product just under a
    // whole number from losing a tenth.
    std::int64_t g = saturating_i64(std::floor(std::max(-o, 0.0) * 10 + 0.000001));
    for (;;) {
        const double shown = static_cast<double>(g) / 10;
        if (!(o + shown < t)) break;
        // From ten minutes on timer_text shows no tenths, so one entry per second is enough. The
        // next value is rounded to a whole second: with zero_at -605.3 the first entry is "10:05"
        // from 0 to 0.7, and the next starts at 606.
        const std::int64_t step = g < 6000 ? 1 : 10;
        g = (g / step + 1) * step;
        out.push_back({timer_text(shown), std::max(o + shown, 0.0), std::min(o + static_cast<double>(g) / 10, t)});
    }
    if (clock && duration > t) out.push_back({timer_text(clock->final_secs), std::max(t, 0.0), duration, true});
    return out;
}

// Numbers ticks from 1, starting at the clock's first tick or, without one, at the first sample's.
// With tick_one 500, a sample of tick 503 reads "Tick 4"; samples before the base show no number.
std::vector<TimedText> tick_entries(const std::optional<FightClock>& clock, std::span<const Windowed> windows,
                                    std::span<const StatSample> samples) {
    std::optional<std::int64_t> base;
    if (clock && clock->tick_one) {
        base = clock->tick_one;
    } else if (!samples.empty()) {
        base = samples.front().tick;
    }
    std::vector<TimedText> out;
    if (!base) return out;
    for (const auto& w : windows) {
        if (w.sample->tick < *base) continue;
        out.push_back({fmt::format("Tick {}", w.sample->tick - *base + 1), w.start, w.end});
    }
    return out;
}

struct BarEntry {
    std::int64_t value = 0;
    std::int64_t max = 0;
    double start = 0;
    double end = 0;
};

using StatPick = std::pair<std::int64_t, std::int64_t> (*)(const StatSample&);

// Joins neighbouring windows with the same values into one entry, which keeps the script short:
// 99/99 from 0 to 0.6 and from 0.6 to 1.2 becomes one entry to 1.2. A gap between windows starts a
// new entry, so the value disappears during the gap.
std::vector<BarEntry> bar_entries(std::span<const Windowed> windows, StatPick pick) {
    std::vector<BarEntry> out;
    for (const auto& w : windows) {
        const auto [value, max] = pick(*w.sample);
        // A stat without a maximum has no bar, and bar_row can divide by max without checking.
        if (max <= 0) continue;
        if (!out.empty() && out.back().value == value && out.back().max == max && !(out.back().end < w.start)) {
            out.back().end = w.end;
        } else {
            out.push_back({value, max, w.start, w.end});
        }
    }
    return out;
}

struct Bar {
    std::string_view label;
    std::string_view fill;
    std::vector<BarEntry> entries;
};

// Writes the panel's rows and the panel behind them; whether the panel was drawn.
class Panel {
public:
    Panel(const Sizes& sizes, Events& events) : z_(sizes), events_(events), y_(sizes.margin) {}

    // Must come before the other rows, since it sets the y position and text width outright
    // instead of adding to them.
    void title(const std::string& title) {
        events_.push_whole(2, text_event(z_.margin, z_.margin, z_.title_font, kAmber, true, title));
        // No font measurements are available here, so the width is estimated at 0.58 of the font
        // size per character: 10 characters at size 26 give 150. It only sizes the panel.
        const double width =
            static_cast<double>(text::count_scalars(title)) * static_cast<double>(z_.title_font) * 0.58;
        text_width_ = std::max<std::int64_t>(saturating_i64(std::trunc(width)), 0);
        y_ = z_.margin + z_.title_advance;
        drawn_ = true;
    }

    void timer_row(std::span<const TimedText> timers, std::span<const TimedText> ticks) {
        if (timers.empty() && ticks.empty()) return;
        // Both columns have fixed widths, so the tick text does not shift as the timer changes.
        // Without a timer the ticks move to the left margin.
        const std::int64_t timer_width = timers.empty() ? 0 : z_.of(112);
        const std::int64_t tick_width = ticks.empty() ? 0 : z_.of(104);
        for (const auto& e : timers) {
            events_.push_dialogue_line(2, e.start, e.end,
                                       text_event(z_.margin, y_, z_.f24, e.final ? kAmber : kCream, false, e.text));
        }
        for (const auto& e : ticks) {
            events_.push_dialogue_line(2, e.start, e.end,
                                       text_event(z_.margin + timer_width, y_, z_.f24, kGrey, false, e.text));
        }
        text_width_ = std::max(text_width_, timer_width + tick_width);
        y_ += z_.timer_row_advance;
        drawn_ = true;
    }

    // The label and the empty track stay for the whole export, while the fill and the numbers
    // follow the entries. With no entries the row is left out and takes no height.
    void bar_row(const Bar& bar) {
        if (bar.entries.empty()) return;
        const std::int64_t box_x = z_.margin + z_.label_width;
        const std::int64_t box_y = y_ + (z_.bar_row_height - z_.bar_thickness) / 2;
        events_.push_whole(2, text_event(z_.margin, y_, z_.small_font, kGrey, false, bar.label));
        events_.push_whole(1, rectangle(box_x, box_y, z_.bar_width, z_.bar_thickness, kBarTrack, kOpaque));
        for (const auto& e : bar.entries) {
            // Only the fill is limited to the bar; the text keeps the real numbers. 120/99 fills
            // all of the bar and still reads "120/99".
            const double share = std::clamp(static_cast<double>(e.value) / static_cast<double>(e.max), 0.0, 1.0);
            const std::int64_t filled = round_away(share * static_cast<double>(z_.bar_width));
            // An empty fill would be a shape without width, so only the numbers are written.
            if (filled != 0) {
                events_.push_dialogue_line(2, e.start, e.end,
                                           rectangle(box_x, box_y, filled, z_.bar_thickness, bar.fill, kOpaque));
            }
            events_.push_dialogue_line(2, e.start, e.end,
                                       text_event(box_x + z_.bar_width + z_.value_gap, y_, z_.small_font, kCream, false,
                                                  fmt::format("{}/{}", e.value, e.max)));
        }
        y_ += z_.bar_row_height;
        any_bar_ = true;
        drawn_ = true;
    }

    // The dark panel behind the rows; whether there was anything to put it behind.
    bool finish() {
        if (!drawn_) return false;
        // The bars' width counts only when a bar row was added, so a panel with just a title stays
        // narrow.
        const std::int64_t content = any_bar_ ? std::max(text_width_, z_.bars_row_width) : text_width_;
        // Rows start at a + b, so this leaves b of padding at the left and top. With only a title
        // at 720 lines, y_ is 60 and the panel is 60 + 10 - 4 - 16 = 50 high. Layer 0 puts it
        // behind the rows although it is written last.
        events_.push_whole(
            0, rectangle(z_.a, z_.a, content + 2 * z_.b, y_ + z_.b - z_.panel_inset - z_.a, kPanel, kPanelAlpha));
        return true;
    }

private:
    const Sizes& z_;
    Events& events_;
    std::int64_t y_;
    std::int64_t text_width_ = 0;
    bool any_bar_ = false;
    bool drawn_ = false;
};

// drawings::Drawings.

struct Point {
    double x = 0;
    double y = 0;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }

// Coordinates become whole numbers here, which shifted_to_corner relies on to tell them from
// command letters.
std::string pixel(Point p) { return fmt::format("{} {}", round_away(p.x), round_away(p.y)); }

// One shape of a drawing. An unfilled piece shows only its border, which spreads to both sides of
// the path, so the border is half the line's width.
struct PathPiece {
    std::string commands;
    double border = 0;
    bool filled = false;
};

// Runs to the last point and back again, as in A B C B A. ASS closes each path, and without the
// way back the closing edge would show as a stray line from C to A. Needs two points or more;
// shape() turns a single spot into a dot.
PathPiece polyline(std::span<const Point> points, double r, double added) {
    std::string out = "m " + pixel(points.front()) + " l";
    for (std::size_t i = 1; i < points.size(); ++i) out += " " + pixel(points[i]);
    for (std::size_t i = points.size() - 1; i-- > 0;) out += " " + pixel(points[i]);
    return {out, r + added, false};
}

std::string bezier(Point c1, Point c2, Point end) { return " b " + pixel(c1) + " " + pixel(c2) + " " + pixel(end); }

// Once round the ellipse from its right-hand point, in four cubic segments.
std::string ellipse_commands(Point c, double rx, double ry) {
    const double kx = kBezierArc * rx;
    const double ky = kBezierArc * ry;
    std::string out = "m " + pixel({c.x + rx, c.y});
    out += bezier({c.x + rx, c.y + ky}, {c.x + kx, c.y + ry}, {c.x, c.y + ry});
    out += bezier({c.x - kx, c.y + ry}, {c.x - rx, c.y + ky}, {c.x - rx, c.y});
    out += bezier({c.x - rx, c.y - ky}, {c.x - kx, c.y - ry}, {c.x, c.y - ry});
    out += bezier({c.x + kx, c.y - ry}, {c.x + rx, c.y - ky}, {c.x + rx, c.y});
    return out;
}

// The radius comes from the filled shape itself, so the border is only the extra width a shadow
// asks for.
PathPiece dot(Point c, double r, double added) { return {ellipse_commands(c, r, r), added, true}; }

PathPiece ellipse(Point c, double rx, double ry, double r, double added) {
    const double kx = kBezierArc * rx;
    const double ky = kBezierArc * ry;
    std::string out = ellipse_commands(c, rx, ry);
    // Back along itself, so the border alone draws the ring.
    out += bezier({c.x + rx, c.y - ky}, {c.x + kx, c.y - ry}, {c.x, c.y - ry});
    // The same quarters as in ellipse_commands, taken in reverse order with their control points
    // swapped.
    out += bezier({c.x - kx, c.y - ry}, {c.x - rx, c.y - ky}, {c.x - rx, c.y});
    out += bezier({c.x - rx, c.y + ky}, {c.x - kx, c.y + ry}, {c.x, c.y + ry});
    out += bezier({c.x + kx, c.y + ry}, {c.x + rx, c.y + ky}, {c.x + rx, c.y});
    return {out, r + added, false};
}

// A shaft and a filled triangular head whose sides leave the tip at 0.45 radians from the shaft.
std::vector<PathPiece> arrow(Point p0, Point p1, double stroke, double added) {
    const double r = stroke / 2;
    const Point d = p1 - p0;
    const double length = std::hypot(d.x, d.y);
    // Below one pixel there is no usable direction, and a length of zero must not reach the
    // division below.
    if (length < 1) return {dot(p0, r, added)};
    const Point u = d * (1 / length);
    // Four strokes long and at least 10 pixels, but no more than half the arrow, so that a short
    // arrow keeps some shaft.
    const double head = std::min(std::max(4 * stroke, 10.0), length / 2);
    const Point base = p1 - u * (head * kCosHead);
    // The shaft stops slightly inside the head: far enough in to leave no gap, and short of the
    // tip so that its thick end does not blunt the point. With length 100 and stroke 5 the head is
    // 20, its base 18 pixels behind the tip and the shaft's end 16.2.
    const Point shaft_end = p1 - u * (head * kCosHead * 0.9);
    const Point side = Point{u.y, -u.x} * (head * kSinHead);
    const Point wing1 = base + side;
    const Point wing2 = base - side;
    const Point shaft[] = {p0, shaft_end};
    std::vector<PathPiece> pieces{polyline(shaft, r, added)};
    // A head so small that tip and wing round to the same pixel is left out.
    if (pixel(p1) != pixel(wing1))
        pieces.push_back({"m " + pixel(p1) + " l " + pixel(wing1) + " " + pixel(wing2), added, true});
    return pieces;
}

// Picks the path for the drawing's tool; tools other than arrow and circle become a line through
// the points. Needs at least one point, which draw() checks.
std::vector<PathPiece> shape(const drawings::Drawing& drawing, std::span<const Point> points, double stroke,
                             double added) {
    const double r = stroke / 2;
    const Point p0 = points.front();
    const Point p1 = points.size() > 1 ? points[1] : p0;
    if (drawing.tool == "arrow") return arrow(p0, p1, stroke, added);
    if (drawing.tool == "circle") {
        // The first two points are opposite corners of the box around the ellipse: (10,10) and
        // (50,30) give centre (30,20) and radii 20 and 10.
        return {ellipse((p0 + p1) * 0.5, std::abs(p1.x - p0.x) / 2, std::abs(p1.y - p0.y) / 2, r, added)};
    }
    const bool one_spot =
        std::all_of(points.begin(), points.end(), [&](const Point& p) { return p.x == p0.x && p.y == p0.y; });
    if (one_spot) return {dot(p0, r, added)};
    return {polyline(points, r, added)};
}

// The tokens are views into the given text, which must outlive them.
std::vector<std::string_view> split_at_spaces(std::string_view commands) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
        const std::size_t end = commands.find(' ', start);
        tokens.push_back(commands.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return tokens;
        start = end + 1;
    }
}

// Accepts a token only when all of it is a number, so the letters m, l and b give none.
std::optional<std::int64_t> whole_number(std::string_view token) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return value;
}

// The commands moved so that their least x and y (the numbers in odd and even places) become 0, and that
// least corner.
std::pair<std::string, std::pair<std::int64_t, std::int64_t>> shifted_to_corner(std::string_view commands) {
    const auto tokens = split_at_spaces(commands);
    std::optional<std::int64_t> least[2];
    std::size_t n = 0;
    for (auto token : tokens) {
        if (auto v = whole_number(token)) {
            // Only numbers advance the count, so letters do not upset the alternation of x and y.
            // "m 12 30 l 20 25" has the corner (12,25) and becomes "m 0 5 l 8 0".
            auto& m = least[n++ % 2];
            m = m ? std::min(*m, *v) : *v;
        }
    }
    const std::int64_t corner[2] = {least[0].value_or(0), least[1].value_or(0)};
    std::string out;
    n = 0;
    for (auto token : tokens) {
        if (!out.empty()) out += ' ';
        if (auto v = whole_number(token)) {
            out += std::to_string(*v - corner[n++ % 2]);
        } else {
            out += token;
        }
    }
    return {out, {corner[0], corner[1]}};
}

// At most one decimal: 2.0 becomes "2" and 3.25 becomes "3.3". The sign is written separately
// because -5 / 10 is 0 in whole numbers and would lose it.
std::string border_text(double border) {
    const std::int64_t tenths = round_away(border * 10);
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    return fmt::format("{}{}.{}", tenths < 0 ? "-" : "", std::abs(tenths) / 10, std::abs(tenths) % 10);
}

// Fades a drawing out over its last 600 ms, or over half its length if that is shorter. All times
// are milliseconds, and those in the tag count from the line's start.
std::string fade_text(const drawings::Drawing& d, double duration) {
    const std::int64_t start = std::max<std::int64_t>(d.ts, 0);
    const std::int64_t end = d.ts + d.dur;
    const std::int64_t f = std::min<std::int64_t>(d.dur / 2, 600);
    const std::int64_t visible = end - start;
    const std::int64_t at = visible - f;
    const std::int64_t export_ms = round_away(duration * 1000);
    const std::int64_t cut = std::min(export_ms, end) - start;
    // The export ends before the fade begins, or the drawing is too short to have one.
    if (d.dur < 2 || cut <= at) return "";
    if (at < 0) {
        // The fade began before the export, so it starts part-way through. With ts -900 and dur
        // 1000 the fade lasts 500 and 100 of it is left, so the alpha starts at 204 and reaches
        // 255 after 100 ms.
        const std::int64_t a0 = std::clamp<std::int64_t>(
            round_away((1 - static_cast<double>(visible) / static_cast<double>(f)) * 255), 0, 255);
        return fmt::format("\\fade(255,{},255,0,0,0,{})", a0, visible);
    }
    // \fad counts back from the line's end, and this line is cut at the export's end, so it would
    // fade too early. Fixed times keep the fade where it belongs, and the cut then falls in the
    // middle of it.
    if (end > export_ms) return fmt::format("\\fade(255,0,255,0,0,{},{})", at, visible);
    return fmt::format("\\fad(0,{})", f);
}

std::string_view colour_of(std::string_view name) {
    if (name == "red") return "303BFF";
    if (name == "yellow") return "0AD6FF";
    if (name == "green") return "58D130";
    if (name == "blue") return "FFA93F";
    // Names not listed above are drawn in white.
    return "FFFFFF";
}

// Places the shifted path back at its corner. The border takes the pass's colour, and an unfilled
// piece gets a fully transparent fill so that only its line is seen.
std::string piece_event(const PathPiece& piece, std::string_view colour, std::string_view alpha,
                        std::string_view fade) {
    const auto [commands, corner] = shifted_to_corner(piece.commands);
    const std::string fill = piece.filled ? fmt::format("\\1c&H{}&\\1a&H{}&", colour, alpha) : std::string("\\1a&HFF&");
    return fmt::format("{{\\an7\\pos({},{})\\shad0\\blur0\\bord{}\\3c&H{}&\\3a&H{}&{}{}\\p1}}{}{{\\p0}}", corner.first,
                       corner.second, border_text(piece.border), colour, alpha, fill, fade, commands);
}

// Scales with the picture, so a line looks equally thick at any size: 1080 lines give 4.32 for
// width 1, 12.96 for width 3 and 7.56 for other values. It is never thinner than 2 pixels.
double stroke_width(std::uint8_t width, std::uint32_t height) {
    const double f = width == 1 ? 0.004 : width == 3 ? 0.012 : 0.007;
    return std::max(f * height, 2.0);
}

// The drawing's lines (shadow, then colour); whether it made any.
bool draw(Events& events, const drawings::Drawing& d, std::int64_t index, std::uint32_t width, std::uint32_t height,
          double duration) {
    const double start = static_cast<double>(std::max<std::int64_t>(d.ts, 0)) / 1000;
    const double end = std::min(static_cast<double>(d.ts + d.dur) / 1000, duration);
    if (!(start < end) || d.points.empty()) return false;
    std::vector<Point> points;
    // Points are stored as fractions of the picture, so they fit any output size.
    for (const auto& [x, y] : d.points) points.push_back({x * width, y * height});
    const double stroke = stroke_width(d.width, height);
    const std::string fade = fade_text(d, duration);
    struct Pass {
        std::string_view colour;
        std::string_view alpha;
        double added;
        std::int64_t layer;
    };
    // The shadow is the same shape in half-transparent black with a border 1.5 wider. Two layers
    // per drawing, starting at 10, keep each one above the panel and above the drawings before it:
    // index 2 uses 14 and 15.
    const Pass passes[] = {{"000000", "73", 1.5, 10 + 2 * index}, {colour_of(d.color), kOpaque, 0, 11 + 2 * index}};
    for (const auto& pass : passes) {
        for (const auto& piece : shape(d, points, stroke, pass.added)) {
            events.push_dialogue_line(pass.layer, start, end, piece_event(piece, pass.colour, pass.alpha, fade));
        }
    }
    return true;
}

// PlayRes equals the output's size, so coordinates are pixels. WrapStyle 2 keeps long text on one
// line. The order of the Events fields must match what push_dialogue_line writes, and the style
// name O must match too.
std::string header(std::uint32_t width, std::uint32_t height, std::int64_t font) {
    return fmt::format(
        "[Script Info]\n"
        "; Tickreel overlay\n"
        "ScriptType: v4.00+\n"
        "PlayResX: {}\n"
        "PlayResY: {}\n"
        "ScaledBorderAndShadow: yes\n"
        "WrapStyle: 2\n"
        "\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: O,DejaVu Sans,{},&H00CCE2EC,&H00CCE2EC,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n"
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
        width, height, font);
}

std::pair<std::int64_t, std::int64_t> hp_of(const StatSample& s) { return {s.hp, s.max_hp}; }
std::pair<std::int64_t, std::int64_t> prayer_of(const StatSample& s) { return {s.prayer, s.max_prayer}; }

}  // namespace

// Shows tenths below ten minutes and whole seconds from there on, with hours only when needed:
// 3725 reads "1:02:05".
std::string timer_text(double secs) {
    // Rounded before it is split, so that the carry reaches the minutes: 59.96 becomes "1:00.0"
    // and not "0:60.0".
    const double x = static_cast<double>(round_away(std::max(secs, 0.0) * 10)) / 10;
    const std::int64_t h = saturating_i64(std::floor(x / 3600));
    const std::int64_t m = saturating_i64(std::floor(std::fmod(x, 3600) / 60));
    const double sec = std::fmod(x, 60);
    const std::string seconds =
        x < 600 ? fmt::format("{:04.1f}", sec) : fmt::format("{:02}", saturating_i64(std::floor(sec)));
    if (h > 0) return fmt::format("{}:{:02}:{}", h, m, seconds);
    return fmt::format("{}:{}", m, seconds);
}

std::optional<std::string> write_ass_overlay(const OverlaySwitches& switches, const OverlayData& data,
                                             std::uint32_t width, std::uint32_t height, double duration) {
    const Sizes sizes(height);
    Events events(duration);
    const auto windows = sample_windows(data.samples, duration);
    Panel panel(sizes, events);
    if (switches.title && data.title) panel.title(*data.title);
    // A row that is switched off gets empty lists, which timer_row skips without taking any
    // height.
    panel.timer_row(switches.timer ? timer_entries(data.clock, duration) : std::vector<TimedText>{},
                    switches.ticks ? tick_entries(data.clock, windows, data.samples) : std::vector<TimedText>{});
    if (switches.bars) {
        panel.bar_row({"HP", kHpFill, bar_entries(windows, hp_of)});
        panel.bar_row({"Prayer", kPrayerFill, bar_entries(windows, prayer_of)});
    }
    bool drawn = panel.finish();
    if (switches.drawings) {
        for (std::size_t i = 0; i < data.drawings.size(); ++i) {
            // draw() stands before the ||, since the other way round it would be skipped as soon
            // as something had been drawn.
            drawn = draw(events, data.drawings[i], static_cast<std::int64_t>(i), width, height, duration) || drawn;
        }
    }
    if (!drawn) return std::nullopt;
    return header(width, height, sizes.f24) + events.text();
}

}  // namespace tickreel::overlay
