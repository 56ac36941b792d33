// Moving the recordings in the real program: to another file system, and killed at spread moments of
// such moves and started again.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "support/media.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each recordings file's path and a hash of its bytes.
std::map<std::string, std::size_t> recordings_in(const fs::path& recordings) {
    std::map<std::string, std::size_t> out;
    for (const char* top : {"buffer", "kept"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(recordings / top, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file())
                out[fs::relative(it->path(), recordings).string()] = std::hash<std::string>{}(read_text(it->path()));
        }
    }
    return out;
}

fs::path configured_recordings(const fs::path& data) {
    auto config = json::parse(read_text(data / "config.json"));
    if (!config.contains("recordingsDir") || config["recordingsDir"].is_null()) return data;
    return config["recordingsDir"].get<std::string>();
}

bool wait_for_server(std::uint16_t port) {
    for (int i = 0; i < 600; ++i) {
        if (http_get(port, "/api/settings").status == 200) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

json wait_for_move_end(std::uint16_t port) {
    json move;
    for (int i = 0; i < 600; ++i) {
        move = json::parse(http_get(port, "/api/settings").body)["move"];
        if (move.is_object() && move["state"] != "running") break;
        std::this_thread::sleep_for(100ms);
    }
    return move;
}

struct Recordings {
    TempDir dir;
    fs::path data = dir / "data";
    std::uint16_t port = free_port();
    std::map<std::string, std::size_t> files;  // as the program keeps them once started (it indexes the runs)

    Recordings() {
        write_config_with_port(data, port);
        make_hls_run(data / "buffer", "1700000000000", false, 3);
        make_hls_run(data / "buffer", "1700000000001", true, 3);
    }
    std::string move_body(const fs::path& to) const { return json{{"recordingsDir", to.string()}}.dump(); }
};

// The same, to be moved to a file system of their own.
struct RecordingsToMove : Recordings {
    ScratchFileSystem mnt{dir / "mnt", "64m"};
    fs::path to = dir / "mnt/Tickreel";
};

// To a drive without hard links (FAT32's or exFAT's case) the log says what that costs. None can be mounted
// here: a folder standing where the program's probe of the new folder puts its hard link refuses the link
// as such a drive does.
TEST(RecordingsMove, TheProgramMovesItsRecordingsToAnotherFileSystem) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "with hard links" : "without hard links");
        RecordingsToMove r;
        if (!r.mnt.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << r.mnt.failure() << ")";
        const fs::path& to = r.to;
        Program program(r.data, r.dir / "run");
        ASSERT_TRUE(wait_for_server(r.port)) << program.log();
        if (!links) fs::create_directories(to / ("tickreel-probe-" + std::to_string(program.pid()) + ".link.tmp"));
        r.files = recordings_in(r.data);
        ASSERT_FALSE(r.files.empty());
        auto started = http_post(r.port, "/api/settings", r.move_body(to));
        ASSERT_EQ(started.status, 202) << started.body;
        EXPECT_EQ(json::parse(started.body)["move"]["state"], "running");
        auto move = wait_for_move_end(r.port);
        EXPECT_EQ(move["state"], "done") << move.dump();
        EXPECT_EQ(move["bytesDone"], move["bytesTotal"]);
        EXPECT_TRUE(program.wait_for_log("Moving the recordings from " + r.data.string() + " to " + to.string() +
                                         " (copying 0.0 GB)"))
            << program.log();
        EXPECT_TRUE(program.wait_for_log("Moved the recordings to " + to.string())) << program.log();
        const auto no_links =
            to.string() + " has no hard links (FAT32 or exFAT?): saved replays there take space of their own";
        EXPECT_EQ(program.log().find(no_links) != std::string::npos, !links) << program.log();
        auto timeline = json::parse(http_get(r.port, "/api/timeline").body);
        ASSERT_FALSE(timeline["segments"].empty()) << timeline.dump();
        auto kept = http_get(r.port, "/api/kept");
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(program.terminate(), 0);
        EXPECT_EQ(recordings_in(to), r.files);
        EXPECT_TRUE(recordings_in(r.data).empty());
        EXPECT_EQ(configured_recordings(r.data), to);
    }
}

// A recorder that never holds still (its thread is made to fail as it starts) keeps the recordings where they
// are, and the move says to try again.
TEST(RecordingsMove, AMoveTheRecorderDoesntStopForFailsAndSaysToTryAgain) {
    Recordings r;
    ProgramRun run;
    run.env["TICKREEL_TEST_PANIC"] = "recorder";
    Program program(r.data, r.dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(wait_for_server(r.port)) << program.log();
    r.files = recordings_in(r.data);
    ASSERT_EQ(http_post(r.port, "/api/settings", r.move_body(r.dir / "elsewhere")).status, 202);
    auto move = wait_for_move_end(r.port);
    EXPECT_EQ(move["state"], "failed") << move.dump();
    EXPECT_EQ(move["error"], "The recorder didn't stop; try again") << move.dump();
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_EQ(recordings_in(r.data), r.files);
    EXPECT_EQ(configured_recordings(r.data), r.data);
}

TEST(RecordingsMove, AProgramKilledDuringAMoveLosesNoFile) {
    for (const auto delay : {0ms, 3ms, 10ms, 30ms, 100ms}) {
        SCOPED_TRACE("killed " + std::to_string(delay.count()) + " ms after the request");
        RecordingsToMove r;
        if (!r.mnt.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << r.mnt.failure() << ")";
        const fs::path& to = r.to;
        {
            Program program(r.data, r.dir / "run");
            ASSERT_TRUE(wait_for_server(r.port)) << program.log();
            r.files = recordings_in(r.data);
            ASSERT_EQ(http_post(r.port, "/api/settings", r.move_body(to)).status, 202);
            std::this_thread::sleep_for(delay);
            ::kill(program.pid(), SIGKILL);
            ASSERT_TRUE(program.wait_exit(30s));
        }
        Program again(r.data, r.dir / "run");
        ASSERT_TRUE(wait_for_server(r.port)) << again.log();
        EXPECT_EQ(again.terminate(), 0);
        const fs::path here = configured_recordings(r.data);
        EXPECT_EQ(recordings_in(here), r.files) << here;
        EXPECT_TRUE(recordings_in(here == to ? r.data : to).empty());
        EXPECT_FALSE(fs::exists(r.data / "recordings-move.json"));
        EXPECT_FALSE(fs::exists(to / "tickreel-moving"));
    }
}

}  // namespace
}  // namespace tickreel::testing
