#include "buffer/kept.h"

#include <string>

#include "state/event_journal.h"
#include "state/helpers.h"
#include "state/marks.h"

namespace tickreel::kept {

namespace {

// Installed before any event-making thread starts and never replaced while they run.
KillHistoryHandOff& kill_history_hand_off() {
    static KillHistoryHandOff hand_off;
    return hand_off;
}

bool is_kill_event_type(const nlohmann::json& type) {
    return type.is_string() && (type == "boss_kc" || type == "player_death" || type == "chest");
}

}  // namespace

void set_kill_history_hand_off(KillHistoryHandOff hand_off) { kill_history_hand_off() = std::move(hand_off); }

void hand_to_kill_history(const nlohmann::json& event) {
    const auto& hand_off = kill_history_hand_off();
    if (!hand_off || !event.is_object()) return;
    auto type = event.find("type");
    if (type != event.end() && is_kill_event_type(*type)) hand_off(event);
}

void auto_keep_rules(state::EventJournal& journal, state::HeardFrom& heard, nlohmann::json event) {
    if (!event.is_object()) {
        return;
    }
    const std::int64_t now = state::now_ms();
    const auto type = event.find("type");
    const auto source = event.find("source");
    if (type != event.end() && type->is_string() && source != event.end() && source->is_string()) {
        const std::string& source_text = source->get_ref<const std::string&>();
        heard.note_heard(source_text, now);
        heard.note_heard(source_text + ":" + type->get_ref<const std::string&>(), now);
    }
    // The kill-history step of the rules: the history takes its copy 30 s later with the events around it.
    hand_to_kill_history(event);
    journal.append_event(std::move(event), now);
}

}  // namespace tickreel::kept
