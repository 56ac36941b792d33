/*
 * Takes in one game event at a time and passes it through the records in a fixed order: sources
 * heard, latest state, journal line, encounter marks, then the listeners. One wall time is read at
 * the start and used throughout, so these agree on when the event arrived. The journal's answer
 * goes back to the caller, and unwritten_refusal can turn it into an error status.
 */
#include "state/storage/game_events.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/system_text.h"
#include "state/core/log.h"

namespace tickreel::storage {

namespace {

using nlohmann::json;

std::optional<std::string> text_of(const json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An event of type "boss_kc" from "dink" is noted under both "dink" and "dink:boss_kc". If either
// text is missing, neither key is noted.
void note_heard(HeardFrom* heard, const json& event, std::int64_t now) {
    auto source = text_of(event, "source");
    auto type = text_of(event, "type");
    if (!heard || !source || !type) return;
    heard->note_heard(*source, now);
    heard->note_heard(*source + ":" + *type, now);
}

// A leaving event carries the region the player went to, not the one left: the line says so.
std::string where_text(const json& event, bool left) {
    if (auto reason = text_of(event, "reason")) return *reason;
    auto region = event.find("regionId");
    // is_number_integer also accepts unsigned values, and one above INT64_MAX would turn negative
    // when read as signed, so it is treated as unknown.
    if (region != event.end() && region->is_number_integer() &&
        (!region->is_number_unsigned() || region->get<std::uint64_t>() <= INT64_MAX))
        return fmt::format("{}region {}", left ? "now in " : "", region->get<std::int64_t>());
    return "unknown region";
}

void mark_encounter(Encounters* encounters, const json& event, std::int64_t now) {
    auto inside = event.find("inInstance");
    if (!encounters || text_of(event, "type") != "instance" || inside == event.end() || !inside->is_boolean()) return;
    const std::int64_t ts = event_ts(event);
    // An event without a positive time of its own is placed at its arrival.
    const auto change = encounters->note_instance(inside->get<bool>(), ts > 0 ? ts : now);
    // A repeat of the known state writes no log line.
    if (change == MarkChange::none) return;
    const bool left = change != MarkChange::entered;
    state::write_log_line(fmt::format("{} {} ({})", left ? "Left" : "Entered",
                                      text_of(event, "encounter").value_or("an instance"), where_text(event, left)));
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive this object.
GameEvents::GameEvents(EventRecords records, std::vector<EventListener> listeners, const Clock& clock)
    : records_(std::move(records)), listeners_(std::move(listeners)), clock_(&clock) {}

Appended GameEvents::record_event(json event) const {
    if (!event.is_object()) return Appended::dropped;
    const std::int64_t now = clock_->wall_ms();
    note_heard(records_.heard_from.get(), event, now);
    Appended appended = Appended::written;
    if (records_.journal) {
        records_.journal->note_latest_state(event);
        // The journal fills in a missing "ts" on its own copy: the listeners see the event as it came.
        appended = records_.journal->append_event(event, now);
    }
    mark_encounter(records_.encounters.get(), event, now);
    // Listeners run one after another on the caller's thread, also when the journal could not
    // write the event.
    for (const auto& listener : listeners_) listener(event, now);
    return appended;
}

// The trouble is asked for now, not at the time of the append, so a journal that has recovered
// since gives no refusal.
std::optional<StatusAnswer> unwritten_refusal(const GameEvents& events, Appended appended) {
    if (appended != Appended::kept_in_memory || !events.records().journal) return std::nullopt;
    auto trouble = events.records().journal->write_trouble();
    if (!trouble) return std::nullopt;
    return StatusAnswer{is_drive_full(trouble->os_code) ? 507 : 500, trouble->sentence};
}

}  // namespace tickreel::storage
