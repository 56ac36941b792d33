/*
 * Reads the splits panel of a replay data document from the top down: a panel holds raids, a raid
 * holds rooms, and a room holds visits and perhaps a best time. Each level builds a fresh object
 * from the fields it names, so an unknown field is not carried over. A reader has three outcomes:
 * a kept value, an empty Kept for refused input, or an error, which it returns to its caller as it
 * came. The context's raid ids must be filled in beforehand, because ids are looked up there.
 */
#include "replaydata/splits.h"

namespace tickreel::replaydata {

namespace {

const std::string_view split_methods[] = {"regions", "kills"};
const std::string_view total_froms[] = {"game", "entered"};
const std::string_view room_kinds[] = {"boss", "puzzle", "hub", "segment"};
const std::string_view room_froms[] = {"start", "entered", "raid", "kill"};
const std::string_view room_ends[] = {"kill", "left", "end"};

// The ceiling is seven days in seconds (7 × 86,400 = 604,800). Durations start at 0, while the
// diff fields pass -604'800 and so may run a week either way.
Filter seconds_in(double least) { return number_in(least, 604'800); }

// An id missing from the map is refused, and since a raid's id is a required field, the whole raid
// is refused with it.
Kept short_raid_id(const ReadContext& ctx, const Value& v) {
    if (!v.is_string()) return std::nullopt;
    auto it = ctx.raid_ids.find(v.get<std::string>());
    if (it == ctx.raid_ids.end() || !is_raid_id(it->second)) return std::nullopt;
    return Value(it->second);
}

// Unlike short_raid_id, this turns an id missing from the map into "r0", so a best time from a
// raid outside the panel can still be kept. A value that is no string is refused.
Kept best_raid_id(const ReadContext& ctx, const Value& v) {
    if (!v.is_string()) return std::nullopt;
    auto it = ctx.raid_ids.find(v.get<std::string>());
    std::string id = it == ctx.raid_ids.end() ? "r0" : it->second;
    if (!is_raid_id(id)) return std::nullopt;
    return Value(std::move(id));
}

// The filter holds ctx by reference and must not outlive it. An unreadable best time comes through
// as null, not as a refusal, because read_split_best answers with a Value in every case.
Filter best_of(const ReadContext& ctx) {
    return [&ctx](const Value& v) -> Kept { return read_split_best(ctx, v); };
}

ReadResult read_visit(const ReadContext& ctx, const Value& v) {
    if (!v.is_array() || v.size() != 2) return Kept();
    return zip_kept(to_relative_ms(ctx, v[0]), to_relative_ms(ctx, v[1]));
}

ReadResult read_room(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value room = Value::object();
    bool passed = put_required(room, v,
                               {{"name", text_of(100)},
                                {"kind", word_in(room_kinds)},
                                {"startTs", time_in(ctx)},
                                {"endTs", time_in(ctx)},
                                {"fromTs", time_in(ctx)},
                                {"from", word_in(room_froms)},
                                {"complete", boolean()}});
    // The visits are read before `passed` is looked at, so an error from the list is returned even
    // when a required field was refused.
    auto visits = read_capped_list(ctx, member(v, "visits"), 100, "visits to one room",
                                   [&ctx](const Value& visit) { return read_visit(ctx, visit); });
    if (!visits) return visits;
    if (!passed || !*visits) return Kept();
    room["visits"] = std::move(**visits);
    // The outcome of these fields is not looked at, so none of them can cost the room its place.
    put_optional(room, v,
                 {{"toTs", time_in(ctx)},
                  {"secs", seconds_in(0)},
                  {"after", text_of(100)},
                  {"to", word_in(room_ends)},
                  {"boss", text_of(100)},
                  {"best", best_of(ctx)},
                  {"diff", seconds_in(-604'800)}});
    return Kept(std::move(room));
}

}  // namespace

// A panel needs both lists: if either is refused, so is the panel. An error in the raids returns
// before the watched NPCs are read.
ReadResult read_raids(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    auto raids = read_capped_list(ctx, member(v, "raids"), 20, "raids",
                                  [&ctx](const Value& raid) { return read_raid(ctx, raid); });
    if (!raids) return raids;
    auto watch = read_capped_list(ctx, member(v, "watch"), 200, "watched NPCs",
                                  [](const Value& npc) -> ReadResult { return keep_str_if(npc, is_boss_key); });
    if (!watch) return watch;
    if (!*raids || !*watch) return Kept();
    Value panel = Value::object();
    panel["raids"] = std::move(**raids);
    panel["watch"] = std::move(**watch);
    return Kept(std::move(panel));
}

ReadResult read_raid(ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Kept();
    Value raid = Value::object();
    bool passed = put_required(raid, v,
                               {{"id", [&ctx](const Value& id) { return short_raid_id(ctx, id); }},
                                {"raid", text_of(100)},
                                {"title", text_of(200)},
                                {"key", [](const Value& key) { return keep_str_if(key, is_boss_key); }},
                                {"modeKnown", boolean()},
                                {"startTs", time_in(ctx)},
                                {"endTs", time_in(ctx)},
                                {"left", boolean()},
                                {"cut", boolean()},
                                {"partial", boolean()},
                                {"method", word_in(split_methods)},
                                {"completed", boolean()}});
    // As with a room's visits, an error from the rooms takes precedence over a refused required
    // field.
    auto rooms = read_rooms(ctx, member(v, "rooms"));
    if (!rooms) return rooms;
    if (!passed || !*rooms) return Kept();
    raid["rooms"] = std::move(**rooms);
    put_optional(raid, v,
                 {{"kc", int_in(0, max_amount)},
                  {"kcTs", time_in(ctx)},
                  {"totalSecs", seconds_in(0)},
                  {"totalFrom", word_in(total_froms)},
                  {"totalBest", best_of(ctx)},
                  {"totalDiff", seconds_in(-604'800)}});
    return Kept(std::move(raid));
}

ReadResult read_rooms(ReadContext& ctx, const Value& v) {
    return read_capped_list(ctx, v, 40, "rooms in one raid",
                            [&ctx](const Value& room) { return read_room(ctx, room); });
}

Value read_split_best(const ReadContext& ctx, const Value& v) {
    if (!v.is_object()) return Value();
    Value best = Value::object();
    if (!put_required(best, v,
                      {{"raidId", [&ctx](const Value& id) { return best_raid_id(ctx, id); }},
                       {"secs", seconds_in(0)},
                       {"ts", history_time_in(ctx)}}))
        return Value();
    // Written as null whatever the input holds, so a keptId in the document being read is not
    // taken over.
    best["keptId"] = nullptr;
    return best;
}

}  // namespace tickreel::replaydata
