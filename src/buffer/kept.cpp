#include "buffer/kept.h"

#include <mutex>
#include <string>

#include "state/app_state.h"
#include "state/event_journal.h"
#include "state/marks.h"

namespace tickreel::kept {

void auto_keep_rules(state::AppState& state, nlohmann::json event) {
    if (!event.is_object()) {
        return;
    }
    const std::int64_t now = state::now_ms();
    const auto type = event.find("type");
    const auto source = event.find("source");
    if (type != event.end() && type->is_string() && source != event.end() && source->is_string()) {
        const std::string& source_text = source->get_ref<const std::string&>();
        state::note_heard(state, source_text, now);
        state::note_heard(state, source_text + ":" + type->get_ref<const std::string&>(), now);
    }
    std::lock_guard lock(state.event_journal_lock);
    state::append_event(state.event_journal, std::move(event), now);
}

}  // namespace tickreel::kept
