#include "app/chores.h"

#include <fmt/format.h>

#include "state/log.h"

namespace tickreel::main {

bool Chores::start(std::string name, NamedThread::Body body) {
    auto started = threads_.start(name, std::move(body));
    if (!started) {
        state::write_log_line(fmt::format("Couldn't start the thread {}: {}", name, error_text(started.error())));
        return false;
    }
    return true;
}

void Chores::stop_all() { threads_.stop_all(); }

}  // namespace tickreel::main
