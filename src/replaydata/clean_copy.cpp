/*
 * Turns a checked record into JSON text by passing one TextWriter from function to function.
 * write_clean_copy opens the root object and calls the section writers in a fixed order; each
 * writes its key, then a value, and closes what it opened, so the begin and end calls must stay
 * paired. Only members of the record are written, which keeps unknown input fields out. No value
 * is checked here, so the record must already keep its rules.
 */
#include "replaydata/clean_copy.h"

#include <type_traits>
#include <variant>

#include "json/fields.h"

namespace tickreel::replaydata::replaycheck {

namespace {

using json::TextWriter;
using namespace json_text;

void write_clip(TextWriter& w, const ClipHeader& clip) {
    w.key("clip");
    w.begin_object();
    write_whole_or_f64(w, "duration", clip.duration);
    write_str(w, "kind", clip.kind);
    write_str(w, "title", clip.title);
    write_opt_string(w, "detail", clip.detail);
    write_opt_string(w, "icon", clip.icon);
    write_opt_string(w, "bossKey", clip.boss_key);
    write_opt_i64(w, "kc", clip.kc);
    write_figure(w, "fightSecs", clip.fight_secs, Figures::whole_as_integers);
    write_opt_i64(w, "focus", clip.focus);
    // The key comes before the test, so "stats" is present either way and a clip without
    // statistics has null there.
    w.key("stats");
    if (clip.stats)
        write_fight_stats(*clip.stats, w);
    else
        w.null();
    w.end_object();
}

void write_event_value(TextWriter& w, const EventValue& value) {
    std::visit(
        [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The types are compared exactly, so a bool is not written as a number. The tests must
            // be `if constexpr`: each call has to compile only for its own type. The last branch
            // takes FightStats, and a type added to EventValue would land there unless it gets a
            // branch of its own.
            if constexpr (std::is_same_v<T, std::int64_t>)
                w.i64(v);
            else if constexpr (std::is_same_v<T, double>)
                w.whole_or_f64(v);
            else if constexpr (std::is_same_v<T, std::string>)
                w.string(v);
            else if constexpr (std::is_same_v<T, bool>)
                w.boolean(v);
            else
                write_fight_stats(v, w);
        },
        value);
}

void write_events(TextWriter& w, const std::vector<GameEvent>& events) {
    w.key("events");
    w.begin_array();
    for (const auto& event : events) {
        w.begin_object();
        write_str(w, "type", event.type);
        write_i64(w, "ts", event.ts);
        for (const auto& field : event.fields) {
            w.key(field.name);
            write_event_value(w, field.value);
        }
        // Left out when there is none, rather than written as null.
        if (event.source) write_str(w, "source", *event.source);
        w.end_object();
    }
    w.end_array();
}

void write_ticks(TextWriter& w, const std::vector<TickRow>& ticks) {
    w.key("ticks");
    w.begin_array();
    for (const auto& row : ticks) {
        w.begin_array();
        // The numbers have no keys, so their place in the row is their only meaning; changing the
        // order in TickRow changes the output format.
        for (auto n : row) w.i64(n);
        w.end_array();
    }
    w.end_array();
}

// One track of rows: each row an array led by its time.
template <typename Row, typename WriteFields>
void write_track(TextWriter& w, std::string_view key, const std::vector<Row>& rows, WriteFields&& write_fields) {
    w.key(key);
    w.begin_array();
    for (const auto& row : rows) {
        w.begin_array();
        w.i64(row.ts);
        // The callback adds the values after the time and must close every array or object it
        // opens, but not the row itself, which is closed here.
        write_fields(row);
        w.end_array();
    }
    w.end_array();
}

// Writes a bare value for use inside a row. The null holds the place, so a missing text doesn't
// shorten the array.
void write_opt_text_value(TextWriter& w, const std::optional<std::string>& text) {
    if (text)
        w.string(*text);
    else
        w.null();
}

void write_states(TextWriter& w, const PlayerStates& states) {
    w.key("states");
    w.begin_object();
    // A row at 1200 ms with one active prayer and no overhead becomes [1200,["Piety"],null]. With
    // no active prayers the inner list is written empty.
    write_track(w, "prayers", states.prayers, [&w](const PrayersRow& row) {
        w.begin_array();
        for (const auto& name : row.active) w.string(name);
        w.end_array();
        write_opt_text_value(w, row.overhead);
    });
    write_track(w, "equipment", states.equipment, [&w](const EquipmentRow& row) {
        w.begin_array();
        for (const auto& item : row.items) {
            w.begin_object();
            write_str(w, "slot", item.slot);
            write_i64(w, "id", item.id);
            write_opt_string(w, "name", item.name);
            w.end_object();
        }
        w.end_array();
    });
    write_track(w, "spec", states.spec, [&w](const SpecRow& row) { w.whole_or_f64(row.energy); });
    write_track(w, "inventory", states.inventory, [&w](const InventoryRow& row) {
        w.begin_array();
        for (const auto& item : row.items) {
            w.begin_object();
            write_i64(w, "id", item.id);
            write_opt_string(w, "name", item.name);
            write_i64(w, "qty", item.qty);
            // Slots are optional per item, and the key is skipped when they are unknown.
            if (item.slots) write_int_list(w, "slots", *item.slots);
            w.end_object();
        }
        w.end_array();
    });
    write_track(w, "attacks", states.attacks, [&w](const PlayerAttackRow& row) {
        w.i64(row.tick);
        w.i64(row.anim);
        write_opt_text_value(w, row.target);
    });
    write_track(w, "damageTaken", states.damage_taken, [&w](const DamageTakenRow& row) {
        w.i64(row.tick);
        w.i64(row.amount);
        w.string(row.hitsplat);
    });
    w.end_object();
}

void write_tick_edges(TextWriter& w, const std::optional<TickEdges>& edges) {
    w.key("tickEdges");
    if (!edges) {
        w.null();
        return;
    }
    w.begin_object();
    write_int_pairs(w, "spans", edges->spans);
    write_int_list(w, "edges", edges->edges);
    w.end_object();
}

void write_drawings(TextWriter& w, const std::vector<Drawing>& drawings) {
    w.key("drawings");
    w.begin_array();
    for (const auto& d : drawings) {
        w.begin_object();
        write_str(w, "id", d.id);
        write_i64(w, "ts", d.ts);
        write_i64(w, "dur", d.dur);
        write_str(w, "tool", d.tool);
        write_str(w, "color", d.color);
        write_i64(w, "width", d.width);
        w.key("points");
        w.begin_array();
        // Each point is an array of two numbers, kept in the order of the record, since that order
        // gives the path of the stroke.
        for (const auto& [x, y] : d.points) {
            w.begin_array();
            w.whole_or_f64(x);
            w.whole_or_f64(y);
            w.end_array();
        }
        w.end_array();
        if (d.author) write_str(w, "author", *d.author);
        w.end_object();
    }
    w.end_array();
}

}  // namespace

std::string write_clean_copy(const CheckedReplayData& data) {
    TextWriter w;
    w.begin_object();
    write_i64(w, "v", data.format);
    write_str(w, "app", data.app);
    write_clip(w, data.clip);
    write_events(w, data.events);
    write_ticks(w, data.ticks);
    write_states(w, data.states);
    w.key("pvm");
    write_pvm(data.pvm, w);
    write_tick_edges(w, data.tick_edges);
    // A record without drawings gets no "drawings" key, but an empty list is written as an empty
    // array.
    if (data.drawings) write_drawings(w, *data.drawings);
    w.end_object();
    // Taken only after the root object is closed, so the text is a complete document.
    return w.take();
}

// Writes just the object, so the caller must have written the key first. The clip header and event
// values both come through here and therefore share the same member names.
void write_fight_stats(const FightStats& stats, TextWriter& w) {
    w.begin_object();
    write_whole_or_f64(w, "damage", stats.damage);
    write_whole_or_f64(w, "hits", stats.hits);
    write_whole_or_f64(w, "misses", stats.misses);
    write_whole_or_f64(w, "maxHit", stats.max_hit);
    write_whole_or_f64(w, "attacks", stats.attacks);
    write_whole_or_f64(w, "damageTaken", stats.damage_taken);
    write_whole_or_f64(w, "secs", stats.secs);
    write_whole_or_f64(w, "dps", stats.dps);
    w.end_object();
}

// Writes the key as well, unlike write_fight_stats. Two spans come out as [[0,600],[1200,1800]],
// and no pairs as an empty array.
void write_int_pairs(TextWriter& w, std::string_view key, std::span<const MsPair> pairs) {
    w.key(key);
    w.begin_array();
    for (const auto& [a, b] : pairs) {
        w.begin_array();
        w.i64(a);
        w.i64(b);
        w.end_array();
    }
    w.end_array();
}

// The span parameter views the caller's numbers without copying them, so a vector can be passed
// directly.
void write_int_list(TextWriter& w, std::string_view key, std::span<const std::int64_t> list) {
    write_i64_list(w, key, list);
}

}  // namespace tickreel::replaydata::replaycheck
