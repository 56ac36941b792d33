#include "app/chores.h"

#include <fmt/format.h>

#include "state/log.h"

namespace tickreel::main {

bool Chores::start(std::string name, NamedThread::Body body, std::string_view failure) {
    auto started = threads_.start(name, std::move(body));
    if (started) return true;
    const auto why = error_text(started.error());
    state::write_log_line(failure.empty() ? fmt::format("Couldn't start the thread {}: {}", name, why)
                                          : fmt::format(fmt::runtime(failure), why));
    return false;
}

void Chores::stop_all() { threads_.stop_all(); }

}  // namespace tickreel::main
