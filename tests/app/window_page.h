// The viewer's own window on a private X display, driven by a script of the test's that the program adds to
// its page and that posts what it sees to the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "base/named_thread.h"
#include "capture/peers.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {

using namespace std::chrono_literals;

// A loaded machine takes a while to start the program, load its page and cut a clip: every wait for the
// page's reports and for the program's end is this long.
inline constexpr auto kPageLimit = 120s;

// What the page's script posts to http://127.0.0.1:{port}/report, in order.
class Reports {
public:
    Reports() {
        server_.Post("/report", [this](const httplib::Request& request, httplib::Response&) {
            {
                std::lock_guard guard(lock_);
                bodies_.push_back(request.body);
            }
            arrived_.notify_all();
        });
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        auto thread = NamedThread::start("test reports", [this] { server_.listen_after_bind(); });
        if (thread) thread_ = std::move(*thread);
    }
    ~Reports() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }

    // The next report; null when none came within `limit`.
    nlohmann::json next(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        if (!arrived_.wait_for(guard, limit, [&] { return !bodies_.empty(); })) return nullptr;
        auto body = std::move(bodies_.front());
        bodies_.pop_front();
        return nlohmann::json::parse(body, nullptr, false);
    }

private:
    httplib::Server server_;
    std::uint16_t port_ = 0;
    NamedThread thread_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::string> bodies_;
};

// The script's frame: `report` posts to the test, `every` runs a step each 100 ms until it returns true.
inline std::string page_script(std::uint16_t report_port, const std::string& body) {
    return "(() => {\n"
           "  const report = (what) => fetch('http://127.0.0.1:" +
           std::to_string(report_port) +
           "/report', { method: 'POST', body: JSON.stringify(what) }).catch(() => {});\n"
           "  const every = (step) => {\n"
           "    const timer = setInterval(() => {\n"
           "      try { if (step()) clearInterval(timer); }\n"
           "      catch (e) { clearInterval(timer); report({ error: String(e) }); }\n"
           "    }, 100);\n"
           "  };\n" +
           body + "\n})();\n";
}

class WindowPage : public ::testing::Test {
protected:
    std::filesystem::path data() const { return dir_ / "data"; }
    // A config whose setup guide is done and whose start-at-login question was asked: no dialog over the page.
    void write_config_without_questions() {
        std::filesystem::create_directories(data());
        write_text(data() / "config.json",
                   "{\"port\": " + std::to_string(free_port()) + ", \"setupDone\": true, \"askedAutostart\": true}");
    }

    // `env`: more of the program's environment.
    std::unique_ptr<Program> start(const std::string& body, std::map<std::string, std::string> env = {}) {
        write_text(dir_ / "page-test.js", page_script(reports_.port(), body));
        ProgramRun run{.env = {{"TICKREEL_PAGE_TEST_SCRIPT", (dir_ / "page-test.js").string()}}};
        for (auto& [name, value] : env) run.env[name] = std::move(value);
        return std::make_unique<Program>(data(), dir_ / "run", std::vector<std::string>{}, xvfb_.display(), run);
    }

    // Waits for the report `wanted`, passing over the others; what came last when it doesn't come.
    nlohmann::json wait_for_report(const nlohmann::json& wanted, std::chrono::seconds limit) {
        nlohmann::json last;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (last != wanted) {
            const auto left = deadline - std::chrono::steady_clock::now();
            auto next = reports_.next(std::chrono::duration_cast<std::chrono::milliseconds>(left));
            if (next.is_null()) break;
            last = std::move(next);
        }
        return last;
    }

    // Runs xdotool on the test's display; its output, or none when it failed.
    std::optional<std::string> xdotool(std::vector<std::string> args) {
        platform::SpawnOptions options;
        options.argv = {"xdotool"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.out = platform::Stdio::pipe();
        options.env["DISPLAY"] = xvfb_.display();
        auto ran = platform::run(options, {.time_limit = 60s});
        if (!ran || !ran->status.success()) return std::nullopt;
        return ran->out;
    }

    Xvfb xvfb_{"1600x1000x24"};
    TempDir dir_;
    Reports reports_;
};

}  // namespace tickreel::testing
