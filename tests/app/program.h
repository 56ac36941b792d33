// Runs the real program for a test: its own data folder, and its runtime folder as the home
// folder too, headless; and a way
// to read its log, ask its API and stop it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tickreel::testing {

// A free port of 127.0.0.1, held from every other taker but a program started by this test.
std::uint16_t free_port();

// Writes a config.json that sets the server's port (and, when asked, switches recording on).
void write_config_with_port(const std::filesystem::path& data_dir, std::uint16_t port, bool recording = false);
// The same with the settings that make the program read RuneLite's files (and start their threads).
void write_config_reading_runelite(const std::filesystem::path& data_dir, std::uint16_t port);

// The programs just built: the one a player runs, and the test program, the same with the test triggers
// (app/test_triggers.h).
std::filesystem::path player_program();
std::filesystem::path test_program();

// What else a test changes about how the program is run.
struct ProgramRun {
    std::filesystem::path binary;                           // empty: the test program
    std::map<std::string, std::optional<std::string>> env;  // set, or (nullopt) removed, last
};

class Program {
public:
    // `display`: the X display the program sees; none runs it without one.
    Program(std::filesystem::path data_dir, std::filesystem::path runtime_dir,
            std::vector<std::string> args = {"--headless"}, std::optional<std::string> display = std::nullopt,
            ProgramRun run = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // The log's text written since this program started.
    std::string log() const;
    // Waits until app.log holds `needle`. The limits are generous: a busy machine starts programs slowly,
    // and a wait ends as soon as what it waits for is there.
    bool wait_for_log(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Sends SIGTERM and waits for the exit; the exit code, or nothing when it didn't end in time. The wait
    // is long: on a loaded machine the threads' ends and the children's take many seconds.
    std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(120));
    // Waits for the program to end by itself; a zero limit looks once. Nothing once it was seen to end.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    std::filesystem::path data_dir_;
    std::size_t log_start_ = 0;  // the log's size when the program started
    pid_t pid_ = -1;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};
// `read_limit`: how long the answer may take.
HttpAnswer http_get(std::uint16_t port, const std::string& path,
                    std::chrono::seconds read_limit = std::chrono::seconds(5));
// A POST of a JSON body from the viewer's own origin.
HttpAnswer http_post(std::uint16_t port, const std::string& path, const std::string& body,
                     const std::string& content_type = "application/json",
                     std::chrono::seconds read_limit = std::chrono::seconds(10));

}  // namespace tickreel::testing
