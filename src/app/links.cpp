/*
 * Registers the installed program for tickreel: links and decides what a link on the command line
 * does to the start. Registration looks first and writes only when the handler isn't there yet,
 * and a failure is just logged. A start is told to end only when the import refuses its link.
 */
#include "app/links.h"

#include <fmt/format.h>

#include "import/links.h"
#include "platform/desktop_entries.h"
#include "platform/environment.h"
#include "state/core/log.h"
#include "state/this_copy.h"

namespace tickreel::main {

namespace fs = std::filesystem;

namespace {

// This program's executable when it is an installed copy; none for a portable copy or an unknown path.
std::optional<fs::path> installed_executable() {
    auto copy = state::this_copy();
    if (copy.portable) return std::nullopt;
    return std::move(copy.executable);
}

}  // namespace

void register_link_scheme() {
    // A run with its own data folder leaves the user's link handler alone.
    if (platform::env_value(platform::EnvVar::data_folder)) return;
    const auto exe = installed_executable();
    const auto handler = platform::link_handler_path();
    if (!exe || !handler) return;
    // "%u" is the desktop entry's placeholder for the link being opened.
    const auto exec = platform::desktop_exec(*exe, "%u");
    if (!exec) return;
    auto registered = platform::link_handler_registered(*handler, *exec);
    // When the present registration can't be read, nothing is written over it.
    if (!registered) {
        state::write_log_line("Couldn't tell whether tickreel:// links are registered: " +
                              error_text(registered.error()));
        return;
    }
    if (*registered) return;
    if (auto done = platform::register_link_handler(*handler, *exec); !done) {
        state::write_log_line("Couldn't register tickreel:// links: " + error_text(done.error()));
        return;
    }
    state::write_log_line("Registered tickreel:// links for this app (they weren't)");
}

void log_ignored_link(const std::vector<std::string>& args) {
    if (auto link = import::ignored_link(args))
        state::write_log_line(
            fmt::format("Not opening the link {}: a link opens only when it's the program's one argument", *link));
}

bool take_start_link(const std::vector<std::string>& args, import::Imports& imports) {
    // An ordinary start goes on, even with a link among other arguments; args[1] is read below
    // only once the arguments have passed this test.
    if (!import::is_scheme_argument(args)) {
        log_ignored_link(args);
        return true;
    }
    if (imports.open_deep_link(args[1])) return true;
    state::write_log_line("Started by a link that isn't a share link: not starting");
    return false;
}

}  // namespace tickreel::main
