// The test program's triggers (see test_triggers.h).
#include "app/test_triggers.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "base/named_thread.h"
#include "platform/environment.h"
#include "server/routes_test_triggers.h"
#include "state/log.h"

namespace tickreel::main {

namespace {

bool panic_listed(const std::string& entry) {
    const auto names = platform::env_value(platform::EnvVar::test_panic);
    return names && ("," + *names + ",").find("," + entry + ",") != std::string::npos;
}

}  // namespace

void add_test_routes(server::RouteTable& table) { server::add_test_panic_route(table); }

Result<NamedThread> start_program_thread(std::string name, NamedThread::Body body, std::source_location where) {
    if (panic_listed("start:" + name)) return fail(fmt::format("test trigger: the thread {} can't start", name));
    if (panic_listed(name)) {
        body = [name](std::stop_token) {
            throw std::runtime_error("test trigger: the thread " + name + " was made to fail");
        };
    }
    return NamedThread::start(std::move(name), std::move(body), where);
}

fsutil::StepFn install_test_stop() {
    const auto wanted = platform::env_value(platform::EnvVar::test_install_stop);
    if (!wanted || wanted->empty()) return {};
    return [wanted = *wanted](std::string_view step) {
        if (step != wanted) return;
        state::write_log_line(fmt::format("Test stop: the update is {}", step));
        for (;;) pause_for(std::chrono::seconds(1));
    };
}

std::string page_test_script() {
    const auto path = platform::env_value(platform::EnvVar::page_test_script);
    if (!path || path->empty()) return {};
    auto text = fsutil::read_file(*path);
    if (text) return std::move(*text);
    state::write_log_line(fmt::format("Can't read the page's test script: {}", error_text(text.error())));
    return {};
}

}  // namespace tickreel::main
