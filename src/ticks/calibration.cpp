/*
 * Holds a run's calibration as pieces in time order, where the last piece at or before a moment
 * tells where the counter is, or that it has stopped. Lookups of regions and stops go through that
 * one rule, and the functions that add a stop or a found region insert at the place that keeps the
 * order. Tried stretches only hold back new searches. The record is read from JSON as a whole, so
 * one bad part refuses all of it; the tickbutton file holds a single region apart from the record.
 */
#include "ticks/calibration.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/sat.h"
#include "json/reader.h"

namespace tickreel::ticks {

namespace {

constexpr std::size_t kMostTriedBeforePause = 5;
constexpr std::int64_t kSearchPauseMs = 60'000;
constexpr std::size_t kMostTickbuttonBytes = 4096;

std::optional<std::int64_t> clock_time(const nlohmann::json& value) {
    // The unsigned case must come first, since the JSON library counts unsigned numbers as
    // integers too and would convert one above the signed maximum without complaint. Fractions are
    // refused, even 5.0.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

bool is_pair(const nlohmann::json& value) { return value.is_array() && value.size() == 2; }

std::optional<std::vector<Piece>> pieces_from(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Piece> out;
    for (const auto& item : value) {
        if (!is_pair(item)) return std::nullopt;
        auto time = clock_time(item[0]);
        if (!time) return std::nullopt;
        Piece piece{*time, std::nullopt};
        // Null marks a stop. A region that can't be read fails the whole list, as it would
        // otherwise pass for a stop.
        if (!item[1].is_null()) {
            piece.region = Region::from_value(item[1]);
            if (!piece.region) return std::nullopt;
        }
        out.push_back(piece);
    }
    return out;
}

std::optional<std::vector<Tried>> tried_from(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Tried> out;
    for (const auto& item : value) {
        if (!is_pair(item)) return std::nullopt;
        auto from = clock_time(item[0]);
        auto to = clock_time(item[1]);
        if (!from || !to) return std::nullopt;
        out.push_back({*from, *to});
    }
    return out;
}

std::optional<RunCal> record_from(const nlohmann::json* region, const nlohmann::json& pieces,
                                  const nlohmann::json& tried) {
    RunCal out;
    // A region that is absent and one that is null both mean none; just a present, unreadable one
    // refuses the record.
    if (region && !region->is_null()) {
        out.region = Region::from_value(*region);
        if (!out.region) return std::nullopt;
    }
    auto p = pieces_from(pieces);
    auto t = tried_from(tried);
    if (!p || !t) return std::nullopt;
    out.pieces = std::move(*p);
    out.tried = std::move(*t);
    return out;
}

// The index of the piece in effect at t; none without pieces.
std::optional<std::size_t> piece_in_effect(const std::vector<Piece>& pieces, std::int64_t t) {
    if (pieces.empty()) return std::nullopt;
    // Needs pieces ascending by time. Of several at the same time the last is in effect.
    auto after = std::upper_bound(pieces.begin(), pieces.end(), t,
                                  [](std::int64_t time, const Piece& p) { return time < p.time; });
    // A time before the first piece takes the first: with pieces at 100 and 200, the times 50 and
    // 150 give index 0, and 200 gives 1.
    if (after == pieces.begin()) return 0;
    return static_cast<std::size_t>(after - pieces.begin() - 1);
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto p = path.lexically_normal();
    const auto f = folder.lexically_normal();
    // Compares whole path elements, so /a/bc isn't inside /a/b. It works on the text alone and
    // follows no links. An empty folder would hold every path, so the caller rules that out.
    const auto end_f = std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first;
    // A folder written with a closing slash, such as /a/b/, ends in an empty element that /a/b/c
    // lacks; that still counts as inside.
    return end_f == f.end() || (std::next(end_f) == f.end() && end_f->empty());
}

}  // namespace

std::optional<RunCal> RunCal::from_value(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 3) return std::nullopt;
        return record_from(&value[0], value[1], value[2]);
    }
    if (!value.is_object() || !value.contains("pieces") || !value.contains("tried")) return std::nullopt;
    auto region = value.find("region");
    return record_from(region == value.end() ? nullptr : &*region, value["pieces"], value["tried"]);
}

nlohmann::json RunCal::to_value() const {
    nlohmann::json pieces_value = nlohmann::json::array();
    for (const auto& p : pieces) pieces_value.push_back({p.time, Region::to_value(p.region)});
    nlohmann::json tried_value = nlohmann::json::array();
    for (const auto& t : tried) tried_value.push_back({t.from, t.to});
    return {{"region", Region::to_value(region)}, {"pieces", pieces_value}, {"tried", tried_value}};
}

std::optional<Region> RunCal::region_at(std::int64_t t) const {
    auto i = piece_in_effect(pieces, t);
    // None has two meanings here: there are no pieces, or the one in effect is a stop.
    return i ? pieces[*i].region : std::nullopt;
}

std::optional<Region> RunCal::calibration_region(std::int64_t start, std::int64_t middle) const {
    // A window can start after a stop and reach into a new piece: with a stop at 100 and a region
    // from 200, a start of 150 finds none but a middle of 250 does.
    auto found = region_at(start);
    return found ? found : region_at(middle);
}

bool RunCal::may_search(std::int64_t middle) const {
    if (std::any_of(tried.begin(), tried.end(), [&](const Tried& t) { return t.from <= middle && middle <= t.to; })) {
        return false;
    }
    if (tried.size() < kMostTriedBeforePause) return true;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    for (const auto& t : tried) latest = std::max(latest, t.to);
    // Measured from the latest end, whatever the order of addition. With five stretches, the last
    // ending at 100000, a middle of 159999 is refused and 160000 allowed; middles before that end
    // are refused as well.
    return middle >= sat_add(latest, kSearchPauseMs);
}

std::optional<std::int64_t> RunCal::stop_within(std::int64_t from, std::int64_t to) const {
    auto i = piece_in_effect(pieces, from);
    if (!i) return std::nullopt;
    // With a region from 100 and a stop at 300, the window 150 to 400 gives 300, 350 to 400 gives
    // 350, and 150 to 250 gives none.
    if (!pieces[*i].region) return from;
    for (const auto& p : pieces) {
        if (!p.region && from <= p.time && p.time <= to) return p.time;
    }
    return std::nullopt;
}

void RunCal::add_stop(std::int64_t time) {
    // Does nothing without pieces or where the counter has already stopped, so repeated calls
    // don't pile up stops.
    if (!region_at(time)) return;
    // Goes after a piece of the same time, so that the stop is the one in effect from then on.
    auto after =
        std::upper_bound(pieces.begin(), pieces.end(), time, [](std::int64_t t, const Piece& p) { return t < p.time; });
    pieces.insert(after, Piece{time, std::nullopt});
}

void RunCal::add_tried(std::int64_t from, std::int64_t to) { tried.push_back({from, to}); }

void replace_span(RunCal& record, std::int64_t from, std::int64_t to, Region region) {
    // Stops inside the stretch go too. Pieces at 100, 200 and 300, replaced over 150 to 250,
    // become 100, 150 and 300, and the new region stays in effect until 300.
    std::erase_if(record.pieces, [&](const Piece& p) { return from <= p.time && p.time <= to; });
    auto at = std::lower_bound(record.pieces.begin(), record.pieces.end(), from,
                               [](const Piece& p, std::int64_t t) { return p.time < t; });
    record.pieces.insert(at, Piece{from, region});
    record.region = region;
}

std::string run_key(const std::string& run) { return "run:" + run; }

std::optional<std::filesystem::path> tickbutton_path(const std::filesystem::path& buffer_dir,
                                                     const std::filesystem::path& kept_dir,
                                                     const TickSegment& segment) {
    std::error_code ec;
    const auto run_dir = buffer_dir / segment.run;
    // An empty run name would lead to the buffer folder itself, which is a directory, so it is
    // ruled out first. A failed look at the disk counts as no folder and falls through to the
    // saved replays.
    if (!segment.run.empty() && std::filesystem::is_directory(run_dir, ec)) return run_dir / "tickbutton.json";
    const auto folder = segment.path.parent_path();
    if (!kept_dir.empty() && !folder.empty() && inside(folder, kept_dir)) {
        return folder / fmt::format("{}_{}", segment.run, "tickbutton.json");
    }
    return std::nullopt;
}

std::optional<Region> read_tickbutton(const std::filesystem::path& path) {
    auto text = fsutil::read_file(path, kMostTickbuttonBytes);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    auto region = Region::from_value(*value);
    if (!region || region->w == 0 || region->h == 0) return std::nullopt;
    return region;
}

void write_tickbutton(const std::filesystem::path& path, const Region& region) {
    // The stream doesn't throw by default, so when the file can't be opened the write below has no
    // effect. The folder isn't created here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fmt::format(R"({{"x":{},"y":{},"w":{},"h":{}}})", region.x, region.y, region.w, region.h);
}

}  // namespace tickreel::ticks
