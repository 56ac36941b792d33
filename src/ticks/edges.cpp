/*
 * Answers a request for tick edges one run at a time, each through a RunWork that appends to the
 * shared FoundEdges. An attempt gets the counter's region from the cache, a file or a search,
 * measures the segments that lack results, and collects edges up to the first stop of the counter;
 * a second attempt takes what is left. The cache carries knowledge between calls, and results_ is
 * a copy of it for one region. Searching and measuring need the permit, and what the cache holds
 * is read again once it is taken, because it may have changed during the wait.
 */
#include "ticks/edges.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/sat.h"
#include "state/core/log.h"
#include "ticks/measure.h"
#include "ticks/search.h"

namespace tickreel::ticks {

namespace {

constexpr double kSearchSecs = 8.0;
constexpr double kLeastSearchSecs = 4.0;
constexpr std::int64_t kLeadInGapMs = 500;

// The error_code form makes an unreadable path count as no file instead of throwing.
bool regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The negated test also catches NaN. Converting that or a value beyond 64 bits to an integer is
// undefined, so both become the largest number; 1.5 s becomes 1500.
std::int64_t secs_to_ms(double secs) {
    const double ms = secs * 1000.0;
    if (!(ms < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

std::int64_t end_ms(const TickSegment& s) { return sat_add(s.ms, secs_to_ms(s.dur)); }

// One run's share of a call: its segments, window and what the attempts found.
class RunWork {
public:
    // Needs at least one segment with overlaps set, or first and last stay null. find_tick_edges
    // ensures it by making a RunWork only for runs that runs_to_do listed.
    RunWork(const Finder& finder, PermitSlot& slot, std::vector<TickSegment> segments, double from, double to,
            double mid, FoundEdges& out)
        : finder_(finder), slot_(slot), segs_(std::move(segments)), mid_(mid), out_(out), key_(run_key(segs_[0].run)) {
        const TickSegment* first = nullptr;
        const TickSegment* last = nullptr;
        for (const auto& s : segs_) {
            if (!s.overlaps) continue;
            if (!first) first = &s;
            last = &s;
        }
        // The window is narrowed to the stretch between the first and last overlapping segments,
        // so the spans reported later don't reach beyond this run's footage.
        ws_ = std::max(from, first->start);
        we_ = std::min(to, last->start + last->dur);
        last_overlapping_ = static_cast<std::size_t>(last - segs_.data());
        overlapping_end_ = last->start + last->dur;
        if (std::isnan(ws_)) ws_ = from;
        if (std::isnan(we_)) we_ = to;
    }

    void run() {
        if (!(ws_ < we_)) return;
        // For a window of 0 to 20 s with a stop at 12 s, the first attempt reports 0 to 12 and the
        // second looks for a region from 12 on. If that one also ends at a stop, the remainder
        // isn't tried again.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            auto region = calibrate();
            if (!region) break;
            measure(*region);
            // cut has to be called first, since it moves ws_, which the next test reads.
            if (!cut(*region) || !(ws_ < we_) || attempt == 2) break;
        }
        // Whatever no attempt measured is still reported, marked as not calibrated.
        if (ws_ < we_) out_.edges.spans.push_back({ws_, we_, false});
    }

private:
    // Timeline seconds to wall-clock milliseconds. In a segment that starts at 10 s with ms 50000,
    // 12.5 s becomes 52500. A time in a gap gets the start of the next segment, as the offset is
    // held between 0 and the duration.
    std::int64_t to_clock(double t) const {
        const TickSegment& s = segment_holding(t);
        return sat_add(s.ms, secs_to_ms(std::min(s.dur, std::max(0.0, t - s.start))));
    }

    // The way back from to_clock: the first segment ending after m is used. A clock time between
    // segments lands on the next one's start, and one after them all on the last one's end.
    double to_timeline(std::int64_t m) const {
        const TickSegment* s = &segs_.back();
        for (const auto& seg : segs_) {
            if (end_ms(seg) > m) {
                s = &seg;
                break;
            }
        }
        return std::min(s->dur, std::max(0.0, static_cast<double>(sat_sub(m, s->ms)) / 1000.0)) + s->start;
    }

    // A time on the border of two segments belongs to the later one; past the end the last segment
    // answers.
    std::size_t index_holding(double t) const {
        for (std::size_t i = 0; i < segs_.size(); ++i) {
            if (segs_[i].start + segs_[i].dur > t) return i;
        }
        return segs_.size() - 1;
    }
    const TickSegment& segment_holding(double t) const { return segs_[index_holding(t)]; }

    std::optional<RunCal> record() const { return finder_.ticks.cache.cached_run_cal(key_); }

    // Step one of an attempt: the region remembered for the window, or one found by a search.
    std::optional<Region> calibrate() {
        const double wmid = (ws_ + we_) * 0.5;
        // The file is asked only when the run has no record at all. Once there is one, it alone
        // decides whether a region applies here and whether a search may run.
        if (auto rec = record()) {
            if (auto region = rec->calibration_region(to_clock(ws_), to_clock(wmid))) return region;
            if (!rec->may_search(to_clock(wmid))) return std::nullopt;
        } else if (auto region = region_from_file()) {
            return region;
        }
        return search(wmid);
    }

    std::optional<Region> region_from_file() {
        auto path = tickbutton_path(finder_.buffer_dir, finder_.kept_dir, segs_[0]);
        auto region = path ? read_tickbutton(*path) : std::nullopt;
        if (!region) return std::nullopt;
        // The file gives a region but not the stretch it was found on, so no segment's clock times
        // can be used for the span.
        constexpr auto kEarliest = std::numeric_limits<std::int64_t>::min();
        finder_.ticks.cache.update_run_cal(key_, [&](RunCal& r) { replace_span(r, kEarliest, kEarliest, *region); });
        return region;
    }

    std::optional<Region> search(double wmid) {
        if (!slot_.take(finder_.settings.deadline, finder_.settings.stop)) return std::nullopt;
        // Another call may have finished the same search while this one waited for the permit, so
        // the record is asked again before FFmpeg is started.
        if (auto rec = record()) {
            if (auto region = rec->calibration_region(to_clock(ws_), to_clock(wmid))) return region;
            if (!rec->may_search(to_clock(wmid))) return std::nullopt;
        }
        const auto [lo, hi, total] = search_footage(wmid);
        const std::int64_t a = segs_[lo].ms;
        const std::int64_t b = end_ms(segs_[hi]);
        const auto& run = segs_[0].run;
        // Too little footage is noted as tried without a search, and searched stays false.
        if (total < kLeastSearchSecs) return no_counter(a, b);
        out_.searched = true;
        auto found = find_tick_counter(finder_.settings, std::span(segs_).subspan(lo, hi - lo + 1));
        // A failed or stopped search is not recorded as tried, unlike one that ran and found
        // nothing.
        if (!found) {
            if (finder_.settings.stop.stop_requested()) return std::nullopt;
            state::write_log_line(
                fmt::format("Couldn't look for the tick counter in run {}: {}", run, error_text(found.error())));
            return std::nullopt;
        }
        if (!*found) return no_counter(a, b);
        const Region region = **found;
        state::write_log_line(fmt::format("Found the Report Button's tick counter in run {} ({}x{} at {},{})", run,
                                          region.w, region.h, region.x, region.y));
        // The region is remembered for the footage searched, from a to b, and not for the whole
        // run.
        finder_.ticks.cache.update_run_cal(key_, [&](RunCal& r) { replace_span(r, a, b, region); });
        // Written so that region_from_file can find it when the cache has no record of the run.
        if (auto path = tickbutton_path(finder_.buffer_dir, finder_.kept_dir, segs_[0]))
            write_tickbutton(*path, region);
        return region;
    }

    // Returns none in every case, so that search can note the stretch as tried and leave in one
    // statement.
    std::optional<Region> no_counter(std::int64_t a, std::int64_t b) {
        state::write_log_line(
            fmt::format("No tick counter in run {} (the Report Button set to Game Ticks gives frame-exact tick steps)",
                        segs_[0].run));
        finder_.ticks.cache.update_run_cal(key_, [&](RunCal& r) { r.add_tried(a, b); });
        return std::nullopt;
    }

    // Both indices are inclusive; total is the seconds of footage from lo to hi.
    struct Footage {
        std::size_t lo, hi;
        double total;
    };
    // The segment holding the middle, then the ones after and before it in turn, up to 8 s.
    Footage search_footage(double wmid) const {
        std::size_t lo = index_holding(wmid);
        std::size_t hi = lo;
        double total = segs_[lo].dur;
        // With segments of 3 s and the middle in number 5, number 6 brings the total to 6 s and
        // number 4 to 9 s, which ends the loop with lo 4 and hi 6.
        while (total < kSearchSecs) {
            const std::size_t before = hi - lo;
            if (hi + 1 < segs_.size()) total += segs_[++hi].dur;
            if (total < kSearchSecs && lo > 0) total += segs_[--lo].dur;
            // Neither side could grow, so the whole run is taken; without this a run shorter than
            // 8 s would loop forever.
            if (hi - lo == before) break;
        }
        return {lo, hi, total};
    }

    // The segment before can lead in when its end and this one's start are less than 500 ms apart,
    // whether they overlap or leave a gap. An end at 12000 and a start at 12300 will do, a start
    // at 12600 won't.
    bool lead_in_available(std::size_t i) const {
        if (i == 0) return false;
        const std::int64_t gap = sat_sub(end_ms(segs_[i - 1]), segs_[i].ms);
        return gap > -kLeadInGapMs && gap < kLeadInGapMs && regular_file(segs_[i - 1].path);
    }

    // A stored result is replaced only if its "first" isn't true and a lead-in is there now.
    // Asking for the lead-in keeps a segment that has none from being measured again on each call.
    bool needs_measuring(std::size_t i, const Region& region) const {
        const auto& s = segs_[i];
        if (!s.overlaps || !regular_file(s.path)) return false;
        auto entry = results_.find(result_key(s, region));
        if (entry == results_.end()) return true;
        const auto first = entry->second.find("first");
        const bool seen_from_before = first != entry->second.end() && first->is_boolean() && first->get<bool>();
        return lead_in_available(i) && !seen_from_before;
    }

    // How far past the window a pass reads: the finder's read-ahead, or its walking one when the first
    // segment to measure goes on from one measured before.
    double ahead_end(std::size_t first_wanted, const Region& region) const {
        const bool walking = first_wanted > 0 && results_.contains(result_key(segs_[first_wanted - 1], region));
        // The larger of the two, so walking never reads less far than a single request.
        const double ahead =
            walking ? std::max(finder_.read_ahead_secs, finder_.walking_read_ahead_secs) : finder_.read_ahead_secs;
        return overlapping_end_ + ahead;
    }

    // Here a stored result of whatever kind is enough, while the window's own segments may be
    // measured again for the sake of a lead-in.
    bool worth_reading_ahead(std::size_t i, const Region& region, double ahead_end) const {
        return i > last_overlapping_ && segs_[i].start < ahead_end && regular_file(segs_[i].path) &&
               !results_.contains(result_key(segs_[i], region));
    }

    // Result keys depend on the region, so the copy is taken anew for each region and again after
    // a wait for the permit.
    void take_snapshot(const Region& region) {
        std::vector<std::string> keys;
        for (const auto& s : segs_) keys.push_back(result_key(s, region));
        results_ = finder_.ticks.cache.copy_of(keys);
    }

    // Which segments the passes cover: those of the window that need it and, when there are any, the
    // ones read ahead that were never measured.
    std::vector<bool> to_measure(const Region& region) const {
        std::vector<bool> wanted(segs_.size(), false);
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < segs_.size(); ++i) {
            wanted[i] = needs_measuring(i, region);
            if (wanted[i] && !first) first = i;
        }
        // An empty vector means nothing to do. Reading ahead never starts a pass by itself; it
        // only lengthens one the window needs.
        if (!first) return {};
        const double end = ahead_end(*first, region);
        for (std::size_t i = 0; i < segs_.size(); ++i) wanted[i] = wanted[i] || worth_reading_ahead(i, region, end);
        return wanted;
    }

    void measure(const Region& region) {
        take_snapshot(region);
        // This first look needs no permit, so a window that is already measured doesn't wait
        // behind another call's FFmpeg.
        if (to_measure(region).empty()) return;
        if (!slot_.take(finder_.settings.deadline, finder_.settings.stop)) return;
        take_snapshot(region);
        const auto wanted = to_measure(region);
        // Neighbouring segments share one pass. Flags 0, 1, 1, 0, 1 give the groups 1 to 2 and 4
        // alone.
        std::size_t i = 0;
        while (i < wanted.size()) {
            if (!wanted[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < wanted.size() && wanted[end]) ++end;
            measure_group(i, end, region);
            i = end;
        }
    }

    void measure_group(std::size_t begin, std::size_t end, const Region& region) {
        const TickSegment* lead_in = lead_in_available(begin) ? &segs_[begin - 1] : nullptr;
        const auto& run = segs_[0].run;
        auto measured = measure_tick_edges(finder_.settings, finder_.ticks.cache, lead_in,
                                           std::span(segs_).subspan(begin, end - begin), region, results_);
        if (!measured) {
            if (finder_.settings.stop.stop_requested()) return;
            state::write_log_line(
                fmt::format("Couldn't find tick edges in run {}: {}", run, error_text(measured.error())));
        } else if (*measured) {
            state::write_log_line(
                fmt::format("The tick counter stopped changing in run {}; it's looked for again", run));
            // cut reads the record after measuring, so a stop noted here can already end this
            // attempt's span.
            finder_.ticks.cache.update_run_cal(key_, [&](RunCal& r) { r.add_stop(**measured); });
        }
    }

    // Stored edges count from their segment's start: 1.2 in a segment starting at 30 s becomes
    // 31.2. Entries without the expected shape are skipped, and edges outside the window are still
    // included, for cut to filter.
    std::vector<double> gathered(const Region& region) const {
        std::vector<double> out;
        for (const auto& s : segs_) {
            if (!s.overlaps) continue;
            auto entry = results_.find(result_key(s, region));
            if (entry == results_.end() || !entry->second.is_object()) continue;
            auto edges = entry->second.find("edges");
            if (edges == entry->second.end() || !edges->is_array()) continue;
            for (const auto& e : *edges) {
                if (e.is_number()) out.push_back(e.get<double>() + s.start);
            }
        }
        return out;
    }

    // Adds the measured part of the window; true when it ended at a stop of the counter.
    bool cut(const Region& region) {
        std::optional<std::int64_t> stop;
        if (auto rec = record()) stop = rec->stop_within(to_clock(ws_), to_clock(we_));
        // Held inside the window, because the conversion from clock time can land outside it.
        const double at = stop ? std::min(we_, std::max(ws_, to_timeline(*stop))) : we_;
        if (at > ws_) {
            for (double e : gathered(region)) {
                // Both ends count, so an edge exactly at a stop can be added by two attempts;
                // finish removes the repeat.
                if (ws_ <= e && e <= at) out_.edges.edges.push_back(e);
            }
            if (ws_ <= mid_ && mid_ <= at) out_.edges.region = region;
            out_.edges.spans.push_back({ws_, at, true});
            // The next attempt, or the uncalibrated remainder, begins where this span ended.
            ws_ = at;
        }
        return stop.has_value();
    }

    const Finder& finder_;
    PermitSlot& slot_;
    std::vector<TickSegment> segs_;
    double mid_;
    FoundEdges& out_;
    // Has to be declared after segs_, because its initialiser reads segs_[0].
    std::string key_;
    // The part of the window still to do; cut moves its start forward.
    double ws_ = 0;
    double we_ = 0;
    std::size_t last_overlapping_ = 0;
    // The end of the footage itself, not cut to the window as we_ is; reading ahead counts from
    // here.
    double overlapping_end_ = 0;
    std::map<std::string, nlohmann::json> results_;
};

std::vector<TickSegment> usable_segments(const Finder& finder, std::span<const TickSegment> segments) {
    std::vector<TickSegment> out;
    for (const auto& s : segments) {
        if (!regular_file(s.path)) continue;
        if (finder.is_entry_folder && finder.is_entry_folder(s.path)) continue;
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> runs_to_do(const std::vector<TickSegment>& usable) {
    std::vector<std::string> runs;
    for (const auto& s : usable) {
        // Only the last name is compared, so a run is listed once as long as its overlapping
        // segments follow one another.
        if (s.overlaps && (runs.empty() || runs.back() != s.run)) runs.push_back(s.run);
    }
    return runs;
}

// The negated test drops NaN along with edges outside the range. Sorting has to come before
// unique, which only removes equal neighbours.
void finish(std::vector<double>& edges, double from, double to) {
    std::erase_if(edges, [&](double e) { return !(e >= from && e <= to); });
    std::sort(edges.begin(), edges.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

}  // namespace

FoundEdges find_tick_edges(const Finder& finder, std::span<const TickSegment> segments, PermitSlot& slot, double from,
                           double to) {
    const auto usable = usable_segments(finder, segments);
    // The middle of the whole request, not of a run, so the region reported comes from a run whose
    // measured part covers it.
    const double mid = (from + to) * 0.5;
    FoundEdges out;
    for (const auto& run : runs_to_do(usable)) {
        std::vector<TickSegment> run_segments;
        for (const auto& s : usable) {
            if (s.run == run) run_segments.push_back(s);
        }
        RunWork(finder, slot, std::move(run_segments), from, to, mid, out).run();
    }
    finish(out.edges.edges, from, to);
    return out;
}

}  // namespace tickreel::ticks
