#include "buffer/kept.h"

#include <string>

#include "state/event_journal.h"
#include "state/helpers.h"
#include "state/marks.h"

namespace tickreel::kept {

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
    journal.append_event(std::move(event), now);
}

}  // namespace tickreel::kept
