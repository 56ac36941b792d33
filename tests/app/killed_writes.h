// Kills the real program at chosen moments of an operation that changes what a player keeps, starts it
// again on the same folders, and hands the outcome to the operation's own checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/program.h"

namespace tickreel::testing {

// One program's folders, fresh for each kill: a copy of the operation's prepared folders.
struct Scene {
    std::filesystem::path root;  // holds data/, and whatever else the operation made beside it
    std::uint16_t port = 0;
    std::filesystem::path original;  // the prepared folders it is a copy of
    std::filesystem::path data() const { return root / "data"; }
    std::filesystem::path runtime() const { return root / "run"; }
};

// What the killed run saw of its request.
struct KilledRun {
    HttpAnswer answer;    // status 0: the program died before it answered
    bool killed = false;  // false: the operation ran to its end untouched
};

struct Operation {
    std::string name;
    // Makes the folders every kill starts from (data/config.json with `port` among them).
    std::function<void(const std::filesystem::path& root, std::uint16_t port)> prepare;
    // Readies one fresh copy just before its program starts (footage moved up to now, say); may be empty.
    std::function<void(const Scene&)> refresh;
    // Sends the operation's request to the running program.
    std::function<HttpAnswer(const Scene&)> start;
    // Whether the operation is over, asked while its program still runs; empty: once it answered.
    std::function<bool(const Scene&, const HttpAnswer&)> finished;
    // How the program is run to be killed (`again` false) and started again (true); empty: tickreel-test as
    // it is. Started again only when this gives a run (an update may have put something else in its place).
    std::function<std::optional<ProgramRun>(const Scene&, bool again)> program;
    // Checks the folders and the program started again after the run (none when it wasn't), while it runs.
    std::function<void(const Scene&, const KilledRun&, const Program* again)> check;
};

// The kills an operation gets and what they found.
struct SweepCounts {
    int step_kills = 0;   // killed at a counted write step
    int timed_kills = 0;  // killed at a random moment (where steps are too few to make the count)
    int steps = 0;        // the operation's write steps, once a run got through all of them
};

// Kills the operation at write step 1, 2, 4, 8, ... until a run gets through, or (TICKREEL_CRASH_TEST_FULL
// set) at every step and then at random moments until TICKREEL_CRASH_TEST_KILLS kills (50) are made.
// Every run is followed, once no process it left behind (found by its data folder) still runs, by a start
// on the same folders, the operation's checks and the common ones: every JSON file parses, no temporary
// file or set-aside ".bad" file is left.
SweepCounts sweep_kills(const Operation& operation);

// Polls `holds` every 50 ms for up to `limit`: long, since on a loaded machine an import's or a clip's
// FFmpeg, below normal priority, takes minutes.
bool holds_within(const std::function<bool()>& holds, std::chrono::milliseconds limit = std::chrono::seconds(240));

// Waits for the program's server to answer.
bool api_answers(std::uint16_t port);

// A request to the scene's program that waits as long as an operation may take on a loaded machine (a save
// that copies and syncs footage, an import's FFmpeg): an answer given up on early would pass for a run killed
// before it answered.
HttpAnswer scene_get(const Scene& scene, const std::string& path);
HttpAnswer scene_post(const Scene& scene, const std::string& path, const std::string& body);

}  // namespace tickreel::testing
