/*
 * Answers whether footage may be touched from flags read at the moment of the call. Callers pass
 * holds in their own order, first picks the earliest one in force, and refusal turns it into a 409
 * with its sentence. Only begin_deletion changes state here.
 */
#include "state/footage_gate.h"

#include "state/folders/move_status.h"

namespace tickreel::state {

bool FootageGate::holds(Hold hold) const {
    switch (hold) {
        case Hold::moving:
            return folders::is_moving(app_->moves);
        case Hold::installing:
            // While an update is only downloading, update_underway_ alone is set: this case holds
            // and install_started doesn't.
            return installing_.load() || update_underway_.load();
        case Hold::install_started:
            return installing_.load();
        case Hold::deleting:
            return deleting_.load() != 0;
        case Hold::quitting:
            return app_->quitting.load();
    }
    return false;
}

std::optional<Hold> FootageGate::first(std::initializer_list<Hold> order) const {
    // With both moving and quitting in force, {quitting, moving} answers quitting, so the caller's
    // order decides the message.
    for (Hold hold : order) {
        if (holds(hold)) return hold;
    }
    return std::nullopt;
}

std::optional<std::string_view> FootageGate::first(std::span<const Worded> order) const {
    for (const auto& worded : order) {
        if (holds(worded.hold)) return worded.sentence;
    }
    return std::nullopt;
}

std::optional<Refusal> FootageGate::refusal(std::initializer_list<Hold> order) const {
    if (auto hold = first(order)) return Refusal{409, std::string(sentence(*hold))};
    return std::nullopt;
}

std::string_view FootageGate::sentence(Hold hold) {
    switch (hold) {
        case Hold::moving:
            return folders::kBeingMoved;
        case Hold::installing:
        case Hold::install_started:
            return kUpdateInstalling;
        case Hold::deleting:
            return kFootageBeingDeleted;
        case Hold::quitting:
            return kQuitting;
    }
    return {};
}

std::optional<FootageGate::Deletion> FootageGate::begin_deletion() {
    std::uint32_t idle = 0;
    // Test and mark are one atomic step: of two simultaneous callers one turns 0 into 1, the other
    // finds 1 and gets nothing. The mark lasts as long as the returned Deletion, so the caller
    // must keep it until the work ends.
    if (!deleting_.compare_exchange_strong(idle, 1)) return std::nullopt;
    return Deletion(deleting_);
}

}  // namespace tickreel::state
