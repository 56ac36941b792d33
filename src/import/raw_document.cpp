/*
 * Reads replay data from JSON text into raw records, leaving the judgement of their values to
 * later code. Tables of slots tie each JSON name to a member or to a function that reads it, and
 * read_raw_document starts the descent: the document's table leads to the nested tables for clip,
 * tick edges and drawings. One reader is passed all the way down, so its position is shared by
 * every function here.
 */
#include "import/raw_document.h"

#include <span>

namespace tickreel::import {

namespace {

// The strings are the names in the JSON and may differ from the members, as with bossKey and
// boss_key; changing one changes the format that is accepted. A slot with nullptr for its member
// is read by its function instead, as stats is because it has a deserializer of its own.
constexpr Slot<RawClipHeader> clip_slots[] = {
    {"duration", &RawClipHeader::duration},
    {"kind", &RawClipHeader::kind},
    {"title", &RawClipHeader::title},
    {"detail", &RawClipHeader::detail},
    {"icon", &RawClipHeader::icon},
    {"bossKey", &RawClipHeader::boss_key},
    {"kc", &RawClipHeader::kc},
    {"fightSecs", &RawClipHeader::fight_secs},
    {"focus", &RawClipHeader::focus},
    {"stats", nullptr, [](json::Reader& r, RawClipHeader& c) { return FightStats::deserialize(r, c.stats); }},
};

constexpr Slot<RawTickEdges> tick_edges_slots[] = {
    {"spans", nullptr, [](json::Reader& r, RawTickEdges& t) { return read_values_within_budget(r, t.spans); }},
    {"edges", nullptr, [](json::Reader& r, RawTickEdges& t) { return read_value_within_budget(r, t.edges); }},
};

constexpr Slot<RawDrawing> drawing_slots[] = {
    {"id", &RawDrawing::id},
    {"ts", &RawDrawing::ts},
    {"dur", &RawDrawing::dur},
    {"tool", &RawDrawing::tool},
    {"color", &RawDrawing::color},
    {"width", &RawDrawing::width},
    {"points", nullptr, [](json::Reader& r, RawDrawing& d) { return read_values_within_budget(r, d.points); }},
    {"author", &RawDrawing::author},
};

Status read_events(json::Reader& r, RawReplayData& d) {
    return read_list(r, d.events, event_entry_weight, GameEvent::deserialize);
}

// Each entry is read into its own Lenient record through the drawing table, with the list weighed
// by drawing_entry_weight.
Status read_drawings(json::Reader& r, RawReplayData& d) {
    return read_list(r, d.drawings, drawing_entry_weight, [](json::Reader& rr, Lenient<RawDrawing>& entry) {
        return read_record(rr, entry, std::span<const Slot<RawDrawing>>(drawing_slots));
    });
}

// Stands after the other tables and the two list functions because its entries refer to them.
constexpr Slot<RawReplayData> document_slots[] = {
    {"v", &RawReplayData::v},
    {"app", &RawReplayData::app},
    {"clip", nullptr,
     [](json::Reader& r, RawReplayData& d) {
         return read_record(r, d.clip, std::span<const Slot<RawClipHeader>>(clip_slots));
     }},
    {"events", nullptr, read_events},
    {"ticks", nullptr, [](json::Reader& r, RawReplayData& d) { return read_values_within_budget(r, d.ticks); }},
    {"states", nullptr,
     [](json::Reader& r, RawReplayData& d) { return read_record_with(r, d.states, PlayerStates::deserialize); }},
    {"pvm", nullptr,
     [](json::Reader& r, RawReplayData& d) { return read_record_with(r, d.pvm, PvmBlock::deserialize); }},
    {"tickEdges", nullptr,
     [](json::Reader& r, RawReplayData& d) {
         return read_record(r, d.tick_edges, std::span<const Slot<RawTickEdges>>(tick_edges_slots));
     }},
    {"drawings", nullptr, read_drawings},
};

}  // namespace

Status RawReplayData::deserialize(json::Reader& r, RawReplayData& out) {
    return read_members(r, out, std::span<const Slot<RawReplayData>>(document_slots));
}

// Has three outcomes: an error when reading or finishing fails, an empty optional when reading
// succeeds but yields no record, and otherwise the document. A caller must test both layers before
// using it.
Result<std::optional<RawReplayData>> read_raw_document(std::string_view text) {
    json::Reader r(text);
    Lenient<RawReplayData> document;
    if (auto s = read_record_with(r, document, RawReplayData::deserialize); !s) return fail(std::move(s.error()));
    // Comes after the record has been read, and its failure refuses the whole text even though a
    // document was already filled in.
    if (auto s = r.finish(); !s) return fail(std::move(s.error()));
    if (!document.has_value()) return std::optional<RawReplayData>();
    return std::optional<RawReplayData>(std::move(document.value));
}

}  // namespace tickreel::import
