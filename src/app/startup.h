// The program's start-up: builds the one application state and starts the server and the
// long-running threads in a fixed order; and the quit that stops them again.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/named_thread.h"
#include "intake/dink_webhook.h"
#include "platform/single_instance.h"
#include "state/load.h"

namespace tickreel::state {
struct AppState;
}
namespace tickreel::server {
class Server;
}
namespace tickreel::recorder {
class BufferFootage;
}

namespace tickreel::main {

// Everything the running program holds on to.
struct Runtime {
    std::vector<std::string> args;  // program path first
    bool headless = true;
    std::shared_ptr<state::AppState> state;
    state::EventRecords events;  // the event journal, the sources heard and the encounter marks
    std::unique_ptr<dink::RecentDinkKeys> recent_dink = std::make_unique<dink::RecentDinkKeys>();
    std::unique_ptr<recorder::BufferFootage> footage;
    std::unique_ptr<server::Server> server;
    std::vector<std::unique_ptr<NamedThread>> threads;

    Runtime();
    ~Runtime();
};

// Runs the start-up steps in order. Returns false when the program must not go on.
bool set_up(Runtime& runtime);

// What the running copy does when the program is started again.
void on_second_start(Runtime& runtime, const platform::SecondStart& start);

// Stops taking work, lets the recorder stop FFmpeg, ends the threads and the server.
void quit(Runtime& runtime);

// The viewer's address for this run.
std::string viewer_address(const Runtime& runtime);

}  // namespace tickreel::main
