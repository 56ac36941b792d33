// The program's entry.
#pragma once

namespace tickreel::main {

// Runs the program; gives the process's exit code.
int run_app(int argc, char** argv);

}  // namespace tickreel::main
