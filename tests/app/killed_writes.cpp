#include "app/killed_writes.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "support/test_support.h"

namespace tickreel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kFullKills = 50;
constexpr auto kSceneAnswerLimit = std::chrono::seconds(240);

bool full_form() { return std::getenv("TICKREEL_CRASH_TEST_FULL") != nullptr; }

int kills_wanted() {
    const char* given = std::getenv("TICKREEL_CRASH_TEST_KILLS");
    return given ? std::max(1, std::atoi(given)) : kFullKills;
}

// Every JSON document and JSON-lines journal under `root` parses; nothing is a temporary sibling of a
// write or a file set aside as unreadable.
void expect_files_whole(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        EXPECT_FALSE(fsutil::is_temp_sibling(name)) << "a write's temporary file is left: " << path;
        EXPECT_FALSE(name.ends_with(".bad") || name.find("unreadable") != std::string::npos)
            << "a file was found unreadable and set aside: " << path;
        if (path.extension() == ".json") {
            EXPECT_FALSE(nlohmann::json::parse(read_text(path), nullptr, false).is_discarded())
                << path << " doesn't parse:\n"
                << read_text(path);
        } else if (path.extension() == ".jsonl") {
            std::istringstream lines(read_text(path));
            int number = 0;
            for (std::string line; std::getline(lines, line);) {
                ++number;
                if (line.empty()) continue;
                EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded())
                    << path << " line " << number << " doesn't parse: " << line;
            }
        }
    }
}

Scene fresh_scene(const Operation& operation, const fs::path& original, const fs::path& root, std::uint16_t port) {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::copy(original, root, fs::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    Scene scene{root, port, original};
    if (operation.refresh) operation.refresh(scene);
    return scene;
}

bool operation_over(const Operation& operation, const Scene& scene, const HttpAnswer& answer) {
    return answer.status != 0 && (!operation.finished || operation.finished(scene, answer));
}

constexpr int kKilledExit = 128 + SIGKILL;

enum class RunEnd { killed, quit, running };

// Waits for the program to be killed, or for the operation to end (the program may end it by quitting).
RunEnd wait_for_the_end(Program& program, const Operation& operation, const Scene& scene, const HttpAnswer& answer) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        if (const auto code = program.wait_exit(0ms)) return *code == kKilledExit ? RunEnd::killed : RunEnd::quit;
        if (operation_over(operation, scene, answer)) return RunEnd::running;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << operation.name << " neither ended nor was killed in 120 s:\n" << program.log();
    return RunEnd::running;
}

// One run killed at write step `step`.
// `took`: from the request to the operation's end (or the kill).
KilledRun run_to_step(const Operation& operation, const Scene& scene, int step, std::chrono::microseconds& took) {
    ProgramRun run = operation.program ? operation.program(scene, false).value_or(ProgramRun{}) : ProgramRun{};
    run.env["TICKREEL_TEST_KILL_AT"] = std::to_string(step);
    Program program(scene.data(), scene.runtime(), {"--headless"}, std::nullopt, run);
    KilledRun out;
    if (!program.wait_for_log("Test kill: armed for write step")) {
        ADD_FAILURE() << "The program didn't start:\n" << program.log();
        return out;
    }
    const auto began = std::chrono::steady_clock::now();
    out.answer = operation.start(scene);
    const RunEnd end = wait_for_the_end(program, operation, scene, out.answer);
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    out.killed = end == RunEnd::killed;
    // A write after the answer (a journal's, the kill history's) may still be the one killed at.
    if (end == RunEnd::running) out.killed = program.terminate() == kKilledExit;
    return out;
}

// One run killed `delay` after its request was sent.
KilledRun run_to_moment(const Operation& operation, const Scene& scene, std::chrono::microseconds delay) {
    Program program(scene.data(), scene.runtime(), {"--headless"}, std::nullopt,
                    operation.program ? operation.program(scene, false).value_or(ProgramRun{}) : ProgramRun{});
    KilledRun out;
    if (!api_answers(scene.port)) {
        ADD_FAILURE() << "The program didn't start:\n" << program.log();
        return out;
    }
    auto sent = std::async(std::launch::async, [&] { return operation.start(scene); });
    std::this_thread::sleep_for(delay);  // the kill's moment itself, not a wait for something
    ::kill(program.pid(), SIGKILL);
    program.wait_exit(30s);
    out.answer = sent.get();
    out.killed = true;
    return out;
}

// The processes that carry `data` as their data folder in their environment: what a killed program left
// running on its own (the update's restart waiter, and the program it starts) takes it along.
std::vector<std::string> processes_of(const fs::path& data) {
    const std::string mark = "TICKREEL_DATA=" + data.string();
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(it->path() / "environ", std::ios::binary);
        for (std::string entry; std::getline(environ, entry, '\0');) {
            if (entry == mark) found.push_back(pid);
        }
    }
    return found;
}

// Checks see the folders only once nothing of the killed run writes to them any more.
void wait_for_the_killed_runs_helpers(const Scene& scene) {
    if (holds_within([&] { return processes_of(scene.data()).empty(); }, 120s)) return;
    std::string pids;
    for (const auto& pid : processes_of(scene.data())) pids += " " + pid;
    ADD_FAILURE() << "processes of the killed run still run after 120 s:" << pids;
}

void start_again_and_check(const Operation& operation, const Scene& scene, const KilledRun& run) {
    wait_for_the_killed_runs_helpers(scene);
    const auto how = operation.program ? operation.program(scene, true) : std::optional<ProgramRun>(ProgramRun{});
    if (!how) {
        operation.check(scene, run, nullptr);
    } else {
        Program again(scene.data(), scene.runtime(), {"--headless"}, std::nullopt, *how);
        // The start is over (and quits cleanly on SIGTERM) once it tells where the viewer is.
        ASSERT_TRUE(again.wait_for_log("the viewer is at") && api_answers(scene.port)) << again.log();
        operation.check(scene, run, &again);
        EXPECT_EQ(again.terminate(), 0) << again.log();
    }
    expect_files_whole(scene.root);
}

}  // namespace

bool holds_within(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (holds()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return holds();
}

bool api_answers(std::uint16_t port) {
    return holds_within([&] { return http_get(port, "/api/settings").status == 200; });
}

HttpAnswer scene_get(const Scene& scene, const std::string& path) {
    return http_get(scene.port, path, kSceneAnswerLimit);
}

HttpAnswer scene_post(const Scene& scene, const std::string& path, const std::string& body) {
    return http_post(scene.port, path, body, "application/json", kSceneAnswerLimit);
}

SweepCounts sweep_kills(const Operation& operation) {
    TempDir dir;
    const std::uint16_t port = free_port();
    // Prepared where every run's copy goes, so that the paths the settings hold name the copy's folders.
    const fs::path original = dir / "original";
    operation.prepare(dir / "kill", port);

    if (::testing::Test::HasFatalFailure()) return {};
    fs::rename(dir / "kill", original);
    SweepCounts counts;
    const bool full = full_form();
    std::chrono::microseconds longest{1000};
    for (int step = 1;; step = full ? step + 1 : step * 2) {
        SCOPED_TRACE(operation.name + ", killed at write step " + std::to_string(step));
        const Scene scene = fresh_scene(operation, original, dir / "kill", port);
        const KilledRun run = run_to_step(operation, scene, step, longest);
        if (::testing::Test::HasFatalFailure()) return counts;
        if (!run.killed && full) counts.steps = step - 1;
        start_again_and_check(operation, scene, run);
        if (::testing::Test::HasFailure() || !run.killed) break;
        ++counts.step_kills;
    }
    if (!full || ::testing::Test::HasFailure()) return counts;
    std::mt19937 random(20261215);
    while (counts.step_kills + counts.timed_kills < kills_wanted()) {
        const std::chrono::microseconds delay{std::uniform_int_distribution<long>(0, longest.count())(random)};
        SCOPED_TRACE(operation.name + ", killed " + std::to_string(delay.count()) + " us after its request");
        const Scene scene = fresh_scene(operation, original, dir / "kill", port);
        const KilledRun run = run_to_moment(operation, scene, delay);
        start_again_and_check(operation, scene, run);
        if (::testing::Test::HasFailure()) break;
        ++counts.timed_kills;
    }
    return counts;
}

}  // namespace tickreel::testing
