// A small server for the viewer's browser tests while the program itself doesn't serve yet: the
// real server, guard and routes of src/server (the page's files and the status answer) on
// 127.0.0.1, with a fresh application state in $TICKREEL_DATA.
//   viewer_serve [port]   (0 or none picks a free port; prints "port N" once listening)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/router.h"
#include "server/server.h"
#include "server/status.h"
#include "server/viewer_assets.h"
#include "state/app_state.h"

int main(int argc, char** argv) {
    using namespace tickreel;
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    const char* data_env = std::getenv("TICKREEL_DATA");
    if (!data_env || !*data_env) {
        std::fprintf(stderr, "TICKREEL_DATA must name a folder\n");
        return 2;
    }
    const std::filesystem::path data = data_env;
    std::filesystem::create_directories(data / "recordings" / "buffer");
    std::filesystem::create_directories(data / "recordings" / "kept");
    state::Config config;
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    auto app = std::make_shared<state::AppState>(data, config, data / "recordings", data / "clips");

    const std::vector<server::RouteGroup> groups = {server::add_status_route, server::add_viewer_routes};
    auto started = server::Server::start(app, server::build_router(groups),
                                         server::ServerOptions{.port = static_cast<std::uint16_t>(port)});
    if (!started) {
        std::fprintf(stderr, "%s\n", error_text(started.error()).c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>((*started)->port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&quit, &sig);
    (*started)->stop();
    return 0;
}
