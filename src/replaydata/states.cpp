/*
 * Turns the rows of the player's state tracks into short arrays that start with their moment.
 * read_state_list drives one track: it checks a row's length and moment, then hands the row to the
 * track's reader, which checks the other elements by position and builds the stored row.
 * state_tracks pairs each key with a row length and a reader, and these two must agree, because
 * the readers index the row without checking its size. An empty Kept refuses a single row, while
 * an error is passed on as a failure.
 */
#include "replaydata/states.h"

#include <fmt/format.h>

namespace tickreel::replaydata {

namespace {

constexpr std::size_t max_rows = 10'000;

const std::string_view worn_slots[] = {"head", "cape",   "amulet", "weapon", "body", "shield",
                                       "legs", "gloves", "boots",  "ring",   "ammo", "quiver"};

// The moment goes first because read_state_list sorts by row[0]. A moment of 1200 with an energy
// of 50 is stored as [1200, 50].
Value stored_row(std::int64_t moment, std::initializer_list<Value> fields) {
    Value row = Value::array({Value(moment)});
    for (const auto& f : fields) row.push_back(f);
    return row;
}

// A refused element becomes null instead of vanishing, so the stored row keeps its length and
// positions.
Value or_null(Kept kept) { return kept ? std::move(*kept) : Value(); }

ReadResult read_worn_item(const Value& item) {
    if (!item.is_object()) return Kept();
    Value out = Value::object();
    if (!put_required(out, item, {{"slot", word_in(worn_slots)}, {"id", int_in(0, 999'999)}})) return Kept();
    put_optional(out, item, {{"name", text_of(100)}});
    return Kept(std::move(out));
}

ReadResult read_inventory_item(ReadContext& ctx, const Value& item) {
    if (!item.is_object()) return Kept();
    Value out = Value::object();
    if (!put_required(out, item, {{"id", int_in(0, 999'999)}, {"qty", int_in(0, max_tick)}})) return Kept();
    put_optional(out, item, {{"name", text_of(100)}});
    // The 28 slots are numbered 0 to 27. An error here fails the item, but a refused list only
    // leaves "slots" out and the item stays.
    auto slots = read_capped_list(ctx, member(item, "slots"), 28, "inventory slots",
                                  [](const Value& slot) -> ReadResult { return keep_int_in_range(slot, 0, 27); });
    if (!slots) return fail(std::move(slots.error()));
    if (*slots) out["slots"] = std::move(**slots);
    return Kept(std::move(out));
}

}  // namespace

// The row length counts the moment too: an attack's 4 are the moment, tick, animation and a text,
// so its reader may go up to row[3]. A reader that needs a further element needs a larger length
// here.
const StateTrack state_tracks[6] = {
    {"prayers", 3, read_active_prayers}, {"equipment", 2, read_worn_items},  {"spec", 2, read_spec_energy},
    {"inventory", 2, read_inventory},    {"attacks", 4, read_player_attack}, {"damageTaken", 4, read_damage_taken},
};

// The list of active prayers decides whether the row is kept. An overhead that isn't one of the
// known words is merely stored as null.
ReadResult read_active_prayers(ReadContext& ctx, const Value& row, std::int64_t moment) {
    auto active = read_capped_list(ctx, row[1], 40, "active prayers",
                                   [](const Value& name) -> ReadResult { return keep_text(name, 40, false); });
    if (!active) return active;
    if (!*active) return Kept();
    return Kept(stored_row(moment, {std::move(**active), or_null(keep_word_in(row[2], overhead_prayers))}));
}

ReadResult read_worn_items(ReadContext& ctx, const Value& row, std::int64_t moment) {
    auto items = read_capped_list(ctx, row[1], 12, "worn items", read_worn_item);
    if (!items || !*items) return items;
    return Kept(stored_row(moment, {std::move(**items)}));
}

ReadResult read_spec_energy(ReadContext&, const Value& row, std::int64_t moment) {
    Kept energy = keep_number_in_range(row[1], 0, 100);
    if (!energy) return Kept();
    return Kept(stored_row(moment, {std::move(*energy)}));
}

ReadResult read_inventory(ReadContext& ctx, const Value& row, std::int64_t moment) {
    auto items = read_capped_list(ctx, row[1], 28, "inventory items",
                                  [&ctx](const Value& item) { return read_inventory_item(ctx, item); });
    if (!items || !*items) return items;
    return Kept(stored_row(moment, {std::move(**items)}));
}

// The tick and the animation, which may be -1, are required. The text is not, and becomes null
// when refused.
ReadResult read_player_attack(ReadContext&, const Value& row, std::int64_t moment) {
    Kept tick = keep_int_in_range(row[1], 0, max_tick);
    Kept anim = keep_int_in_range(row[2], -1, 999'999);
    if (!tick || !anim) return Kept();
    return Kept(stored_row(moment, {std::move(*tick), std::move(*anim), or_null(keep_text(row[3], 64, false))}));
}

// Unlike an attack's text, no element here may fall back to null: one refused value refuses the
// row.
ReadResult read_damage_taken(ReadContext&, const Value& row, std::int64_t moment) {
    Kept tick = keep_int_in_range(row[1], 0, max_tick);
    Kept amount = keep_int_in_range(row[2], 0, max_amount);
    Kept hitsplat = keep_upper_name(row[3]);
    if (!tick || !amount || !hitsplat) return Kept();
    return Kept(stored_row(moment, {std::move(*tick), std::move(*amount), std::move(*hitsplat)}));
}

Result<Value> read_state_list(ReadContext& ctx, const Value& states, std::string_view key, std::size_t row_length,
                              RowReader read_row) {
    std::string what = fmt::format("states.{} entries", key);
    auto stored = read_required_list(ctx, member(states, key), max_rows, what, [&](const Value& row) -> ReadResult {
        // The length must match exactly, so a longer row is refused as well as a shorter one. This
        // check makes the readers' fixed indexes valid.
        if (!row.is_array() || row.size() != row_length) return Kept();
        Kept moment = to_relative_ms(ctx, row[0]);
        if (!moment) return Kept();
        return read_row(ctx, row, moment->get<std::int64_t>());
    });
    if (!stored) return stored;
    sort_by_time(*stored, [](const Value& row) { return row[0].get<std::int64_t>(); });
    return stored;
}

}  // namespace tickreel::replaydata
