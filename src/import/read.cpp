/*
 * Takes the text of a replay document through a fixed chain of checks and gives back either a
 * checked copy or one refusal. The size comes first, then the parse, the format number, the app
 * version and the clip's length, since that length sets the time window the section checks work
 * in. The sections then run in turn over one shared CheckContext, which also counts the dropped
 * entries. Damage is graded: a bad field is left out of its event, a bad event is dropped and
 * counted, and an event list of the wrong shape or size refuses the whole document.
 */
#include "import/read.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "base/rounding.h"
#include "import/bounded.h"
#include "import/panels.h"
#include "import/raw_document.h"
#include "import/sections.h"
#include "import/values.h"
#include "pvm/lookups.h"
#include "replaydata/filters.h"

namespace tickreel::import {

namespace {

namespace rd = replaydata;
using Kind = LooseValue::Kind;

// Four hours. The bound also keeps the clip's length in milliseconds at or below 14,400,000.
constexpr double longest_clip_secs = 14'400;
// Seven days, the upper bound both for the header's fight length and for event fields under the
// secs rule.
constexpr double longest_fight_secs = 604'800;
// 2^53 - 1: up to here a double holds each whole number exactly, so a larger one could already
// have been rounded when it was read.
constexpr double largest_exact_whole = 9'007'199'254'740'991;
// A longer list refuses the document; it is not cut down to this length.
constexpr std::size_t max_events = 20'000;
// The comparison is strict: for a 60 s clip a video of 62 s still passes and one of 62.5 s is
// refused.
constexpr double video_tolerance_secs = 2.0;

std::expected<CheckedReplayData, ReplayDataError> refuse(std::string message, bool newer = false) {
    return std::unexpected(ReplayDataError{std::move(message), newer});
}

// The rules of the event field table, by kind code.
enum class FieldRule : std::uint8_t {
    tick,         // 0
    npc_key,      // 1
    npc_id,       // 2
    name,         // 3
    count,        // 4
    secs,         // 5
    flag,         // 6
    icon,         // 7
    kill_id,      // 8
    time,         // 9
    level,        // 10
    value,        // 11
    style,        // 12
    signed_id,    // 13, 14
    kind,         // 15
    loot_type,    // 16
    fight_stats,  // 17
};

// The key does two jobs: it finds the raw value through GameEvent::field and names the kept value
// in the output. Except under the fight_stats rule, it must therefore be a key that field() knows,
// because check_event dereferences the result without a test.
struct FieldRow {
    std::string_view key;
    FieldRule rule;
};

struct EventRow {
    std::string_view type;
    std::span<const FieldRow> fields;
};

using R = FieldRule;
// The order of a row's fields is the order in which the kept ones appear in the checked event,
// whatever their order in the document.
constexpr FieldRow npc_kill_fields[] = {
    {"npcId", R::npc_id},      {"name", R::name},           {"level", R::level},       {"tick", R::tick},
    {"fightStartTs", R::time}, {"fightStartTick", R::tick}, {"stats", R::fight_stats}, {"killId", R::kill_id}};
constexpr FieldRow boss_kc_fields[] = {
    {"boss", R::name},         {"kc", R::count},           {"duration", R::secs},  {"pb", R::flag},
    {"icon", R::icon},         {"npcName", R::name},       {"killId", R::kill_id}, {"deathTs", R::time},
    {"fightStartTs", R::time}, {"fightStartTick", R::tick}};
constexpr FieldRow player_death_fields[] = {{"tick", R::tick}, {"killer", R::name}, {"raid", R::name}};
constexpr FieldRow highlight_fields[] = {{"category", R::name}, {"title", R::name}};
constexpr FieldRow loot_fields[] = {{"name", R::name},   {"level", R::level},        {"kc", R::count},
                                    {"value", R::value}, {"lootType", R::loot_type}, {"icon", R::icon}};
constexpr FieldRow chest_fields[] = {{"name", R::name}, {"kc", R::count}, {"value", R::value}, {"icon", R::icon}};
constexpr FieldRow instance_fields[] = {{"inInstance", R::flag},
                                        {"encounter", R::name},
                                        {"kind", R::kind},
                                        {"regionId", R::signed_id},
                                        {"resumed", R::flag}};
constexpr FieldRow region_fields[] = {{"tick", R::tick}, {"regionId", R::signed_id}, {"encounter", R::name}};
constexpr FieldRow npc_attack_fields[] = {{"tick", R::tick}, {"npc", R::npc_key},    {"npcId", R::npc_id},
                                          {"name", R::name}, {"anim", R::signed_id}, {"style", R::style}};
constexpr FieldRow npc_target_fields[] = {
    {"tick", R::tick}, {"npc", R::npc_key}, {"npcId", R::npc_id}, {"name", R::name}, {"on", R::flag}};
constexpr FieldRow npc_fields[] = {{"tick", R::tick}, {"npc", R::npc_key}, {"npcId", R::npc_id}, {"name", R::name}};

// The closed list of event types. An event whose type isn't here is dropped, while a type with no
// fields, such as bookmark, is kept with its type, time and source alone. A new type needs a row
// here, and any new key also needs a slot in game_event_slots.
constexpr EventRow event_table[] = {
    {"npc_kill", npc_kill_fields},
    {"boss_kc", boss_kc_fields},
    {"player_death", player_death_fields},
    {"highlight", highlight_fields},
    {"bookmark", {}},
    {"loot", loot_fields},
    {"chest", chest_fields},
    {"instance", instance_fields},
    {"region", region_fields},
    {"npc_attack", npc_attack_fields},
    {"npc_target", npc_target_fields},
    {"npc_death", npc_fields},
    {"room_start", npc_fields},
};

constexpr std::string_view event_sources[] = {"dink", "combatlogger", "screenshot", "lootlogger", "app"};
constexpr std::string_view clip_kinds[] = {"boss", "death", "manual", "bookmark"};
constexpr std::string_view instance_kinds[] = {"boss", "raid", "minigame"};

// Lifts a checker's optional result into the common value type and passes nothing on as nothing,
// so the cases of event_value can share one return type.
template <typename T>
std::optional<rd::EventValue> as_event_value(std::optional<T> kept) {
    if (!kept) return std::nullopt;
    return rd::EventValue(std::move(*kept));
}

// Applies one rule to one raw value. An empty result means that the field is left out; it doesn't
// drop the event.
std::optional<rd::EventValue> event_value(const Loose& v, FieldRule rule, const CheckContext& context) {
    switch (rule) {
        case R::tick:
            return as_event_value(whole_in(v, 0, largest_tick));
        case R::npc_key:
            return as_event_value(text_passing(v, rd::is_npc_key));
        case R::npc_id:
            return as_event_value(whole_in(v, 0, 999'999));
        case R::name:
            return as_event_value(clean_text(v, 100, false));
        case R::count:
            return as_event_value(whole_in(v, 0, largest_count));
        case R::secs:
            return as_event_value(number_in(v, 0, longest_fight_secs));
        case R::flag:
            return as_event_value(boolean(v));
        case R::icon:
            return as_event_value(text_passing(v, rd::is_icon_slug));
        case R::kill_id:
            return as_event_value(text_passing(v, is_kill_id));
        case R::time:
            return as_event_value(time_in(v, context));
        case R::level:
            return as_event_value(whole_in(v, 0, 10'000));
        case R::value:
            return as_event_value(whole_in(v, 0, static_cast<std::int64_t>(largest_exact_whole)));
        case R::style:
            return as_event_value(word_in(v, rd::attack_styles));
        // The lower bound is -1, not 0, so -1 is kept as a value here, whereas the npc_id rule
        // starts at 0.
        case R::signed_id:
            return as_event_value(whole_in(v, -1, 999'999));
        case R::kind:
            return as_event_value(word_in(v, instance_kinds));
        case R::loot_type:
            return as_event_value(text_passing(v, pvm::is_loot_type));
        // Fight statistics are a nested record, not a Loose value, so check_event handles this
        // rule itself before it would call here.
        case R::fight_stats:
            return std::nullopt;
    }
    return std::nullopt;
}

// The type, the time and a source that is present decide whether the event survives; after that
// its fields can only be kept or left out. Keys that the type's row doesn't list are ignored, even
// when the reader has filled them.
std::optional<rd::GameEvent> check_event(const Lenient<GameEvent>& entry, const CheckContext& context) {
    if (!entry.has_value()) return std::nullopt;
    const auto& in = entry.value;
    const auto row = std::find_if(std::begin(event_table), std::end(event_table), [&](const EventRow& r) {
        // The kind is tested first, so that only a real text value is compared with the type
        // names.
        return in.type.kind == Kind::text && r.type == in.type.text;
    });
    if (row == std::end(event_table)) return std::nullopt;
    auto ts = time_in(in.ts, context);
    if (!ts) return std::nullopt;
    rd::GameEvent out{std::string(row->type), *ts, {}, std::nullopt};
    // A missing source is fine, but one that is present and not in the list drops the event, so a
    // bad source isn't passed off as a missing one.
    if (in.source.kind != Kind::absent) {
        out.source = word_in(in.source, event_sources);
        if (!out.source) return std::nullopt;
    }
    for (const auto& field : row->fields) {
        std::optional<rd::EventValue> value;
        if (field.rule == R::fight_stats) {
            value = as_event_value(check_fight_stats(in.stats));
        } else {
            value = event_value(*in.field(field.key), field.rule, context);
        }
        if (value) out.fields.push_back({std::string(field.key), std::move(*value)});
    }
    return out;
}

// A missing or null list counts as an empty one. Entries that check_event turns down are added to
// the shared count, and the others keep their order.
Checked<std::vector<rd::GameEvent>> check_events(const RecordList<GameEvent>& events, CheckContext& context) {
    std::vector<rd::GameEvent> out;
    if (events.form == Form::absent || events.form == Form::null) return out;
    if (events.form == Form::other) return std::unexpected(not_a_list("events"));
    if (events.value.size() > max_events) return std::unexpected(too_many("events", events.value.size(), max_events));
    out.reserve(events.value.size());
    for (const auto& entry : events.value) {
        if (auto kept = check_event(entry, context)) {
            out.push_back(std::move(*kept));
        } else {
            ++context.dropped;
        }
    }
    return out;
}

// The rest of the clip header, each value kept or replaced; never refuses.
rd::ClipHeader clip_header(const RawClipHeader& in, double duration, double clip_ms) {
    rd::ClipHeader out;
    out.duration = duration;
    // The focus point gets the same time window as the section entries, so it may lie somewhat
    // past the clip's end.
    out.focus = time_between(in.focus, earliest_entry_ms, clip_ms + later_than_clip_ms);
    out.kind = word_in(in.kind, clip_kinds).value_or("manual");
    out.title = clean_text(in.title, 200, false).value_or("Clip");
    out.detail = clean_text(in.detail, 300, true);
    out.icon = text_passing(in.icon, rd::is_icon_slug);
    out.boss_key = text_passing(in.boss_key, rd::is_boss_key);
    out.kc = whole_in(in.kc, 0, largest_count);
    out.fight_secs = number_in(in.fight_secs, 0, longest_fight_secs);
    out.stats = check_fight_stats(in.stats);
    return out;
}

// The parse under an armed entry budget, its failures told apart.
std::expected<std::optional<RawReplayData>, ReplayDataError> parse(std::string_view text) {
    // The budget must be armed before the read and disarmed right after it, because disarm() also
    // reports whether it ran out. That answer is looked at before the document's own result, so
    // exhaustion gets its own sentence.
    ArmedBudget budget;
    auto document = read_raw_document(text);
    const bool exhausted = budget.disarm();
    if (exhausted) return std::unexpected(ReplayDataError{std::string(too_many_entries)});
    if (document) return std::move(*document);
    const auto& message = document.error().message;
    // Only this failure shows the reader's message to the user. The test relies on the exact start
    // of that message: if the wording changes, the case falls through to the general sentence
    // below.
    if (message.starts_with("duplicate field"))
        return std::unexpected(ReplayDataError{fmt::format("The replay data can't be read ({})", message)});
    return std::unexpected(ReplayDataError{"The replay data isn't JSON this app can read"});
}

// Moves a section into place or its error into the refusal. The bool lets the calls be chained
// with || and stop at the first failure.
template <typename T>
bool take(Checked<T>&& checked, T& into, std::string& refusal) {
    if (!checked) {
        refusal = std::move(checked.error());
        return false;
    }
    into = std::move(*checked);
    return true;
}

}  // namespace

std::expected<CheckedReplayData, ReplayDataError> read_replay_data(std::string_view text,
                                                                   std::optional<double> video_secs) {
    if (text.size() > largest_replay_data) return refuse("The replay data is too big");
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The outer layer is the parse's success, the inner one is empty when the text was valid JSON
    // but not an object.
    if (!*parsed) return refuse("This isn't Tickreel data");
    const RawReplayData& raw = **parsed;
    // Only a finite whole number from 1 up counts as a format: 0 and 1.5 are refused here, while 2
    // goes on to the next test and is reported as a newer format.
    if (raw.v.kind != Kind::number || !std::isfinite(raw.v.number) || std::trunc(raw.v.number) != raw.v.number ||
        raw.v.number < 1)
        return refuse("This isn't Tickreel data");
    if (raw.v.number > 1)
        return refuse(
            fmt::format("This replay data is format {}, from a newer version of Tickreel", number_text(raw.v.number)),
            true);
    if (raw.app.kind != Kind::text || !is_app_version(raw.app.text))
        return refuse("The data doesn't say which version of the app made it");
    if (!raw.clip.has_value()) return refuse("The data says nothing about its clip");
    // Zero lies on the lower bound given to number_in, so the second test is what rules out a clip
    // without length.
    auto duration = number_in(raw.clip.value.duration, 0, longest_clip_secs);
    if (!duration || *duration <= 0) return refuse("The clip's length is missing or out of range");
    // Whole milliseconds: 12.3456 s gives 12345.6 and so 12346.
    const double clip_ms = static_cast<double>(round_half_up(*duration * 1000));

    CheckedReplayData out;
    out.clip = clip_header(raw.clip.value, *duration, clip_ms);
    out.app = raw.app.text;
    // An unknown or non-finite video length skips this comparison.
    if (video_secs && std::isfinite(*video_secs) && std::fabs(*duration - *video_secs) > video_tolerance_secs)
        return refuse(fmt::format("The data is for a clip of {} s, but the video is {} s long", number_text(*duration),
                                  number_text(*video_secs)));

    CheckContext context{0, earliest_entry_ms, clip_ms + later_than_clip_ms};
    std::string refusal;
    // The order decides which refusal is reported when several sections are bad, as || stops at
    // the first. Nothing of the partly filled copy gets out in that case.
    if (!take(check_events(raw.events, context), out.events, refusal) ||
        !take(check_tick_rows(raw.ticks, context), out.ticks, refusal) ||
        !take(check_states(raw.states, context), out.states, refusal) ||
        !take(check_panels(raw.pvm, context), out.pvm, refusal) ||
        !take(check_tick_edges(raw.tick_edges, context, clip_ms), out.tick_edges, refusal) ||
        !take(check_drawings(raw.drawings, context, clip_ms), out.drawings, refusal))
        return refuse(std::move(refusal));
    out.format = 1;
    // Copied after the last section, so that the count takes in what each of them dropped.
    out.dropped = context.dropped;
    return out;
}

}  // namespace tickreel::import
