/*
 * Starts named threads and keeps each one that started in a single set, so that stop_all can end
 * them together; a failed start is logged and answered with false.
 */
#include "app/chores.h"

#include <fmt/format.h>

#include "app/test_triggers.h"
#include "state/core/log.h"

namespace tickreel::main {

bool Chores::start(std::string name, NamedThread::Body body, std::string_view failure) {
    auto started = start_program_thread(name, std::move(body));
    if (started) {
        threads_.adopt(std::move(*started));
        return true;
    }
    const auto why = error_text(started.error());
    // The caller's format is known only at run time, hence fmt::runtime.
    state::write_log_line(failure.empty() ? fmt::format("Couldn't start the thread {}: {}", name, why)
                                          : fmt::format(fmt::runtime(failure), why));
    return false;
}

void Chores::stop_all() { threads_.stop_all(); }

}  // namespace tickreel::main
