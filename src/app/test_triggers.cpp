// The test program's triggers (see test_triggers.h).
#include "app/test_triggers.h"

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "platform/environment.h"
#include "server/routes_test_triggers.h"
#include "state/core/log.h"

namespace tickreel::main {

namespace {

// Puts a comma on both ends of the list and of the entry, so only a whole item matches: in
// "ab,start:cd" the entry "start:cd" is found, but "cd" isn't, as a colon stands before it. Spaces
// aren't trimmed, and an unset variable lists nothing.
bool panic_listed(const std::string& entry) {
    const auto names = platform::env_value(platform::EnvVar::test_panic);
    return names && ("," + *names + ",").find("," + entry + ",") != std::string::npos;
}

// Steps left until the kill. Atomic, so threads that report steps at the same time each take a
// number of their own.
std::atomic<long> g_steps_to_kill{0};

void kill_at_chosen_step(std::string_view step, const std::filesystem::path& path) {
    // fetch_sub gives the value before the subtraction: armed with 3, the calls see 3, 2 and 1,
    // and the third goes on. Later calls see 0 and below and return.
    if (g_steps_to_kill.fetch_sub(1) != 1) return;
    state::write_log_line(fmt::format("Test kill: at {} {}", step, path.string()));
    ::raise(SIGKILL);
}

}  // namespace

void add_test_routes(server::RouteTable& table) { server::add_test_panic_route(table); }

Result<NamedThread> start_program_thread(std::string name, NamedThread::Body body, std::source_location where) {
    // Checked before the plain name, so a thread listed both ways isn't started at all.
    if (panic_listed("start:" + name)) return fail(fmt::format("test trigger: the thread {} can't start", name));
    if (panic_listed(name)) {
        // The name is copied into the body, since the parameter is moved from below and is gone
        // once this function returns. The throw happens on the new thread; the caller still gets a
        // started one.
        body = [name](std::stop_token) {
            throw std::runtime_error("test trigger: the thread " + name + " was made to fail");
        };
    }
    return NamedThread::start(std::move(name), std::move(body), where);
}

fsutil::StepFn install_test_stop() {
    const auto wanted = platform::env_value(platform::EnvVar::test_install_stop);
    if (!wanted || wanted->empty()) return {};
    // Keeps its own copy of the step's name: the callback outlives this call.
    return [wanted = *wanted](std::string_view step) {
        if (step != wanted) return;
        state::write_log_line(fmt::format("Test stop: the update is {}", step));
        for (;;) pause_for(std::chrono::seconds(1));
    };
}

void arm_test_kill() {
    const auto wanted = platform::env_value(platform::EnvVar::test_kill_at);
    if (!wanted) return;
    long step = 0;
    const auto [end, error] = std::from_chars(wanted->data(), wanted->data() + wanted->size(), step);
    // The whole text must be a number of at least 1: "3" arms the kill, while "3x", "0" and an
    // empty value leave it off.
    if (error != std::errc() || end != wanted->data() + wanted->size() || step < 1) return;
    // The count is stored before the hook is set, so the first step reported through the hook
    // already counts.
    g_steps_to_kill.store(step);
    fsutil::set_step_hook(kill_at_chosen_step);
    state::write_log_line(fmt::format("Test kill: armed for write step {}", step));
}

std::string page_test_script() {
    const auto path = platform::env_value(platform::EnvVar::page_test_script);
    if (!path || path->empty()) return {};
    auto text = fsutil::read_file(*path);
    if (text) return std::move(*text);
    state::write_log_line(fmt::format("Can't read the page's test script: {}", error_text(text.error())));
    return {};
}

void close_question_shown_in_time() {
    state::write_log_line("Test look: the viewer showed the close question in time");
}

std::optional<std::filesystem::path> runelite_proc_root() {
    auto root = platform::env_value(platform::EnvVar::proc_root);
    if (!root || root->empty()) return std::nullopt;
    return std::filesystem::path(*root);
}

namespace {

// A variable set to an empty text counts as not set.
bool unhurried() {
    const auto set = platform::env_value(platform::EnvVar::test_unhurried);
    return set && !set->empty();
}

}  // namespace

const Clock& tick_finding_clock() {
    // Static because a reference to it is handed out, which must stay valid after the return.
    static const ManualClock standing_still;
    if (unhurried()) return standing_still;
    return SystemClock::instance();
}

// Apart from tick finding's: a sleep on a manual clock moves it.
const Clock& close_question_clock() {
    static const ManualClock standing_still;
    if (unhurried()) return standing_still;
    return SystemClock::instance();
}

Result<std::unique_ptr<platform::DirWatcher>> make_dir_watcher() {
    if (auto refuse = platform::env_value(platform::EnvVar::refuse_dir_watcher); refuse && !refuse->empty())
        return fail("change notifications are switched off by TICKREEL_REFUSE_DIR_WATCHER");
    return platform::DirWatcher::create();
}

// The variable is read here, once; the returned function only raises the hold. Each function holds
// a shared pointer to what it changes, which keeps that alive until the function itself is gone.
// An unset variable equals neither word.
std::function<void()> download_test_hold(std::shared_ptr<state::AppState> state,
                                         std::shared_ptr<state::FootageGate> gate) {
    const auto hold = platform::env_value(platform::EnvVar::test_download_hold);
    if (hold == "moving") {
        return [state] {
            state::write_log_line("Test hold: the recordings move as the download starts");
            (void)state->moves.begin("/test/from", "/test/to", 0);
        };
    }
    if (hold == "installing") {
        return [gate] {
            state::write_log_line("Test hold: an update installs as the download starts");
            gate->set_update_underway(true);
        };
    }
    return {};
}

}  // namespace tickreel::main
