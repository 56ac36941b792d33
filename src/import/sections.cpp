/*
 * Turns the loose values of a replay document into typed rows and counts the entries it drops in
 * context.dropped. Many of the checks can end in three ways, which callers unwrap in this order:
 * an error that refuses the whole read, an empty optional for something left out, or the kept
 * value. Where a list has a cap, its size is tested before its entries are looked at. The value
 * checks it calls, such as time_in and whole_in, don't count their failures, so the code here has
 * to. The states tracks and the drawings are put in time order last, after the bad entries are
 * gone.
 */
#include "import/sections.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/rounding.h"
#include "drawings/drawing.h"
#include "replaydata/filters.h"

namespace tickreel::import {

namespace {

namespace rd = replaydata;

// The caps count entries as they came, before bad ones are dropped. A list exactly at its cap
// passes; one more entry refuses the read, even if that entry would have been dropped.
constexpr std::size_t max_rows = 10'000;
constexpr std::size_t max_names = 40;
constexpr std::size_t max_worn = 12;
constexpr std::size_t max_carried = 28;
constexpr std::size_t max_spans = 1'000;
constexpr std::size_t max_edges = 10'000;
// Also the upper bound of the animation value in check_attack_rows, so raising it widens both.
constexpr std::int64_t largest_item_id = 999'999;

// Matched letter for letter by word_in: "head" passes and "Head" doesn't. The order of the words
// has no effect here.
constexpr std::string_view equipment_slots[] = {"head", "cape",   "amulet", "weapon", "body", "shield",
                                                "legs", "gloves", "boots",  "ring",   "ammo", "quiver"};

std::string states_list_name(std::string_view key) { return fmt::format("states.{} entries", key); }

template <typename Row>
void sort_by_ts(std::vector<Row>& rows) {
    // The stable sort keeps rows with the same time in document order, so the result doesn't vary
    // for equal times.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; });
}

// A list section's rows when it is a list within its cap: none for absent or null, else a refusal.
template <typename Entry>
Checked<const std::vector<Entry>*> capped_rows(const Lenient<std::vector<Entry>>& list, std::string_view name,
                                               std::size_t cap) {
    // A null pointer means "no list" and is not an error, so callers test the result first and the
    // pointer second. The pointer leads into the caller's own list and is good only as long as
    // that list lives.
    if (list.form == Form::absent || list.form == Form::null) return nullptr;
    if (list.form == Form::other) return std::unexpected(not_a_list(name));
    if (list.value.size() > cap) return std::unexpected(too_many(name, list.value.size(), cap));
    return &list.value;
}

std::optional<rd::TickRow> tick_row(const LooseList& row, const CheckContext& context) {
    // A row is exactly six values: time, tick, then four small counts. The size test has to come
    // first, since the reads by position below don't check their bounds.
    if (!row.has_value() || row.value.size() != 6) return std::nullopt;
    const auto& v = row.value;
    auto ts = time_in(v[0], context);
    auto tick = whole_in(v[1], 0, largest_tick);
    if (!ts || !tick) return std::nullopt;
    rd::TickRow out{*ts, *tick, 0, 0, 0, 0};
    for (std::size_t i = 2; i < 6; ++i) {
        auto [passes, count] = is_small_count(v, i);
        // One bad count gives up the whole row; the 0 that comes with a failed test must not be
        // stored as if it had been read.
        if (!passes) return std::nullopt;
        out[i] = count;
    }
    return out;
}

// A states row's shape and time; counts the row when it fails them.
template <typename Row>
std::optional<std::int64_t> row_time(const Row& row, std::uint64_t values, CheckContext& context) {
    // The time is looked at only when the entry was an array of exactly the expected length. A
    // failure is counted here, so the callers return at once without counting it again.
    auto ts = row.row && row.count == values ? time_in(row.ts, context) : std::nullopt;
    if (!ts) ++context.dropped;
    return ts;
}

Checked<std::optional<rd::PrayersRow>> prayers_row(const PrayersRow& row, CheckContext& context) {
    static constexpr auto overheads = std::span<const std::string_view>(rd::overhead_prayers);
    auto ts = row_time(row, 3, context);
    if (!ts) return std::nullopt;
    if (!row.active.has_value()) {
        ++context.dropped;
        return std::nullopt;
    }
    // Too many names is a refusal of the whole read, while a missing list above costs just this
    // row.
    if (row.active.value.size() > max_names)
        return std::unexpected(too_many("active prayers", row.active.value.size(), max_names));
    // An overhead word that isn't known leaves the field empty; the row stays and nothing is
    // counted.
    rd::PrayersRow out{*ts, {}, word_in(row.overhead, overheads)};
    for (const auto& name : row.active.value) {
        // A bad name costs only itself. With three names of which one is a number, the row keeps
        // two and the count goes up by one.
        if (auto kept = clean_text(name, 40, false)) {
            out.active.push_back(std::move(*kept));
        } else {
            ++context.dropped;
        }
    }
    return out;
}

Checked<std::optional<rd::EquipmentRow>> equipment_row(const EquipmentRow& row, CheckContext& context) {
    auto ts = row_time(row, 2, context);
    if (!ts) return std::nullopt;
    if (!row.items.has_value()) {
        ++context.dropped;
        return std::nullopt;
    }
    if (row.items.value.size() > max_worn)
        return std::unexpected(too_many("worn items", row.items.value.size(), max_worn));
    rd::EquipmentRow out{*ts, {}};
    for (const auto& item : row.items.value) {
        // The entry's form is tested before its fields are used. An entry that isn't a record
        // leaves both results empty and falls into the same drop as a bad slot or id.
        auto slot = item.has_value() ? word_in(item.value.slot, equipment_slots) : std::nullopt;
        auto id = item.has_value() ? whole_in(item.value.id, 0, largest_item_id) : std::nullopt;
        if (!slot || !id) {
            ++context.dropped;
            continue;
        }
        // The name is optional: one that fails clean_text leaves it empty, and the item is kept
        // without a count.
        out.items.push_back({std::move(*slot), *id, clean_text(item.value.name, 100, false)});
    }
    return out;
}

Checked<std::optional<rd::SpecRow>> spec_row(const SpecRow& row, CheckContext& context) {
    auto ts = row_time(row, 2, context);
    if (!ts) return std::nullopt;
    // Energy may have a fraction, and both 0 and 100 pass. A row without a usable energy has
    // nothing left to tell, so it is dropped whole.
    auto energy = number_in(row.energy, 0, 100);
    if (!energy) {
        ++context.dropped;
        return std::nullopt;
    }
    return rd::SpecRow{*ts, *energy};
}

Checked<std::optional<std::vector<std::int64_t>>> inventory_slots(const LooseList& slots, CheckContext& context) {
    // No list at all gives an empty optional and no count, which differs from a list whose entries
    // were all bad: that gives an empty vector and one count for each.
    if (!slots.has_value()) return std::nullopt;
    if (slots.value.size() > max_carried)
        return std::unexpected(too_many("inventory slots", slots.value.size(), max_carried));
    std::vector<std::int64_t> out;
    for (const auto& slot : slots.value) {
        // Slots run from 0 to 27, which makes 28 places, the same number as max_carried.
        if (auto kept = whole_in(slot, 0, 27)) {
            out.push_back(*kept);
        } else {
            ++context.dropped;
        }
    }
    return out;
}

Checked<std::optional<rd::InventoryRow>> inventory_row(const InventoryRow& row, CheckContext& context) {
    auto ts = row_time(row, 2, context);
    if (!ts) return std::nullopt;
    if (!row.items.has_value()) {
        ++context.dropped;
        return std::nullopt;
    }
    if (row.items.value.size() > max_carried)
        return std::unexpected(too_many("inventory items", row.items.value.size(), max_carried));
    rd::InventoryRow out{*ts, {}};
    for (const auto& item : row.items.value) {
        auto id = item.has_value() ? whole_in(item.value.id, 0, largest_item_id) : std::nullopt;
        auto qty = item.has_value() ? whole_in(item.value.qty, 0, largest_tick) : std::nullopt;
        // Both id and quantity are needed. A quantity of 0 passes, as does an id of 0.
        if (!id || !qty) {
            ++context.dropped;
            continue;
        }
        auto slots = inventory_slots(item.value.slots, context);
        // An overlong slot list in a single item refuses the whole read, so the error is passed up
        // instead of being counted as a drop.
        if (!slots) return std::unexpected(std::move(slots.error()));
        out.items.push_back({*id, clean_text(item.value.name, 100, false), *qty, std::move(*slots)});
    }
    return out;
}

// One list of the states: capped, each row checked by `check_row`, the kept rows sorted by time.
template <typename Out, typename Row, typename CheckRow>
Checked<std::vector<Out>> states_track(const Lenient<std::vector<Row>>& track, std::string_view key,
                                       CheckContext& context, CheckRow&& check_row) {
    // Kept in a local because capped_rows takes only a view of the name.
    const auto name = states_list_name(key);
    auto rows = capped_rows(track, name, max_rows);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<Out> out;
    if (!*rows) return out;
    out.reserve((*rows)->size());
    for (const auto& row : **rows) {
        auto kept = check_row(row, context);
        // The outer layer is a refusal and ends the track at once. The inner one is a dropped row,
        // already counted by the row check, so it is skipped in silence.
        if (!kept) return std::unexpected(std::move(kept.error()));
        if (*kept) out.push_back(std::move(**kept));
    }
    sort_by_ts(out);
    return out;
}

// For tracks whose rows hold no inner lists with caps. `check` takes the whole list and can only
// drop rows, never refuse, so its result needs no error test.
template <typename Out, typename Check>
Checked<std::vector<Out>> loose_track(const LooseRows& track, std::string_view key, CheckContext& context,
                                      Check&& check) {
    auto rows = capped_rows(track, states_list_name(key), max_rows);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!*rows) return std::vector<Out>{};
    auto out = check(**rows, context);
    sort_by_ts(out);
    return out;
}

// Reads just the pair it is handed and remembers nothing between calls. Both coordinates must lie
// from 0 to 1, ends included.
std::optional<std::pair<double, double>> next_drawing_point(const LooseList& point) {
    if (!point.has_value() || point.value.size() != 2) return std::nullopt;
    auto x = number_in(point.value[0], 0, 1);
    auto y = number_in(point.value[1], 0, 1);
    if (!x || !y) return std::nullopt;
    // Scales, rounds and scales back: 0.123456 becomes 1234.56, then 1235, then 0.1235. The range
    // was tested before this, and rounding can't carry a value past 0 or 1.
    auto four_places = [](double v) { return static_cast<double>(round_half_up(v * 10'000)) / 10'000; };
    return std::pair{four_places(*x), four_places(*y)};
}

// Gives an empty result without counting, since check_drawings counts once for the drawing. Only
// the start is held within the clip; the duration has its own limits and may run past the clip's
// end.
std::optional<rd::Drawing> drawing(const RawDrawing& in, double clip_ms) {
    auto id = text_passing(in.id, drawings::is_drawing_id);
    auto ts = number_in(in.ts, 0, clip_ms);
    auto dur = number_in(in.dur, drawings::kMinDur, drawings::kMaxDur);
    auto tool = word_in(in.tool, drawings::kTools);
    auto color = word_in(in.color, drawings::kColors);
    auto width = whole_in(in.width, 1, 3);
    // Each of these fields is required. The author isn't among them: a bad one is left empty
    // further down.
    if (!id || !ts || !dur || !tool || !color || !width || !in.points.has_value()) return std::nullopt;
    rd::Drawing out{std::move(*id),
                    round_half_up(*ts),
                    round_half_up(*dur),
                    std::move(*tool),
                    std::move(*color),
                    *width,
                    {},
                    clean_text(in.author, 40, false)};
    for (const auto& raw : in.points.value) {
        auto point = next_drawing_point(raw);
        // One bad point loses the whole drawing, because leaving it out would change the shape.
        if (!point) return std::nullopt;
        out.points.push_back(*point);
    }
    // A pen stroke needs at least one point; each other tool needs exactly two.
    const bool fits = out.tool == "pen" ? !out.points.empty() : out.points.size() == 2;
    if (!fits) return std::nullopt;
    return out;
}

// Joins stretches that overlap or touch: 0-100, 100-200 and 300-400 become 0-200 and 300-400. The
// result is in order and without overlaps, which edges_inside depends on.
std::vector<replaydata::MsPair> merged_spans(std::vector<replaydata::MsPair> spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<replaydata::MsPair> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second) {
            // The larger end is kept because a later stretch may lie inside the earlier one: 0-500
            // followed by 100-200 must stay 0-500.
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// Needs `spans` sorted and apart, as merged_spans returns them. Both ends of a stretch count as
// inside. With stretches 0-200 and 300-400, the edges 50, 50, 250, 300 leave 50 and 300, and two
// are counted as dropped.
std::vector<std::int64_t> edges_inside(std::vector<std::int64_t> edges, const std::vector<replaydata::MsPair>& spans,
                                       CheckContext& context) {
    std::sort(edges.begin(), edges.end());
    std::vector<std::int64_t> kept;
    // Never moves back: the edges are sorted, so a stretch that ended before one edge can't hold a
    // later one.
    std::size_t span = 0;
    for (auto edge : edges) {
        while (span < spans.size() && spans[span].second < edge) ++span;
        // Covers an edge after the last stretch, one in a gap, and a repeat of the edge just kept.
        // The first test must stay first, as it guards the index in the second.
        if (span == spans.size() || edge < spans[span].first || (!kept.empty() && kept.back() == edge)) {
            ++context.dropped;
            continue;
        }
        kept.push_back(edge);
    }
    return kept;
}

}  // namespace

// Kept rows stay in the order they came; unlike the states tracks, they aren't sorted here.
Checked<std::vector<rd::TickRow>> check_tick_rows(const LooseRows& ticks, CheckContext& context) {
    auto rows = capped_rows(ticks, "game ticks", max_rows);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<rd::TickRow> out;
    if (!*rows) return out;
    out.reserve((*rows)->size());
    for (const auto& row : **rows) {
        if (auto kept = tick_row(row, context)) {
            out.push_back(*kept);
        } else {
            ++context.dropped;
        }
    }
    return out;
}

// Neither caps nor sorts; loose_track does both around it for the states.
std::vector<rd::PlayerAttackRow> check_attack_rows(const std::vector<LooseList>& rows, CheckContext& context) {
    std::vector<rd::PlayerAttackRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        const bool shaped = row.has_value() && row.value.size() == 4;
        // Each step runs only if the one before it passed, so testing the last result covers the
        // whole chain, the row's shape included.
        auto ts = shaped ? time_in(row.value[0], context) : std::nullopt;
        auto tick = ts ? whole_in(row.value[1], 0, largest_tick) : std::nullopt;
        // The lower bound is -1, so that value is kept as it is and not dropped.
        auto anim = tick ? whole_in(row.value[2], -1, largest_item_id) : std::nullopt;
        if (!anim) {
            ++context.dropped;
            continue;
        }
        out.push_back({*ts, *tick, *anim, clean_text(row.value[3], 64, false)});
    }
    return out;
}

std::vector<rd::DamageTakenRow> check_damage_rows(const std::vector<LooseList>& rows, CheckContext& context) {
    std::vector<rd::DamageTakenRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        const bool shaped = row.has_value() && row.value.size() == 4;
        auto ts = shaped ? time_in(row.value[0], context) : std::nullopt;
        auto tick = ts ? whole_in(row.value[1], 0, largest_tick) : std::nullopt;
        auto amount = tick ? whole_in(row.value[2], 0, largest_count) : std::nullopt;
        // Unlike the name in an attack row, the fourth value is required here, and a bad one drops
        // the row.
        auto hitsplat = amount ? text_passing(row.value[3], is_upper_name) : std::nullopt;
        if (!hitsplat) {
            ++context.dropped;
            continue;
        }
        out.push_back({*ts, *tick, *amount, std::move(*hitsplat)});
    }
    return out;
}

Checked<rd::PlayerStates> check_states(const Lenient<PlayerStates>& states, CheckContext& context) {
    rd::PlayerStates out;
    // Missing states are no error: the caller gets a value with every track empty.
    if (states.form == Form::absent || states.form == Form::null) return out;
    if (states.form == Form::other) return std::unexpected("The states aren't an object");
    const auto& in = states.value;
    // The tracks are checked one after another and the first refusal ends the read. Drops counted
    // up to then remain in the context.
    auto prayers = states_track<rd::PrayersRow>(in.prayers, "prayers", context, prayers_row);
    if (!prayers) return std::unexpected(std::move(prayers.error()));
    auto equipment = states_track<rd::EquipmentRow>(in.equipment, "equipment", context, equipment_row);
    if (!equipment) return std::unexpected(std::move(equipment.error()));
    auto spec = states_track<rd::SpecRow>(in.spec, "spec", context, spec_row);
    if (!spec) return std::unexpected(std::move(spec.error()));
    auto inventory = states_track<rd::InventoryRow>(in.inventory, "inventory", context, inventory_row);
    if (!inventory) return std::unexpected(std::move(inventory.error()));
    auto attacks = loose_track<rd::PlayerAttackRow>(in.attacks, "attacks", context, check_attack_rows);
    if (!attacks) return std::unexpected(std::move(attacks.error()));
    auto damage = loose_track<rd::DamageTakenRow>(in.damage_taken, "damageTaken", context, check_damage_rows);
    if (!damage) return std::unexpected(std::move(damage.error()));
    return rd::PlayerStates{std::move(*prayers),   std::move(*equipment), std::move(*spec),
                            std::move(*inventory), std::move(*attacks),   std::move(*damage)};
}

Checked<std::optional<rd::TickEdges>> check_tick_edges(const Lenient<RawTickEdges>& raw, CheckContext& context,
                                                       double clip_ms) {
    if (raw.form == Form::absent || raw.form == Form::null) return std::nullopt;
    // A value of the wrong kind costs a single drop here, where check_states refuses the read.
    if (raw.form == Form::other) {
        ++context.dropped;
        return std::nullopt;
    }
    const auto& in = raw.value;
    if (in.spans.has_value() && in.spans.value.size() > max_spans)
        return std::unexpected(too_many("tick counter stretches", in.spans.value.size(), max_spans));
    std::vector<rd::MsPair> spans;
    for (const auto& span : in.spans.value) {
        const bool pair = span.has_value() && span.value.size() == 2;
        auto start = pair ? time_between(span.value[0], 0, clip_ms) : std::nullopt;
        auto end = pair ? time_between(span.value[1], 0, clip_ms) : std::nullopt;
        // Compared after rounding to whole ms, so a stretch from 10.2 to 10.4 becomes 10-10 and is
        // dropped as empty.
        if (start && end && *start < *end) {
            spans.emplace_back(*start, *end);
        } else {
            ++context.dropped;
        }
    }
    if (in.edges.has_value() && in.edges.value.size() > max_edges)
        return std::unexpected(too_many("tick edges", in.edges.value.size(), max_edges));
    std::vector<std::int64_t> edges;
    for (const auto& edge : in.edges.value) {
        if (auto at = time_between(edge, 0, clip_ms)) {
            edges.push_back(*at);
        } else {
            ++context.dropped;
        }
    }
    // Tested after both loops, so the drops and the cap of whichever list did come are dealt with
    // before the section is given up.
    if (!in.spans.has_value() || !in.edges.has_value()) {
        ++context.dropped;
        return std::nullopt;
    }
    auto merged = merged_spans(std::move(spans));
    // The stretches must be merged before the edges are tested against them.
    auto kept = edges_inside(std::move(edges), merged, context);
    // Without a stretch no edge can be kept, so each edge has been counted already and the section
    // adds one more: three edges and no stretch make four drops. Stretches without edges are kept.
    if (merged.empty()) {
        ++context.dropped;
        return std::nullopt;
    }
    return rd::TickEdges{std::move(merged), std::move(kept)};
}

Checked<std::optional<std::vector<rd::Drawing>>> check_drawings(const RecordList<RawDrawing>& raw,
                                                                CheckContext& context, double clip_ms) {
    if (raw.form == Form::absent || raw.form == Form::null) return std::nullopt;
    if (raw.form == Form::other) {
        ++context.dropped;
        return std::nullopt;
    }
    if (raw.value.size() > drawings::kKeptMax)
        return std::unexpected(too_many("drawings", raw.value.size(), drawings::kKeptMax));
    std::vector<rd::Drawing> out;
    for (const auto& entry : raw.value) {
        // Tested before the drawing's other fields, so an overlong point list refuses the read
        // even in a drawing that would have been dropped.
        if (entry.has_value() && entry.value.points.has_value() &&
            entry.value.points.value.size() > drawings::kMaxPoints)
            return std::unexpected(fmt::format("Too many points in one drawing ({}; at most {})",
                                               entry.value.points.value.size(), drawings::kMaxPoints));
        auto kept = entry.has_value() ? drawing(entry.value, clip_ms) : std::nullopt;
        // The first drawing with an id wins, in document order because sorting comes later. The
        // search through all kept ones stays bounded by the cap above.
        const bool repeated =
            kept && std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.id == kept->id; });
        if (!kept || repeated) {
            ++context.dropped;
            continue;
        }
        out.push_back(std::move(*kept));
    }
    // An empty list and a list with nothing usable both end up the same as no drawings at all.
    if (out.empty()) return std::nullopt;
    sort_by_ts(out);
    return out;
}

}  // namespace tickreel::import
