#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "state/folders.h"
#include "state/log.h"

namespace {

constexpr const char* kVersionText = "Tickreel " TICKREEL_VERSION;

// Blocks SIGINT and SIGTERM in every thread, so the main thread can wait for them with sigwait.
sigset_t quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(kVersionText);
            return 0;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals = quit_signals();

    using namespace tickreel;
    const auto data = folders::data_dir();
    if (auto made = fsutil::create_dirs(data, 0700); !made) {
        std::fprintf(stderr, "%s\n", error_text(made.error()).c_str());
        return 101;
    }
    const auto log_file = data / "app.log";
    state::rotate_log_if_large(log_file);
    if (auto opened = state::open_log(log_file); !opened) {
        std::fprintf(stderr, "%s\n", error_text(opened.error()).c_str());
    }
    state::write_log_line(fmt::format("{} starting; data in {}", kVersionText, data.string()));

    int sig = 0;
    sigwait(&signals, &sig);
    state::write_log_line(fmt::format("Quitting on signal {}", sig));
    return 0;
}
