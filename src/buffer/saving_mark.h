// The count of saves in progress, saved replays and clips alike: both copy footage out of the buffer, and a
// recordings move, a footage deletion, an update's install and quitting wait for the count to be 0.
#pragma once

#include "state/app_state.h"

namespace tickreel::buffer {

// Holds one unit of the count of saves in progress for its life.
class SavingMark {
public:
    explicit SavingMark(state::AppState& state) : state_(state) { state_.saving.fetch_add(1); }
    ~SavingMark() { state_.saving.fetch_sub(1); }
    SavingMark(const SavingMark&) = delete;
    SavingMark& operator=(const SavingMark&) = delete;

private:
    state::AppState& state_;
};

}  // namespace tickreel::buffer
