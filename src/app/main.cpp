/*
 * Hands the command line to run_app and returns its result as the exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) { return tickreel::main::run_app(argc, argv); }
