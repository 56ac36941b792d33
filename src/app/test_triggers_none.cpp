// The program a player runs: no test triggers (see test_triggers.h).
#include "app/test_triggers.h"

namespace tickreel::main {

void add_test_routes(server::RouteTable&) {}

// Passes on the caller's source location, which the declaration's default argument took at the
// call, so the thread isn't put down to this line.
Result<NamedThread> start_program_thread(std::string name, NamedThread::Body body, std::source_location where) {
    return NamedThread::start(std::move(name), std::move(body), where);
}

fsutil::StepFn install_test_stop() { return {}; }

void arm_test_kill() {}

std::string page_test_script() { return {}; }

void close_question_shown_in_time() {}

std::optional<std::filesystem::path> runelite_proc_root() { return std::nullopt; }

// The same clock instance as the close question's: neither wait can stand still here.
const Clock& tick_finding_clock() { return SystemClock::instance(); }

const Clock& close_question_clock() { return SystemClock::instance(); }

Result<std::unique_ptr<platform::DirWatcher>> make_dir_watcher() { return platform::DirWatcher::create(); }

// The returned function is empty, so it has to be tested before it is called.
std::function<void()> download_test_hold(std::shared_ptr<state::AppState>, std::shared_ptr<state::FootageGate>) {
    return {};
}

}  // namespace tickreel::main
