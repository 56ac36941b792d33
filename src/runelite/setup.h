// The RuneLite set-up's own state, made once at start-up and handed to its routes: where it looks for
// running clients, and the lock that lets one settings change (a fix or an undo) run at a time.
#pragma once

#include <mutex>

#include "runelite/profiles.h"

namespace tickreel::runelite {

struct Setup {
    Machine machine;
    std::mutex changing;  // held by a fix or an undo from its first step until its answer is built
};

}  // namespace tickreel::runelite
