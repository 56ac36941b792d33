/*
 * Builds a clip's document by choosing and splitting its window, then passing the pieces through
 * one reader per section. A single ReadContext, tied to the window's start, goes through the
 * readers: it turns times into clip time and adds up the skipped entries, so its count is complete
 * only after the last section. A list over its cap ends the build with an error, while a single
 * bad event, tick row or drawing is dropped and counted.
 */
#include "replaydata/document.h"

#include <algorithm>
#include <vector>

#include "drawings/drawings_store.h"
#include "replaydata/clip_header.h"
#include "replaydata/drawings.h"
#include "replaydata/event_table.h"
#include "replaydata/header.h"
#include "replaydata/pvm_block.h"
#include "replaydata/states.h"

namespace tickreel::replaydata {

namespace {

constexpr std::size_t kMaxEvents = 20'000;
constexpr std::size_t kMaxTickRows = 10'000;
constexpr std::int64_t kMaxTickValue = 10'000;

// Null stands both for a type that isn't a string and for one the table doesn't have. read_events
// passes over either without adding it to the skipped count.
const EventType* carried_type(const Value& event) {
    const Value& type = member(event, "type");
    return type.is_string() ? event_type(type.get_ref<const std::string&>()) : nullptr;
}

// The event as the document keeps it; none (counted) for a refused time or source.
Kept read_event(ReadContext& ctx, const EventType& type, const Value& event) {
    Kept ts = to_relative_ms(ctx, member(event, "ts"));
    if (!ts) return std::nullopt;
    Value out = {{"type", type.type}, {"ts", std::move(*ts)}};
    // The loop follows the table's fields, not the event's members, so a member the table doesn't
    // list is never copied. A field that fails its rule is left out and the event stays.
    for (const auto& field : type.fields) {
        auto it = event.find(field.key);
        if (it == event.end()) continue;
        if (auto kept = keep_field(ctx, field.kind, *it)) out[std::string(field.key)] = std::move(*kept);
    }
    // A source may be missing, but one that is present must be a known word: unlike a bad field, a
    // bad source refuses the whole event.
    auto source = event.find("source");
    if (source == event.end()) return out;
    if (!keep_word_in(*source, kEventSources)) return std::nullopt;
    out["source"] = *source;
    return out;
}

// Takes the row as the splitter lays it out: ts, tick, hp, maxHp, prayer, maxPrayer. One unusable
// element refuses the whole row, since the positions carry the meaning and none can be left out.
Kept read_tick_row(ReadContext& ctx, const Value& row) {
    if (!row.is_array() || row.size() != 6) return std::nullopt;
    Kept ts = to_relative_ms(ctx, row[0]);
    Kept tick = keep_int_in_range(row[1], 0, max_tick);
    if (!ts || !tick) return std::nullopt;
    Value out = Value::array({std::move(*ts), std::move(*tick)});
    for (std::size_t i = 2; i < 6; ++i) {
        Kept value = keep_int_in_range(row[i], 0, kMaxTickValue);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
    }
    return out;
}

// The sort key of a tick row. A row of another shape gives 0, so the comparison has a number in
// every case.
std::int64_t first_whole(const Value& row) {
    return row.is_array() && !row.empty() && row[0].is_number_integer() ? row[0].get<std::int64_t>() : 0;
}

}  // namespace

Result<Value> read_events(ReadContext& ctx, std::span<const Value> events) {
    // Holds pointers into the caller's span, so no event is copied before the cap has been
    // checked.
    std::vector<std::pair<const EventType*, const Value*>> carried;
    for (const auto& event : events)
        if (const auto* type = carried_type(event)) carried.emplace_back(type, &event);
    // Only events of a carried type count towards the cap: 25,000 events of which 19,000 have a
    // type in the table pass, and so do exactly 20,000 carried ones.
    if (carried.size() > kMaxEvents) return fail(too_many("events", carried.size(), kMaxEvents));
    Value out = Value::array();
    for (const auto& [type, event] : carried) {
        if (auto kept = read_event(ctx, *type, *event))
            out.push_back(std::move(*kept));
        else
            ++ctx.skipped;
    }
    sort_by_time(out, [](const Value& e) { return e["ts"].get<std::int64_t>(); });
    return out;
}

Result<Value> read_tick_rows(ReadContext& ctx, std::span<const Value> rows) {
    // Here the cap is on the rows as they come in, including those that would be refused below.
    if (rows.size() > kMaxTickRows) return fail(too_many("game ticks", rows.size(), kMaxTickRows));
    Value out = Value::array();
    for (const auto& row : rows) {
        if (auto kept = read_tick_row(ctx, row))
            out.push_back(std::move(*kept));
        else
            ++ctx.skipped;
    }
    sort_by_time(out, first_whole);
    return out;
}

Result<Value> read_states(ReadContext& ctx, const Value& states) {
    Value out = Value::object();
    for (const auto& track : state_tracks) {
        auto rows = read_state_list(ctx, states, track.key, track.row_length, track.read_row);
        if (!rows) return fail(std::move(rows.error()));
        out[std::string(track.key)] = std::move(*rows);
    }
    return out;
}

Result<BuiltDocument> build_document(const WriterParts& parts, const ClipDataRequest& request, std::int64_t now) {
    auto window = clip_window(parts, request);
    if (!window) return fail(std::move(window.error()));
    // Has to follow clip_window, because the window's start is the zero point for the times of all
    // sections.
    ReadContext ctx = ReadContext::for_clip(window->start, request.duration_secs);
    auto events = read_events(ctx, window->split.events);
    if (!events) return fail(std::move(events.error()));
    auto ticks = read_tick_rows(ctx, window->split.ticks);
    if (!ticks) return fail(std::move(ticks.error()));
    auto states = read_states(ctx, window->split.states);
    if (!states) return fail(std::move(states.error()));
    Value pvm = build_pvm_block(parts, *window, request.kept_id, now, ctx);
    // Points into the window, or is null for a clip without a saved replay. The window must stay
    // in place until the header has been built from it.
    const kept::KeptSummary* saved = window->kept ? &window->kept->summary : nullptr;
    Value header = clip_header(request.focus, request.title, saved, window->source, window->start, window->end);
    Value document = Value::object();
    document["v"] = 1;
    document["app"] = kAppVersion;
    document["clip"] = read_clip_header(window->start, ctx.window_end_ms, header, request.duration_secs);
    document["events"] = std::move(*events);
    document["ticks"] = std::move(*ticks);
    document["states"] = std::move(*states);
    document["pvm"] = std::move(pvm);
    if (parts.drawings) {
        std::optional<std::filesystem::path> folder;
        if (window->kept) folder = window->kept->folder;
        const auto cut = drawings::drawings_of_clip(*parts.drawings, folder, window->start, window->end);
        std::vector<Value> clipped;
        for (const auto& drawing : cut.drawings) clipped.push_back(drawing.serialize());
        auto drawings = read_drawings(ctx, clipped, cut.left_out);
        if (!drawings) return fail(std::move(drawings.error()));
        // The key is written only when there is a drawing, while events, ticks and states are
        // written even when empty.
        if (!drawings->empty()) document["drawings"] = std::move(*drawings);
    }
    // The count is read last, since read_drawings still adds to it.
    return BuiltDocument{std::move(document), ctx.skipped};
}

}  // namespace tickreel::replaydata
