// Ways for the tests to make the program fail on purpose or drive its page. The test program
// (tickreel-test) links test_triggers.cpp; the program a player runs links test_triggers_none.cpp, which
// has none of them: no test route, and the test variables are never read.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/fsutil.h"
#include "base/named_thread.h"
#include "platform/dirwatch.h"
#include "server/router.h"
#include "state/footage_gate.h"

namespace tickreel::main {

// POST /api/test/panic, a route that fails inside its handler.
void add_test_routes(server::RouteTable& table);

// Starts one of the program's long-running threads. In the test program TICKREEL_TEST_PANIC, a
// comma-separated list, makes the thread NAME fail as it starts ("NAME") or keeps it from starting at all
// ("start:NAME").
Result<NamedThread> start_program_thread(std::string name, NamedThread::Body body,
                                         std::source_location where = std::source_location::current());

// Told each step of writing a new program file; in the test program an install stops for good at the
// step TICKREEL_TEST_INSTALL_STOP names ("written", "renamed"), so a test can kill the process there.
fsutil::StepFn install_test_stop();

// In the test program, with TICKREEL_TEST_KILL_AT set to N: from now on the Nth step that changes a kept
// file (fsutil::report_step) is logged and the program kills itself with SIGKILL right there, so a test can
// check what a crash at each moment of a write leaves. Called once start-up is done.
void arm_test_kill();

// The script of the tests' own that TICKREEL_PAGE_TEST_SCRIPT names, run in the viewer's page: the tests
// drive the page in the window, which no browser automation reaches. Empty when there is none.
std::string page_test_script();

// Told when the close question's wait ends and the viewer showed the question in time, so the window stays:
// the test program logs "Test look: the viewer showed the close question in time", which a test waits for
// rather than for the wait's length.
void close_question_shown_in_time();

// Where the RuneLite set-up looks for running clients: in the test program with TICKREEL_PROC_ROOT set, a
// /proc of the test's own that shows only the processes the test started; else none (the machine's own).
std::optional<std::filesystem::path> runelite_proc_root();

// What tick finding counts its time limits on: the system clock, or in the test program with
// TICKREEL_TEST_UNHURRIED set, a clock that stands still, so that on a loaded machine FFmpeg's passes over
// the footage run to their end instead of being cut short where a test checks what they find.
const Clock& tick_finding_clock();
// What the wait for the viewer to show the close question is counted on: the system clock, or in the test
// program with TICKREEL_TEST_UNHURRIED set, a clock that stands still, so that a page slowed by a loaded
// machine still gets to ask.
const Clock& close_question_clock();

// Makes the watcher of RuneLite's folders: the system's change notifications, or in the test program with
// TICKREEL_REFUSE_DIR_WATCHER set, a refusal, so a test sees the program poll the folders instead.
Result<std::unique_ptr<platform::DirWatcher>> make_dir_watcher();

// Run as a friend's replay starts downloading, after accepting checked the holds: in the test program with
// TICKREEL_TEST_DOWNLOAD_HOLD set to "moving" or "installing", it raises that hold there, so a test sees the
// download's own checks refuse; else none.
std::function<void()> download_test_hold(std::shared_ptr<state::AppState> state,
                                         std::shared_ptr<state::FootageGate> gate);

}  // namespace tickreel::main
