/*
 * Collects what an export's overlay shows and writes it as a script file. gather_overlay() turns
 * the export's range into the wall-clock bounds w0 and w1, loads the game events around them and
 * pairs boss_kc events with npc_kill events into candidates; the one that overlaps the export most
 * gives the title and the clock. Tick events become stat samples, and drawings are added when
 * switched on. Events carry wall-clock milliseconds, and video_time() or export_ms() moves such
 * times onto the export's own clock.
 */
#include "export/overlay_gather.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/rounding.h"
#include "base/sat.h"
#include "base/system_text.h"
#include "base/text.h"
#include "kept/kept_names.h"
#include "drawings/drawings_file.h"
#include "export/footage_clock.h"
#include "export/overlay_script.h"
#include "kept/kept_folders.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::overlay {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// How far the event search reaches beyond the export. A kill's event carries the time of its end,
// so a fight still going when the export stops is found only if that event follows within 30 s.
constexpr std::int64_t kEventsBeforeMs = 300'000;
constexpr std::int64_t kEventsAfterMs = 30'000;
// For a boss_kc at 100,000 ms, a kill with a matching name may lie from 82,000 to 102,000, and a
// kill of any name only from 94,000 to 102,000.
constexpr std::int64_t kKillBeforeBossMs = 18'000;
constexpr std::int64_t kAnyKillBeforeBossMs = 6'000;
constexpr std::int64_t kKillAfterBossMs = 2'000;
constexpr double kSampleLeadSecs = -3;
constexpr std::size_t kReplayFileLimit = 64u << 20;

// A whole JSON number within the signed 64-bit range.
std::optional<std::int64_t> integer_field(const Json& event, const char* key) {
    // find() also gives end() for a value that isn't an object, so a malformed event simply lacks
    // the field.
    auto it = event.find(key);
    if (it == event.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // 5.0 is read as 5, while 5.5 is refused. The range is tested before the cast, which is
    // undefined outside it. The upper literal becomes 2^63 as a double, hence >= to refuse that
    // value too.
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.223372036854775808e18 || d >= 9.223372036854775807e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// An empty text counts as missing, so the callers' fallbacks apply to it as well.
std::optional<std::string> text_field(const Json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool is_type(const Json& event, std::string_view type) {
    auto it = event.find("type");
    return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// Needs at least one segment, which gather_overlay() checks first. The first segment's folder
// stands for all of them.
fs::path footage_folder(const OverlayRequest& request) { return request.segments.front().path.parent_path(); }

// With the error code an unreachable path is just not a file, instead of an exception.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<Json> read_json_file(const fs::path& path) {
    auto text = fsutil::read_file(path, kReplayFileLimit);
    if (!text) return std::nullopt;
    // The false turns parse exceptions off; broken text comes back as a discarded value.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The meta file's presence alone picks the source. Where it exists, its events are used, and if it
// can't be read or parsed the result is empty rather than the journal's events.
std::vector<Json> footage_events(const OverlaySources& sources, const OverlayRequest& request,
                                 storage::TimeRange span) {
    const fs::path meta = footage_folder(request) / kept::kMetaFile;
    if (!is_file(meta)) return sources.journal ? sources.journal->events(span) : std::vector<Json>{};
    std::vector<Json> kept;
    auto document = read_json_file(meta);
    if (!document || !document->is_object()) return kept;
    auto events = document->find("events");
    if (events == document->end() || !events->is_array()) return kept;
    for (auto& event : *events) {
        if (span.holds(storage::event_ts(event))) kept.push_back(std::move(event));
    }
    return kept;
}

// The segment holding wall-clock `t`: the last that starts at or before it, else the first.
std::size_t segment_at_ms(const std::vector<export_::ExportSegment>& segments, std::int64_t t) {
    // A time before the first segment falls to index 0, which gives the callers a negative offset
    // into it.
    std::size_t found = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].wall_start_ms <= t) found = i;
    }
    return found;
}

// Seconds from the export's start of wall-clock `t`.
double video_time(const OverlayRequest& request, std::int64_t t) {
    const auto& segment = request.segments[segment_at_ms(request.segments, t)];
    // With a segment that starts at wall clock 100,000 ms and at 20 s of the footage, and an
    // export from 15 s, the time 103,500 gives 3.5 + 20 - 15 = 8.5. Times before the export come
    // out negative.
    return static_cast<double>(sat_sub(t, segment.wall_start_ms)) / 1000 + segment.start - request.start;
}

// Milliseconds from the export's start of wall-clock `t`; a moment in a gap between segments is the next
// segment's start.
std::int64_t export_ms(const OverlayRequest& request, std::int64_t t) {
    const std::size_t i = segment_at_ms(request.segments, t);
    const auto& segment = request.segments[i];
    const double into = static_cast<double>(sat_sub(t, segment.wall_start_ms)) / 1000;
    // Take a 10 s segment from wall clock 0 and a next one that starts at 60,000 ms and at 10 s of
    // the footage. The time 30,000 is 30 s in, past the segment's 10 s, so the position is 10 s.
    // The last segment has no next one, so times after it run on past its end.
    const double position = i + 1 < request.segments.size() && into > segment.duration ? request.segments[i + 1].start
                                                                                       : segment.start + into;
    return round_away((position - request.start) * 1000);
}

// One fight that could name the export, in wall-clock milliseconds except for length, which is in
// seconds. When start is set it is never after end, as both builders cap it.
struct Candidate {
    std::optional<std::int64_t> kc;
    std::optional<std::int64_t> start;
    bool has_length = false;
    double length = 0;
    std::optional<std::int64_t> first_tick;
    std::optional<std::string> name;
    std::int64_t end = 0;
    bool pb = false;
};

// Walks backwards, so the last untaken kill in the window wins. A null key accepts any name. The
// saturating sums keep extreme timestamps from overflowing.
std::optional<std::size_t> find_kill(const std::vector<const Json*>& kills, const std::vector<bool>& taken,
                                     std::int64_t boss_ts, std::int64_t before_ms, const std::string* key) {
    for (std::size_t j = kills.size(); j-- > 0;) {
        const std::int64_t ts = storage::event_ts(*kills[j]);
        if (taken[j] || ts < sat_sub(boss_ts, before_ms) || ts > sat_add(boss_ts, kKillAfterBossMs)) continue;
        if (!key) return j;
        const std::string kill_key = name_key(text_field(*kills[j], "name").value_or(""));
        // Either name may contain the other, so a longer form of a name still matches. Empty keys
        // are refused first, because an empty text is found in every string.
        if (!kill_key.empty() && !key->empty() &&
            (kill_key.find(*key) != std::string::npos || key->find(kill_key) != std::string::npos))
            return j;
    }
    return std::nullopt;
}

// Merges a boss_kc event with its kill, if one was found. The kill's time is the better end;
// without a kill it is deathTs, then the time of the boss_kc event itself.
Candidate boss_candidate(const Json& boss, const Json* kill) {
    Candidate c;
    const std::int64_t boss_ts = storage::event_ts(boss);
    c.name = text_field(boss, "boss").value_or("Boss");
    c.kc = integer_field(boss, "kc");
    if (auto it = boss.find("duration"); it != boss.end() && it->is_number() && it->get<double>() > 0) {
        c.has_length = true;
        c.length = it->get<double>();
    }
    if (kill) {
        c.end = storage::event_ts(*kill);
    } else {
        c.end = integer_field(boss, "deathTs").value_or(boss_ts);
    }
    std::vector<std::int64_t> starts;
    if (kill) {
        if (auto s = integer_field(*kill, "fightStartTs")) starts.push_back(*s);
    }
    if (auto s = integer_field(boss, "fightStartTs")) starts.push_back(*s);
    if (c.has_length) starts.push_back(sat_sub(boss_ts, saturating_i64(std::trunc(c.length * 1000))));
    // The earliest known start wins, capped at the end. A boss_kc at 200,000 ms with a duration of
    // 90.5 s gives 109,500, which beats a fightStartTs of 110,000. With no start at all the field
    // stays empty and clock_of() makes no clock.
    if (!starts.empty()) c.start = std::min(*std::min_element(starts.begin(), starts.end()), c.end);
    // The kill's tick is preferred, and the boss event's is only the fallback.
    c.first_tick = kill ? integer_field(*kill, "fightStartTick") : std::nullopt;
    if (!c.first_tick) c.first_tick = integer_field(boss, "fightStartTick");
    auto pb = boss.find("pb");
    c.pb = pb != boss.end() && pb->is_boolean() && pb->get<bool>();
    return c;
}

// A kill with no boss_kc event has no count and no length, so it ranks below a boss when
// choose_candidate() finds equal overlaps.
Candidate kill_candidate(const Json& kill) {
    Candidate c;
    c.end = storage::event_ts(kill);
    if (auto s = integer_field(kill, "fightStartTs")) c.start = std::min(c.end, *s);
    c.first_tick = integer_field(kill, "fightStartTick");
    c.name = text_field(kill, "name");
    return c;
}

// The pointers in kills refer into events, which must not change during this call. The candidates
// hold copies and don't depend on it.
std::vector<Candidate> title_candidates(const std::vector<Json>& events) {
    std::vector<const Json*> kills;
    for (const auto& e : events) {
        if (is_type(e, "npc_kill")) kills.push_back(&e);
    }
    std::vector<bool> taken(kills.size(), false);
    std::vector<Candidate> out;
    for (const auto& boss : events) {
        if (!is_type(boss, "boss_kc")) continue;
        const std::int64_t boss_ts = storage::event_ts(boss);
        const std::string key = name_key(text_field(boss, "boss").value_or("Boss"));
        auto found = find_kill(kills, taken, boss_ts, kKillBeforeBossMs, &key);
        // The name search goes first with the wider window. The second search drops the name but
        // looks only at the shorter time before, where a kill is more likely to belong to this
        // boss.
        if (!found) found = find_kill(kills, taken, boss_ts, kAnyKillBeforeBossMs, nullptr);
        // A kill serves one boss_kc only. Without the mark two bosses could share it, and it would
        // also come back below as a candidate of its own.
        if (found) taken[*found] = true;
        out.push_back(boss_candidate(boss, found ? kills[*found] : nullptr));
    }
    for (std::size_t j = 0; j < kills.size(); ++j) {
        if (!taken[j]) out.push_back(kill_candidate(*kills[j]));
    }
    return out;
}

// The pointer returned refers into candidates and is valid only while that vector is unchanged.
const Candidate* choose_candidate(const std::vector<Candidate>& candidates, std::int64_t w0, std::int64_t w1) {
    const Candidate* best = nullptr;
    std::tuple<std::int64_t, int, std::int64_t> best_key;
    for (const auto& c : candidates) {
        const std::int64_t s = c.start.value_or(c.end);
        // Within 10,000 to 20,000, a fight from 5,000 to 14,000 overlaps by 14,000 - 10,000 =
        // 4,000. A kill without a start at 16,000 overlaps by 0 and still counts; one at 25,000
        // gives -5,000 and is skipped.
        const std::int64_t overlap = sat_sub(std::min(w1, c.end), std::max(w0, s));
        if (overlap < 0) continue;
        const int rank = c.kc || c.has_length ? 1 : 0;
        const auto key = std::tuple{overlap, rank, c.end};
        // The order is overlap, then having a count or length, then the later end. On a full tie
        // >= takes the later one in the list.
        if (!best || key >= best_key) {
            best = &c;
            best_key = key;
        }
    }
    return best;
}

// A chosen kill without a name falls back to the request's label, though clock_of() can still use
// that kill. A label of only blanks gives no title.
std::optional<std::string> title_of(const Candidate* chosen, std::string_view label) {
    if (chosen && chosen->name) {
        const std::string detail = kept::detail_text(chosen->kc, std::nullopt, chosen->pb);
        return detail.empty() ? *chosen->name : *chosen->name + " \xC2\xB7 " + detail;
    }
    const auto trimmed = text::trim(label);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The recorded length is shown when there is one, even if it differs from end minus start, since
// the start may come from another field.
std::optional<FightClock> clock_of(const Candidate* chosen, const OverlayRequest& request) {
    if (!chosen || !chosen->start) return std::nullopt;
    return FightClock{.tick_one = chosen->first_tick,
                      .zero_at = video_time(request, *chosen->start),
                      .stop_at = video_time(request, chosen->end),
                      .final_secs = chosen->has_length
                                        ? chosen->length
                                        : static_cast<double>(sat_sub(chosen->end, *chosen->start)) / 1000};
}

std::vector<StatSample> tick_samples(const std::vector<Json>& events, const OverlayRequest& request) {
    std::vector<StatSample> samples;
    for (const auto& e : events) {
        if (!is_type(e, "tick")) continue;
        auto tick = integer_field(e, "tick");
        if (!tick) continue;
        const double time = video_time(request, storage::event_ts(e));
        // Samples at or after the export's end are dropped; those before its start stay for now,
        // as one of them may be needed at time 0.
        if (!(time < request.duration)) continue;
        samples.push_back({.time = time,
                           .tick = *tick,
                           .hp = integer_field(e, "hp").value_or(0),
                           .max_hp = integer_field(e, "maxHp").value_or(0),
                           .prayer = integer_field(e, "prayer").value_or(0),
                           .max_prayer = integer_field(e, "maxPrayer").value_or(0)});
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const StatSample& a, const StatSample& b) { return a.time < b.time; });
    // Everything before the last sample at or before 0 goes, because that one gives the state at
    // the first picture: of -1.2, -0.6 and 0.3 the last two stay. base() points one past the
    // element found, so prev() steps back onto it. This relies on the sort above.
    auto last_before = std::find_if(samples.rbegin(), samples.rend(), [](const StatSample& s) { return s.time <= 0; });
    if (last_before != samples.rend()) samples.erase(samples.begin(), std::prev(last_before.base()));
    // A state 3 s old or older is too stale to open with: for -5 and 0.4 only 0.4 is left.
    std::erase_if(samples, [](const StatSample& s) { return !(s.time > kSampleLeadSecs); });
    return samples;
}

// The "drawings" of a friend's replay.json, on the clip's clock.
std::vector<drawings::Drawing> replay_file_drawings(const fs::path& folder) {
    std::vector<drawings::Drawing> out;
    auto document = read_json_file(folder / "replay.json");
    if (!document || !document->is_object()) return out;
    double length_ms = 0;
    if (auto clip = document->find("clip"); clip != document->end() && clip->is_object()) {
        if (auto d = clip->find("duration"); d != clip->end() && d->is_number())
            length_ms = static_cast<double>(round_away(d->get<double>() * 1000));
    }
    auto list = document->find("drawings");
    if (list == document->end() || !list->is_array()) return out;
    for (const auto& value : *list) {
        auto drawing = drawings::parse_drawing(value, 0, length_ms);
        // The first drawing with an id wins and later ones with the same id are left out.
        const bool repeated = drawing && std::any_of(out.begin(), out.end(),
                                                     [&](const drawings::Drawing& d) { return d.id == drawing->id; });
        if (drawing && !repeated) out.push_back(std::move(*drawing));
    }
    return out;
}

// A friend's drawings count from the start of the replay's footage: moved onto the wall clock.
std::vector<drawings::Drawing> onto_wall_clock(std::vector<drawings::Drawing> list, std::int64_t footage_start) {
    for (auto& d : list) d.ts = sat_add(d.ts, footage_start);
    return list;
}

// Prefers the first segment in the folder's meta file over the request's first segment, which is
// only the fallback when the file can't be read or lists none.
std::int64_t replay_footage_start(const fs::path& folder, const OverlayRequest& request) {
    if (auto text = fsutil::read_file(folder / kept::kMetaFile)) {
        if (auto meta = kept::deserialize_meta(*text); meta && !meta->segments.empty())
            return meta->segments.front().pdt;
    }
    return request.segments.front().wall_start_ms;
}

// Footage that isn't in the library takes the buffer's drawings, and a kept folder its saved ones.
// A friend's replay gives two lists, those that came with it before those saved in its folder, so
// the saved ones are layered later.
std::vector<std::vector<drawings::Drawing>> drawing_lists(const OverlaySources& sources,
                                                          const OverlayRequest& request) {
    const fs::path folder = footage_folder(request);
    const std::string id = folder.filename().string();
    std::optional<kept::KeptSummary> entry;
    if (sources.library && kept::is_valid_id(id)) {
        entry = sources.library->with([&](const kept::KeptLibrary& library) -> std::optional<kept::KeptSummary> {
            const auto* found = kept::find_entry(library, id);
            // A folder can bear a valid id and lie elsewhere, so its whole path is compared as
            // well. The entry is returned as a copy, for use after with() has ended.
            if (!found || !folders::same_path(library.folder / id, folder)) return std::nullopt;
            return *found;
        });
    }
    if (!entry) {
        if (!sources.drawings) return {};
        return {drawings::copy_buffer_drawings(*sources.drawings)};
    }
    std::vector<drawings::Drawing> saved;
    if (sources.drawings) {
        std::lock_guard lock(sources.drawings->kept_drawings_lock());
        saved = drawings::read_folder_drawings(folder);
    } else {
        saved = drawings::read_folder_drawings(folder);
    }
    if (!kept::is_friend(*entry)) return {std::move(saved)};
    const std::int64_t start = replay_footage_start(folder, request);
    return {onto_wall_clock(replay_file_drawings(folder), start), onto_wall_clock(std::move(saved), start)};
}

// Returns the drawings that touch w0 to w1, timed in the export's milliseconds and in the order of
// their lists.
std::vector<drawings::Drawing> drawings_in_export(const OverlaySources& sources, const OverlayRequest& request,
                                                  std::int64_t w0, std::int64_t w1) {
    std::vector<drawings::Drawing> out;
    for (auto& list : drawing_lists(sources, request)) {
        // The end is exclusive: for an export from 10,000 ms, a drawing at 8,000 lasting 3,000
        // stays, while one at 7,000 lasting 3,000 ends exactly there and goes.
        std::erase_if(list, [&](const drawings::Drawing& d) { return !(d.ts < w1 && sat_add(d.ts, d.dur) > w0); });
        // The limit holds for each list, so a friend's replay can show up to twice as many
        // drawings.
        if (list.size() > drawings::kKeptMax) {
            state::write_log_line(fmt::format("The export shows the first {} drawings; {} more are left out",
                                              drawings::kKeptMax, list.size() - drawings::kKeptMax));
            list.resize(drawings::kKeptMax);
        }
        for (auto& d : list) {
            const std::int64_t ts = export_ms(request, d.ts);
            // Start and end are converted separately, so time lost in a gap between segments
            // shortens the drawing. This must come before d.ts is overwritten, as it still needs
            // the wall-clock value.
            const std::int64_t dur = sat_sub(export_ms(request, sat_add(d.ts, d.dur)), ts);
            // A drawing wholly inside a gap has both ends at the next segment's start, so its
            // length is 0 and it would never be seen.
            if (dur <= 0) continue;
            d.ts = ts;
            d.dur = dur;
            out.push_back(std::move(d));
        }
    }
    if (!out.empty())
        state::write_log_line(fmt::format("Drawing {} of the pencil's drawings into the export", out.size()));
    return out;
}

}  // namespace

// Makes names comparable despite case, spaces and punctuation: "The Big-Boss 2" becomes
// "bigboss2". Only "the" followed by a space is cut, so a name that merely begins with those
// letters stays whole. A name without ASCII letters or digits gives an empty key, which
// find_kill() never matches.
std::string name_key(std::string_view name) {
    std::string lower = text::lower_full(name);
    std::string_view rest = lower;
    if (rest.starts_with("the ")) rest.remove_prefix(4);
    std::string key;
    for (char c : rest) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key += c;
    }
    return key;
}

OverlayData gather_overlay(const OverlaySources& sources, const OverlayRequest& request) {
    OverlayData data;
    if (request.segments.empty()) return data;
    const std::int64_t w0 = export_::footage_secs_to_ms(request.segments, request.start, 0);
    const std::int64_t w1 = export_::footage_secs_to_ms(request.segments, request.start, request.duration);
    // An export from 1,000,000 to 1,060,000 ms looks at events from 700,000 to 1,090,000, so
    // fights and ticks from outside its own range are found too.
    const auto span = storage::TimeRange::through(sat_sub(w0, kEventsBeforeMs), sat_add(w1, kEventsAfterMs));
    const auto events = footage_events(sources, request, span);
    const auto candidates = title_candidates(events);
    // Points into candidates, so that vector has to stay alive and unchanged until the title and
    // clock are made.
    const Candidate* chosen = choose_candidate(candidates, w0, w1);
    data.title = title_of(chosen, request.label);
    data.clock = clock_of(chosen, request);
    data.samples = tick_samples(events, request);
    // Only the drawings depend on a switch here, which also spares reading them. The other parts
    // are gathered regardless, and write_ass_overlay() gets the switches.
    if (request.switches.drawings) data.drawings = drawings_in_export(sources, request, w0, w1);
    return data;
}

// An empty optional is a success without a file: there was no script to write. An error means that
// the script couldn't be written.
Result<std::optional<fs::path>> write_overlay_file(const OverlaySources& sources, const OverlayRequest& request,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const fs::path& tmp_folder, std::uint64_t id,
                                                   std::vector<fs::path>& temp_files) {
    const auto data = gather_overlay(sources, request);
    auto script = write_ass_overlay(request.switches, data, width, height, request.duration);
    if (!script) return std::optional<fs::path>();
    const fs::path path = tmp_folder / fmt::format("export-{}.ass", id);
    // Noted before the write, so the caller knows the path even when writing fails.
    temp_files.push_back(path);
    if (auto written = fsutil::write_atomic(path, *script); !written) return fail(system_text(written.error()));
    return std::optional<fs::path>(path);
}

// True means a script file was written, false that there was nothing to write.
Result<bool> write_export_overlay(const OverlaySources& sources, const export_::OverlayJob& job) {
    const auto& plan = job.plan;
    // The values are matched by position, so their order must follow the fields of OverlayRequest.
    const OverlayRequest request{plan.segments, plan.start, plan.duration, plan.overlay, plan.label};
    std::vector<fs::path> noted_already;
    // Only the folder of job.script is used. The file name is built again from plan.id, so a
    // caller that reads job.script relies on it being export-{id}.ass. The list of temporary files
    // is dropped here.
    auto written =
        write_overlay_file(sources, request, job.width, job.height, job.script.parent_path(), plan.id, noted_already);
    if (!written) return std::unexpected(std::move(written.error()));
    return written->has_value();
}

}  // namespace tickreel::overlay
