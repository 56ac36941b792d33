/*
 * storage_round starts a pass, and upkeep first gathers what must stay, the drive's free space
 * and, for the smart buffer, a plan made from journal events. Inside cell.with, trim puts the
 * deletable segments in order and hands them one by one to TrimPass::consider until the limits and
 * the drive's need are met. forget_deleted then rewrites the index, and remove_orphan_runs clears
 * leftover folders. The order list and the deleted flags hold positions in index.segments, so that
 * list must not change before forget_deleted. The oldest remaining start goes on to footage_gone.
 */
#include "buffer/upkeep.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/sat.h"
#include "buffer/buffer.h"
#include "buffer/segment_names.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/storage/event_line.h"
#include "state/folders/folders.h"
#include "state/core/log.h"
#include "state/storage/marks.h"
#include "state/folders/drive.h"

namespace tickreel::buffer {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
// Freed on top of the shortfall, so the drive ends up above its low threshold instead of right at
// it.
constexpr std::uint64_t kDiskMarginBytes = 512ull << 20;
constexpr double kHoldMultiplier = 3.0;
constexpr std::int64_t kLookBackBuffers = 4;
constexpr double kNewestKeptCapSecs = 600.0;
constexpr std::int64_t kCombatLoggerActiveMs = 600'000;
constexpr std::int64_t kLinkedCacheLifeMs = 300'000;
constexpr std::int64_t kCantTrimSpacingMs = 600'000;
// Three hours; a longer reported fight is taken as unusable and gives no span.
constexpr std::int64_t kMaxBossFightMs = 10'800'000;

TrimLogGate program_gate;

struct SpanRule {
    std::string_view type;
    std::int64_t before_ms;
    std::int64_t after_ms;
};

// Times are milliseconds before the anchor and after the event: an "attack" at 100,000 covers
// 70,000 to 115,000. span_rule_types feeds these same types to the journal read, so a new row is
// picked up there too.
constexpr std::array kSpanRules{
    SpanRule{"attack", 30'000, 15'000},       SpanRule{"npc_attack", 30'000, 15'000},
    SpanRule{"damage_taken", 30'000, 15'000}, SpanRule{"npc_kill", 30'000, 15'000},
    SpanRule{"boss_kc", 30'000, 15'000},      SpanRule{"player_death", 90'000, 15'000},
    SpanRule{"bookmark", 60'000, 10'000},
};

// The pointer leads into the constant table and stays valid for the whole program; null means the
// event has no text type or no rule.
const SpanRule* rule_for(const nlohmann::json& event) {
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return nullptr;
    const auto& name = type->get_ref<const std::string&>();
    auto rule = std::find_if(kSpanRules.begin(), kSpanRules.end(), [&](const SpanRule& r) { return r.type == name; });
    return rule == kSpanRules.end() ? nullptr : &*rule;
}

// The moment the span's look-back counts from: the fight's start for kills, else the event itself.
std::optional<std::int64_t> span_anchor(const nlohmann::json& event, std::string_view type, std::int64_t ts) {
    if (type == "npc_kill") {
        auto f = event.find("fightStartTs");
        if (f == event.end() || !f->is_number_integer()) return ts;
        // Checked while still unsigned, because a value above the signed maximum would turn
        // negative in the read below. A start later than the kill itself is ignored in favour of
        // the kill's own time.
        if (f->is_number_unsigned() && f->get<std::uint64_t>() > static_cast<std::uint64_t>(ts)) return ts;
        const std::int64_t start = f->get<std::int64_t>();
        return start > 0 && start <= ts ? start : ts;
    }
    if (type == "boss_kc") {
        auto d = event.find("duration");
        // Unlike "npc_kill", which falls back to the event time, a "boss_kc" without a usable
        // duration gets no span at all.
        if (d == event.end() || !d->is_number()) return std::nullopt;
        const std::int64_t ms = duration_ms(d->get<double>());
        if (ms <= 0 || ms > kMaxBossFightMs) return std::nullopt;
        // A 90-second fight ending at 1,000,000 is anchored at 910,000, and its rule then gives
        // the span 880,000 to 1,015,000.
        return sat_sub(ts, ms);
    }
    return ts;
}

ActivitySpan span_around(const SpanRule& rule, std::int64_t anchor, std::int64_t ts) {
    // Saturating arithmetic pins extreme timestamps to the ends of the range instead of
    // overflowing.
    return ActivitySpan{sat_sub(anchor, rule.before_ms), sat_add(ts, rule.after_ms)};
}

std::optional<ActivitySpan> span_of_value(const nlohmann::json& event) {
    if (!event.is_object()) return std::nullopt;
    const std::int64_t ts = storage::event_ts(event);
    if (ts <= 0) return std::nullopt;
    const SpanRule* rule = rule_for(event);
    if (!rule) return std::nullopt;
    auto anchor = span_anchor(event, rule->type, ts);
    if (!anchor) return std::nullopt;
    return span_around(*rule, *anchor, ts);
}

std::vector<std::string_view> span_rule_types() {
    std::vector<std::string_view> types;
    for (const auto& rule : kSpanRules) types.push_back(rule.type);
    return types;
}

// The result is ascending and free of overlaps, which overlaps_activity needs for its binary
// search.
std::vector<ActivitySpan> merge_spans(std::vector<ActivitySpan> spans) {
    std::sort(spans.begin(), spans.end(), [](const ActivitySpan& a, const ActivitySpan& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    std::vector<ActivitySpan> merged;
    for (const auto& span : spans) {
        // Spans that merely touch are joined as well: 0 to 10 and 10 to 20 become 0 to 20. The
        // maximum below matters when a later span lies wholly inside the previous one.
        if (!merged.empty() && span.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

bool is_combat_logger_event(const storage::JournalEvent& event) {
    // The member is compared as raw JSON text, hence the quotes inside the literal.
    return storage::member_text(event.line, "source") == "\"combatlogger\"";
}

// What the smart buffer learns from the event log: which footage holds something worth keeping.
struct SmartPlan {
    std::vector<ActivitySpan> merged;
    bool quiet = true;  // the Rivira Voveze has said nothing for 10 minutes
    // The minimum stands for no known activity. With `quiet` set and no spans, every segment then
    // ends after it and smart_order falls back to plain age order.
    std::int64_t last_activity_end = std::numeric_limits<std::int64_t>::min();
    std::int64_t look_back_start = 0;
    double newest_kept_secs = 0.0;
};

SmartPlan plan_smart_buffer(const storage::EventJournal* journal, const state::Config& settings, std::int64_t now) {
    SmartPlan plan;
    const std::int64_t buffer_ms = sat_mul<std::int64_t>(settings.buffer_minutes, 60'000);
    plan.look_back_start = sat_sub(now, sat_mul(kLookBackBuffers, buffer_ms));
    // Half the buffer length, at most 600 seconds: a 10-minute buffer keeps its newest 300 seconds
    // for last, a 30-minute one 600 rather than 900.
    plan.newest_kept_secs = std::min(0.5 * settings.buffer_minutes * 60.0, kNewestKeptCapSecs);
    const std::int64_t active_since = sat_sub(now, kCombatLoggerActiveMs);
    std::vector<ActivitySpan> spans;
    if (journal) {
        // The whole journal is read, not just the look-back time, since last_activity_end may lie
        // well before look_back_start.
        journal->read(storage::TimeRange::all(), span_rule_types(), [&](const storage::JournalEvent& event) {
            if (auto span = activity_span(event)) spans.push_back(*span);
        });
        journal->read(storage::TimeRange::since(active_since), {}, [&](const storage::JournalEvent& event) {
            if (is_combat_logger_event(event)) plan.quiet = false;
        });
    }
    plan.merged = merge_spans(std::move(spans));
    if (plan.quiet && !plan.merged.empty()) plan.last_activity_end = plan.merged.back().end;
    return plan;
}

std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::int64_t b) { return a ? std::min(*a, b) : b; }

std::filesystem::path parent_folder(const std::filesystem::path& folder) {
    auto normal = folder.lexically_normal();
    // A path ending in a separator has an empty file name, so one step up merely drops the
    // separator; without it "a/b/" would give "a/b" as its own parent.
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal.parent_path();
}

// No segment ending at or after this time may go: a save, an export, a clip or an encounter needs it.
std::optional<std::int64_t> keep_from(state::AppState& app, const state::Config& settings, std::int64_t now,
                                      const UpkeepSources& sources) {
    // Starts empty and can only move earlier, so the neediest source decides; staying empty means
    // nothing is held back.
    std::optional<std::int64_t> from;
    if (sources.pending_save_starts)
        for (std::int64_t start : sources.pending_save_starts()) from = earliest(from, start);
    if (sources.exporting) {
        auto source = sources.exporting->source();
        // An export reading a run outside the current buffer folder doesn't hold back footage
        // here.
        if (source && folders::same_path(parent_folder(source->folder), folders::read_folder(app.buffer_dir)))
            from = earliest(from, source->start_ms);
    }
    if (sources.pending_clip_starts)
        for (std::int64_t start : sources.pending_clip_starts()) from = earliest(from, start);
    if (sources.encounters) {
        auto protection =
            sources.encounters->protected_from(settings.encounter_max_minutes, settings.protect_encounters, now);
        if (protection.keep) from = earliest(from, protection.from);
    }
    return from;
}

std::uint64_t disk_need(const std::optional<platform::DiskSpace>& space) {
    // When the free space can't be read, nothing is deleted on the drive's account; the length and
    // size limits still apply.
    if (!space) return 0;
    const std::uint64_t low = folders::low_threshold(space->total);
    // With a threshold of 10 GiB and 9 GiB free, the need is 1.5 GiB.
    return space->free < low ? sat_add(low - space->free, kDiskMarginBytes) : 0;
}

std::uint64_t size_limit_bytes(double max_gb, double multiplier) {
    const double bytes = max_gb * static_cast<double>(kGiB) * multiplier;
    // Written as a negation so that NaN ends here too, along with zero and negative limits.
    // Together with the upper check it keeps the cast within range, as converting an out-of-range
    // double is undefined.
    if (!(bytes > 0)) return 0;
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

struct Limits {
    double secs = 0;
    bool by_size = false;
    std::uint64_t bytes = 0;
    std::uint64_t need = 0;  // bytes the drive wants freed
};

// Running totals of a pass: `secs` and `bytes` are what remains in the buffer, `freed` what the
// drive got back, and `disk_only_secs` the footage given up while the buffer was within its own
// limits.
struct Tally {
    double secs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t freed = 0;
    double disk_only_secs = 0;
};

bool over_limits(const Limits& limits, const Tally& left) {
    // Being exactly at a limit is not over it, and the byte limit counts only when by_size is set.
    return left.secs > limits.secs || (limits.by_size && left.bytes > limits.bytes);
}

std::int64_t end_ms(const BufferIndex& index, const Segment& s) {
    return sat_add(index.segment_start_ms(s), duration_ms(s.dur));
}

// Every segment but the newest, oldest first, that no keep-from time holds back.
std::vector<std::size_t> candidates(const BufferIndex& index, std::optional<std::int64_t> keep) {
    std::vector<std::size_t> out;
    // Adding to `i` rather than subtracting from the size keeps the loop from wrapping around on
    // an empty index.
    for (std::size_t i = 0; i + 1 < index.segments.size(); ++i)
        if (!keep || end_ms(index, index.segments[i]) < *keep) out.push_back(i);
    return out;
}

// First index of the newest segments whose durations together reach `secs`.
std::size_t newest_tail_start(const BufferIndex& index, double secs) {
    const std::size_t n = index.segments.size();
    // Nothing is reserved, so the tail starts past the last segment.
    if (!(secs > 0)) return n;
    double sum = 0;
    // Walks backwards: with durations 4, 4, 4 and 6 wanted, the sum reaches 8 at index 1 and the
    // tail starts there. When all footage together is too short, the tail is everything.
    for (std::size_t i = n; i-- > 0;) {
        sum += index.segments[i].dur;
        if (sum >= secs) return i;
    }
    return 0;
}

bool overlaps_activity(const std::vector<ActivitySpan>& merged, std::int64_t start, std::int64_t end) {
    auto first =
        std::partition_point(merged.begin(), merged.end(), [&](const ActivitySpan& s) { return s.end <= start; });
    return first != merged.end() && first->start < end;
}

// The smart buffer gives up footage with nothing going on first, in age order within each list.
std::vector<std::size_t> smart_order(const BufferIndex& index, const std::vector<std::size_t>& order,
                                     const SmartPlan& plan) {
    const std::size_t tail = newest_tail_start(index, plan.newest_kept_secs);
    std::vector<std::size_t> early, late;
    for (std::size_t i : order) {
        const Segment& s = index.segments[i];
        const std::int64_t start = index.segment_start_ms(s);
        const std::int64_t end = sat_add(start, duration_ms(s.dur));
        // Held for last are the newest tail, footage with activity inside the look-back time and,
        // when quiet, whatever ends after the last activity. Activity older than the look-back
        // time gives no protection.
        const bool is_late = i >= tail ||
                             (start >= plan.look_back_start && overlaps_activity(plan.merged, start, end)) ||
                             (plan.quiet && end > plan.last_activity_end);
        (is_late ? late : early).push_back(i);
    }
    early.insert(early.end(), late.begin(), late.end());
    return early;
}

// A segment also held by a saved replay frees nothing when deleted.
bool is_linked(BufferIndex& index, const Segment& s, const std::filesystem::path& path) {
    const SegmentKey key = key_of(s);
    // Only positive answers are cached, so a segment not linked yet is checked again and a replay
    // saved meanwhile is noticed.
    if (index.linked_keys.contains(key)) return true;
    std::error_code ec;
    const auto links = std::filesystem::hard_link_count(path, ec);
    // An unreadable link count is treated as not linked, which lets the segment be deleted
    // normally.
    if (ec || links < 2) return false;
    index.linked_keys.insert(key);
    return true;
}

void log_cant_trim(TrimLogGate& gate, const std::filesystem::path& path, const std::error_code& ec, std::int64_t now) {
    const std::int64_t last = gate.last_written.load();
    if (last != std::numeric_limits<std::int64_t>::min() && sat_sub(now, last) < kCantTrimSpacingMs) return;
    gate.last_written.store(now);
    state::write_log_line(fmt::format("Can't trim {} (tried again later): {}", path.string(), ec.message()));
}

struct TrimPass {
    BufferIndex& index;
    Limits limits;
    TrimLogGate& gate;
    std::int64_t now;
    Tally left;
    std::vector<bool> deleted;
    bool failure_seen = false;

    bool wants_more() const { return over_limits(limits, left) || left.freed < limits.need; }

    void consider(std::size_t i) {
        const Segment& s = index.segments[i];
        const auto path = segment_path(index.dir, s);
        // Taken before the totals change, as it also decides below whether the deletion counts as
        // done for the drive alone.
        const bool over = over_limits(limits, left);
        // The file system is asked about links only when the drive needs space; otherwise the
        // answer wouldn't change which segments go.
        const bool linked = limits.need > 0 && is_linked(index, s, path);
        // Deleting a linked segment can shorten the buffer but not help the drive, so it stays
        // unless a buffer limit calls for it.
        if (linked && !over) return;
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // A file that is already gone counts as deleted, so that its index entry goes too.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            if (!failure_seen) log_cant_trim(gate, path, ec, now);
            failure_seen = true;
            // The totals and the flag stay untouched: the segment remains indexed for a later
            // pass, and this pass moves on to the next candidate.
            return;
        }
        auto thumb = path;
        // replace_extension changes `thumb` in place; the outcome is ignored, as a segment may
        // have no picture.
        std::filesystem::remove(thumb.replace_extension("jpg"), ec);
        deleted[i] = true;
        left.secs = std::max(0.0, left.secs - s.dur);
        left.bytes = sat_sub(left.bytes, s.bytes);
        if (!linked) left.freed = sat_add(left.freed, s.bytes);
        if (!over) left.disk_only_secs += s.dur;
    }
};

// Needs one flag per indexed segment. Kept entries are moved out, so index.segments must not be
// read again until replace_segments has put them back.
void forget_deleted(BufferIndex& index, const std::vector<bool>& deleted) {
    std::set<std::string> runs;
    std::deque<Segment> kept;
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        Segment& s = index.segments[i];
        if (!deleted[i]) {
            kept.push_back(std::move(s));
            continue;
        }
        runs.insert(s.run);
    }
    index.keep_learnt_corrections(runs);
    index.replace_segments(std::move(kept));
}

Limits limits_for(const BufferIndex& index, const state::Config& settings, std::uint64_t need) {
    const bool held = index.held();
    // While the index is held, both the length and the size limit triple: 60 minutes become 180.
    const double multiplier = held ? kHoldMultiplier : 1.0;
    return Limits{
        .secs = settings.buffer_minutes * 60.0 * multiplier,
        .by_size = settings.buffer_max_gb > 0,
        .bytes = size_limit_bytes(settings.buffer_max_gb, multiplier),
        .need = need,
    };
}

// Deletes segments until the limits are met; answers the disk counts of what went.
folders::DiskMeasure trim(BufferIndex& index, const state::Config& settings, const std::optional<SmartPlan>& plan,
                          std::optional<std::int64_t> keep, std::uint64_t need, TrimLogGate& gate, std::int64_t now) {
    TrimPass pass{index, limits_for(index, settings, need), gate, now, Tally{index.total_secs(), index.total_bytes()}};
    // Leaves before the link cache and the segment list are touched when there is nothing to do.
    if (!pass.wants_more()) return {};
    const std::int64_t steady = index.clock->steady_ms();
    // Links can disappear when a replay is deleted, so the cached answers are dropped after five
    // minutes. The steady clock keeps wall-clock changes out of this.
    if (!index.linked_since || sat_sub(steady, *index.linked_since) >= kLinkedCacheLifeMs) {
        index.linked_keys.clear();
        index.linked_since = steady;
    }
    auto order = candidates(index, keep);
    if (plan) order = smart_order(index, order, *plan);
    pass.deleted.assign(index.segments.size(), false);
    for (std::size_t i : order) {
        // Checked before each candidate, so deletion stops as soon as the limits and the need are
        // met. Running out of candidates also ends it, even with a limit still exceeded.
        if (!pass.wants_more()) break;
        pass.consider(i);
    }
    forget_deleted(index, pass.deleted);
    // The drive space is left empty here; upkeep fills it in.
    return {std::nullopt, pass.left.freed, pass.left.disk_only_secs};
}

// The user's own folders under buffer/ are never touched: they are named once per program run.
void leave_foreign_folder(BufferIndex& index, const std::filesystem::path& folder) {
    if (!index.foreign_folders_named.insert(folder.filename().string()).second) return;
    state::write_log_line(fmt::format("Leaving {} alone: it isn't a recording run", folder.string()));
}

// Run folders that neither an indexed segment nor a recording refers to.
void remove_orphan_runs(BufferIndex& index, const std::optional<std::string>& run) {
    std::unordered_set<std::string> keep;
    for (const Segment& s : index.segments) keep.insert(s.run);
    // `run` was read before this pass and current_run is read now; keeping both covers a recording
    // that changed in between.
    if (run) keep.insert(*run);
    if (index.current_run) keep.insert(*index.current_run);
    std::error_code ec;
    // Collected first and removed afterwards, so the folder isn't altered while it is being
    // listed.
    std::vector<std::filesystem::path> orphans;
    for (std::filesystem::directory_iterator it(index.dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status doesn't follow links, so a link to a folder is skipped and its target
        // left alone.
        if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
        const std::string name = it->path().filename().string();
        if (!is_run_name(name)) {
            leave_foreign_folder(index, it->path());
        } else if (!keep.contains(name)) {
            orphans.push_back(it->path());
        }
    }
    for (const auto& orphan : orphans) {
        std::error_code remove_ec;
        std::filesystem::remove_all(orphan, remove_ec);
        index.forget_run_corrections(orphan.filename().string());
    }
}

}  // namespace

std::uint64_t expected_buffer_bytes(const BufferIndex& index, const state::Config& settings) {
    // Uses a multiplier of 1, leaving out the temporary growth while the index is held.
    const std::uint64_t by_size = settings.buffer_max_gb > 0 ? size_limit_bytes(settings.buffer_max_gb, 1.0) : 0;
    const double secs = index.total_secs();
    std::uint64_t by_length = 0;
    if (secs > 0) {
        // 300 seconds holding 300,000,000 bytes make 1,000,000 per second, so a 60-minute limit
        // expects 3,600,000,000; with a 2 GiB size limit the answer is 2,147,483,648.
        const double bytes = static_cast<double>(index.total_bytes()) / secs * settings.buffer_minutes * 60.0;
        by_length = bytes >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(std::max(bytes, 0.0));
    }
    // Zero means unknown on either side, so the maximum picks the one that is known.
    if (by_size == 0 || by_length == 0) return std::max(by_size, by_length);
    return std::min(by_size, by_length);
}

// Only kills look into the event for the fight's start; the other spans follow from the time alone.
std::optional<ActivitySpan> activity_span(const storage::JournalEvent& event) {
    if (event.type == "npc_kill" || event.type == "boss_kc") return span_of_value(event.value());
    if (event.ts <= 0) return std::nullopt;
    auto rule =
        std::find_if(kSpanRules.begin(), kSpanRules.end(), [&](const SpanRule& r) { return r.type == event.type; });
    if (rule == kSpanRules.end()) return std::nullopt;
    return span_around(*rule, event.ts, event.ts);
}

std::optional<std::int64_t> upkeep(state::AppState& app, IndexCell& cell, folders::DriveStatus& drive,
                                   const state::Config& settings, const std::optional<std::string>& run,
                                   std::int64_t now, const UpkeepSources& sources) {
    // The sources are asked before cell.with, so their callbacks don't run inside the index
    // access.
    const auto keep = keep_from(app, settings, now, sources);
    const std::filesystem::path recordings = folders::read_folder(app.recordings_dir);
    const auto space = folders::free_space(recordings);
    std::optional<SmartPlan> plan;
    if (settings.smart_buffer) plan = plan_smart_buffer(sources.journal, settings, now);

    std::optional<std::int64_t> oldest;
    folders::DiskMeasure measure = cell.with([&](BufferIndex& index) {
        // An earlier failed listing is retried first. If it still fails, orphan removal below is
        // skipped: segments missing from the index would make their run folders look unused.
        if (index.listing_failed_ms) index.load();
        auto trimmed = trim(index, settings, plan, keep, disk_need(space),
                            sources.log_gate ? *sources.log_gate : program_gate, now);
        if (!index.listing_failed_ms) remove_orphan_runs(index, run);
        // Read after the trim, so it describes the footage that is left.
        oldest = index.oldest_start_ms();
        return trimmed;
    });
    // This is the free space from before the deletions; the freed bytes are recorded beside it.
    measure.space = space;
    drive.record(recordings, measure);
    return oldest;
}

void storage_round(state::AppState& app, IndexCell& index, folders::DriveStatus& drive, const StorageParts& parts,
                   const Clock& clock) {
    const auto& listeners = parts.listeners;
    // Events that a full or failing drive left waiting in memory go to disk once it takes writes again.
    if (listeners.journal) listeners.journal->write_waiting();
    UpkeepSources sources{.journal = listeners.journal, .encounters = parts.encounters};
    sources.exporting = parts.exporting;
    if (listeners.saves) sources.pending_save_starts = [saves = listeners.saves] { return saves->starts(); };
    if (listeners.clips) sources.pending_clip_starts = [clips = listeners.clips] { return clips->starts(); };
    const auto run = index.with([](const BufferIndex& i) { return i.current_run; });
    const auto oldest = upkeep(app, index, drive, state::read_settings(app), run, clock.wall_ms(), sources);
    // Must follow upkeep, whose answer tells the listeners where the remaining footage now begins.
    footage_gone(listeners, index, {.trimmed = GoneFootage::Trim{oldest}}, clock);
    if (run && listeners.journal) listeners.journal->repeat_stale_states(clock.wall_ms());
}

}  // namespace tickreel::buffer
