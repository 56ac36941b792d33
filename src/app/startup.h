// The program's start-up: builds the one application state and starts the server and the
// long-running threads in a fixed order; and the quit that stops them again.
#pragma once

#include <string>

#include "app/runtime.h"
#include "app/shell.h"
#include "platform/single_instance.h"

namespace tickreel::main {

// Runs the start-up steps in order. Returns false when the program must not go on; after a start by a
// link that nothing took it returns true early with `ended_by_link` set.
bool set_up(Runtime& runtime);

// Quit chosen (the tray, a signal): the first starts the quit sequence on a thread, a later one
// stops its wait for a clip being saved.
void choose_quit(Runtime& runtime);

// What the shell asks of the running program, handed to it when it is made.
ShellCalls shell_calls(Runtime& runtime);

// What the running copy does when the program is started again.
void on_second_start(Runtime& runtime, const platform::SecondStart& start);

// The teardown once the main loop has ended: stops taking work, lets the recorder stop FFmpeg, ends the
// threads and the server. False when a thread was still running after the wait: only the end of the
// process stops it then.
bool quit(Runtime& runtime);

// The quit's teardown without its update install: also what a start that failed half way calls, so the
// threads it did start don't keep the process alive.
bool stop_all(Runtime& runtime);

// The viewer's address for this run.
std::string viewer_address(const Runtime& runtime);

}  // namespace tickreel::main
