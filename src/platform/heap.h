// How the program's heap gives memory back to the system. The program handles a few large texts for a
// moment (a timeline answer on its way out, the start's reading), whose freed pages would otherwise stay
// with the program.
#pragma once

namespace tickreel::platform {

// From now on a block of 256 KiB or more has pages of its own, given back as soon as it is freed. Called
// once at start, before other threads.
void give_back_large_blocks();

// Gives the heap's free pages back to the system.
void give_back_free_memory();

}  // namespace tickreel::platform
