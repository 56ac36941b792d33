// GET and POST /api/settings through the real server, with config.json in a temp data folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <chrono>
#include <thread>

#include "platform/diskspace.h"
#include "server/parts_builder.h"
#include "server/recordings_move.h"
#include "server/routes_settings.h"
#include "server/server_fixture.h"
#include "state/app_state.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves the settings routes over parts made in a temp folder and keeps the threads the routes
// start, so that a test decides when a move may go on (hold_still_until_moved) and TearDown
// decides when the threads go.
class SettingsRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        process_log();
        // With no state given, make_parts puts one in parts_dir_/server. The fixture takes that
        // folder as its own, so server_->dir() is parts_dir_/server and config.json is in its data
        // folder.
        auto parts = make_parts(parts_dir_.path());
        server::SettingsHooks hooks;
        // The thread a route asks for is handed to the test, which owns it in threads_. A failed
        // start goes back to the route as an error Status and adds nothing to the vector.
        hooks.start_thread = [this](std::string name, NamedThread::Body body) -> Status {
            auto thread = NamedThread::start(std::move(name), std::move(body));
            if (!thread) return fail(thread.error());
            threads_.push_back(std::move(*thread));
            return {};
        };
        // The lambda holds a copy of the parts, but the copy's pointers lead to the same objects
        // as server_->parts(), so tests can reach into what the routes use.
        server_ =
            std::make_unique<ServerFixture>(std::vector<server::RouteGroup>{[parts, hooks](server::RouteTable& table) {
                                                server::add_settings_routes(table, settings_route_parts(parts), hooks);
                                            }},
                                            parts);
        // Tests of refused requests compare the whole file with this exact text, down to the
        // newline, to prove that nothing was written.
        write_text(config(), "{\"port\": 37717}\n");
    }

    void TearDown() override {
        // The thread handles go before the server, because the threads work on the state that the
        // server's fixture holds.
        threads_.clear();
        server_.reset();
    }

    json settings_answer() {
        return json::parse(
            server_->get("/api/settings", {"Origin: http://127.0.0.1:" + std::to_string(server_->port())}).body);
    }

    // Stands in for the recorder, which holds still while a move runs, until the move has ended.
    void hold_still_until_moved() {
        // The flag is set again on each round, so the move finds it set even if something clears
        // it in between. The short sleep keeps the loop from taking a whole core from the move's
        // thread.
        auto& state = server_->state();
        while (folders::is_moving(state.moves)) {
            state.standing_still = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    fs::path config() const { return server_->dir() / "data" / "config.json"; }

    // The Origin carries the same port as the Host that request_text writes. The port is known
    // only once the server runs, so the header is built for each call.
    RawReply post(const json& body) {
        return raw_request(server_->port(),
                           request_text("POST", "/api/settings", server_->port(),
                                        {"Content-Type: application/json",
                                         "Origin: http://127.0.0.1:" + std::to_string(server_->port())},
                                        body.dump()));
    }

    // Declared first and so destroyed last: the server and the threads have their files in here.
    TempDir parts_dir_;
    std::vector<NamedThread> threads_;
    std::unique_ptr<ServerFixture> server_;
};

TEST_F(SettingsRoutes, GetShowsTheFoldersInUseAndNoMove) {
    auto reply = server_->get("/api/settings", {"Origin: http://127.0.0.1:" + std::to_string(server_->port())});
    ASSERT_EQ(reply.status, 200);
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["settings"]["recordingsDir"], (server_->dir() / "recordings").string());
    EXPECT_EQ(answer["settings"]["clipsDir"], (server_->dir() / "clips").string());
    // The count is exact, so adding or dropping a setting in the answer means changing this
    // number.
    EXPECT_EQ(answer["settings"].size(), 35u);
    EXPECT_TRUE(answer["move"].is_null());
    // The default is the data folder itself, while make_state put the recordings in a folder
    // beside it. That is why a move back to the default ends up in data/buffer.
    EXPECT_EQ(answer["defaults"]["recordingsDir"], (server_->dir() / "data").string());
    EXPECT_EQ(answer["restartRequired"], json::array());
}

TEST_F(SettingsRoutes, RestartRequiredListsFpsBeforeTheClipHotkeyWhateverTheBodysOrder) {
    // nlohmann::json sorts object keys, so clipHotkey is sent before fps, yet the answer has to
    // list fps first. The fields are wrapped in "settings" here; other tests send them at the top
    // level, and the route takes both.
    auto reply = post({{"settings", {{"clipHotkey", "Ctrl+Alt+K"}, {"fps", 60}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["restartRequired"], json::array({"fps", "clipHotkey"}));
    // The space after the colon belongs to the way the file is written; the replies are compared
    // as parsed JSON, where spacing doesn't count.
    EXPECT_NE(read_text(config()).find("\"fps\": 60"), std::string::npos);
    EXPECT_FALSE(log_lines_containing("Settings changed: {").empty());
}

TEST_F(SettingsRoutes, AHotkeyChangedOnlyInLetterCaseNeedsNoRestart) {
    auto reply = post({{"hotkey", "ctrl+alt+r"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["restartRequired"], json::array());
}

TEST_F(SettingsRoutes, ABrokenConfigFileIsAnswered500AndNothingChanges) {
    // The closing brace is missing. The save has to stop at reading this file, since writing a new
    // one over it would lose whatever the player had in it.
    write_text(config(), "{\"port\": 37717,");
    auto reply = post({{"fps", 60}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.starts_with("config.json has an error")) << reply.body;
    // 30 is the value from before the request: the settings in memory mustn't run ahead of a file
    // that couldn't be saved.
    EXPECT_EQ(state::read_settings(server_->state()).fps, 30);
    EXPECT_EQ(read_text(config()), "{\"port\": 37717,");
}

// A number the JSON reader can't hold is a body that doesn't parse, never a failed handler; the reason is
// told in plain words, as every route tells it.
TEST_F(SettingsRoutes, ANumberOutOfRangeIsRefusedAsABodyThatDoesntParse) {
    // The first three are proper JSON with numbers beyond the range of a double; the last has a
    // trailing comma, an ordinary syntax error. All four have to come out as the same kind of
    // refusal.
    for (const std::string body :
         {"{\"clipSeconds\": 1e999999}", "{\"fps\": -1e400}", "[1e999999]", "{\"fps\": 30,}"}) {
        // The body goes out as text, because post() takes a json value and that can't hold these
        // numbers.
        auto reply = raw_request(server_->port(),
                                 request_text("POST", "/api/settings", server_->port(),
                                              {"Content-Type: application/json",
                                               "Origin: http://127.0.0.1:" + std::to_string(server_->port())},
                                              body));
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON: ")) << reply.body;
        EXPECT_NE(reply.body.find(" at line 1 column "), std::string::npos) << reply.body;
        // The messages of nlohmann's parser begin with a tag such as
        // "[json.exception.parse_error.101]", which mustn't reach the player.
        EXPECT_EQ(reply.body.find("exception"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(read_text(config()), "{\"port\": 37717}\n");
}

TEST_F(SettingsRoutes, RefusedFoldersChangeNothing) {
    const auto next = server_->dir() / "next";
    // The sentence is compared as a beginning, so a case may stop where the rest of the message
    // would only repeat folders.
    const struct {
        json body;
        int status;
        std::string sentence;
    } cases[] = {
        {{{"recordingsDir", 5}}, 400, "Expected a folder (a full path), or null for the default"},
        {{{"clipsDir", true}}, 400, "Expected a folder (a full path), or null for the default"},
        {{{"clipsDir", "relative/clips"}}, 400, "\"relative/clips\" isn't a full path"},
        // The clips folder's refusal comes before the recordings folder's.
        {{{"recordingsDir", 5}, {"clipsDir", "relative/clips"}}, 400, "\"relative/clips\" isn't a full path"},
        // A clips folder in the buffer of the folder the recordings are about to move to.
        {{{"recordingsDir", next.string()}, {"clipsDir", (next / "buffer" / "clips").string()}},
         400,
         (next / "buffer" / "clips").string() + " is in " + (next / "buffer").string()},
        {{{"recordingsDir", (server_->dir() / "recordings/kept/x").string()}},
         400,
         (server_->dir() / "recordings/kept/x").string() + " and the recordings ("},
    };
    // The cases run one after another on the same server. A folder or a setting wrongly saved by
    // one of them would still be there for the checks after the loop.
    for (const auto& c : cases) {
        auto reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        EXPECT_TRUE(reply.body.starts_with(c.sentence)) << reply.body;
    }
    EXPECT_EQ(folders::read_folder(server_->state().clips_dir), server_->dir() / "clips");
    EXPECT_EQ(read_text(config()), "{\"port\": 37717}\n");
}

TEST_F(SettingsRoutes, ANewRecordingsFolderStartsTheMoveAndBackUnsetsIt) {
    auto& state = server_->state();
    const auto recordings = folders::read_folder(state.recordings_dir);
    // The text is 7 bytes long, which is the bytesTotal expected of the move below.
    write_file(recordings / "buffer/run1/a.ts", "segment");
    const auto next = server_->dir() / "next";
    // The fps goes along with the move to show that other settings don't wait for it: 999 is
    // brought down to 60 and is in use while the move still runs.
    auto reply = post({{"recordingsDir", next.string()}, {"fps", 999}});
    // 202 tells that a move was started and goes on after the answer; a change that is complete
    // with the answer gets 200.
    ASSERT_EQ(reply.status, 202) << reply.body;
    auto move = json::parse(reply.body)["move"];
    EXPECT_EQ(move["state"], "running");
    EXPECT_EQ(move["bytesDone"], 0);
    EXPECT_EQ(move["bytesTotal"], 7);
    EXPECT_EQ(state::read_settings(state).fps, 60);

    // Nothing has marked the recorder as standing still yet, so this second request meets the
    // first move while it is running.
    auto again = post({{"recordingsDir", (server_->dir() / "third").string()}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "The recordings are being moved already");
    hold_still_until_moved();

    auto answer = settings_answer();
    EXPECT_EQ(answer["move"]["state"], "done") << answer["move"].dump();
    EXPECT_EQ(answer["move"]["bytesDone"], answer["move"]["bytesTotal"]);
    EXPECT_EQ(answer["settings"]["recordingsDir"], next.string());
    EXPECT_EQ(read_text(next / "buffer/run1/a.ts"), "segment");
    EXPECT_EQ(json::parse(read_text(config()))["recordingsDir"], next.string());
    // 7 bytes are shown as 0.0 GB. The log says "renaming" because both folders are in the same
    // temp folder.
    EXPECT_FALSE(log_lines_containing("Moving the recordings from " + recordings.string() + " to " + next.string() +
                                      " (renaming 0.0 GB)")
                     .empty());
    EXPECT_FALSE(log_lines_containing("Moved the recordings to " + next.string()).empty());

    // Asking for the folder already in use starts no move, hence 200 and not 202.
    auto same = post({{"recordingsDir", next.string()}});
    EXPECT_EQ(same.status, 200) << same.body;
    // null stands for the default folder. The file keeps the null and not the path it leads to,
    // while the footage goes to the data folder.
    auto back = post({{"recordingsDir", nullptr}});
    ASSERT_EQ(back.status, 202) << back.body;
    hold_still_until_moved();
    EXPECT_TRUE(json::parse(read_text(config()))["recordingsDir"].is_null());
    EXPECT_EQ(read_text(server_->dir() / "data/buffer/run1/a.ts"), "segment");
}

// The next start would trim the buffer to what the new drive holds: the player hears of it when asking for the
// move, in the answer and the log, and not when the drive has room.
TEST_F(SettingsRoutes, AMoveToADriveThatCantHoldTheBufferLimitIsWarnedOfWhenAsked) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // With 8 GiB free the warning speaks of about 3.0 GB for footage, well under the limit of 20
    // GB set in the same request. With 1024 GiB free the limit fits and the answer has no warning
    // at all.
    const struct {
        std::uint64_t free;
        bool warned;
    } cases[] = {{8 * kGiB, true}, {1024 * kGiB, false}};
    int n = 0;
    for (const auto& c : cases) {
        // The made-up drive lasts for one round of the loop. It ignores the path, so every folder
        // asked about seems to have the same free space.
        platform::ScopedDiskSpaceSource drive(
            [free = c.free](const fs::path&) { return platform::DiskSpace{free, 100 * kGiB}; });
        // Each round needs a folder of its own: a second request for the same one would be
        // answered 200 with no move.
        const auto next = server_->dir() / ("next" + std::to_string(++n));
        auto reply = post({{"recordingsDir", next.string()}, {"bufferMaxGb", 20.0}});
        ASSERT_EQ(reply.status, 202) << reply.body;
        const auto answer = json::parse(reply.body);
        // The move has to end within the round, or the next request would be refused with 409 and
        // the made-up drive would be gone while the move still ran.
        hold_still_until_moved();
        if (!c.warned) {
            EXPECT_FALSE(answer.contains("warning")) << answer.dump();
            continue;
        }
        const std::string warning = "The drive of " + next.string() +
                                    " has room for about 3.0 GB of footage, less than the buffer's limit of about "
                                    "20.0 GB: once the recordings are there, the oldest footage is trimmed to fit";
        // value() gives an empty string when the key is absent, so a missing warning shows up as a
        // failed comparison and not as an exception.
        EXPECT_EQ(answer.value("warning", ""), warning);
        EXPECT_FALSE(log_lines_containing(warning).empty());
    }
}

TEST_F(SettingsRoutes, AMovedBufferStaysHeldForTheViewer) {
    auto& index = *server_->parts().buffer_index;
    // The hold is taken on the index before the move. Afterwards the index has to stand for the
    // new folder and still be held, or the footage being watched could be trimmed.
    index.with([](buffer::BufferIndex& in_use) { in_use.hold_for(); });
    const auto next = server_->dir() / "next";
    ASSERT_EQ(post({{"recordingsDir", next.string()}}).status, 202);
    hold_still_until_moved();
    ASSERT_EQ(settings_answer()["move"]["state"], "done");
    index.with([&](buffer::BufferIndex& in_use) {
        EXPECT_EQ(in_use.dir, next / "buffer");
        EXPECT_TRUE(in_use.held());
    });
}

TEST_F(SettingsRoutes, AMoveMeetingASaveInProgressIsTakenBack) {
    auto& state = server_->state();
    // The save is there before the request, so the move is refused in the answer itself. A save
    // that begins after the 202 makes the move fail later instead, as another test here shows.
    state.saving = 1;
    auto reply = post({{"recordingsDir", (server_->dir() / "next").string()}});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "A clip or replay is being saved; move the recordings once it's done");
    // No status at all is left: a refused move mustn't look like one that ran and failed.
    EXPECT_FALSE(state.moves.status());
    EXPECT_EQ(read_text(config()), "{\"port\": 37717}\n");
    state.saving = 0;
}

TEST_F(SettingsRoutes, AMoveWhileAnExportRunsIsRefused) {
    auto& exports = *server_->parts().export_parts->exports;
    // The job's function returns at once and does nothing, so the export counts as running until
    // finish is called by hand for job 1, the first of this server.
    ASSERT_TRUE(exports.start({server_->dir() / "recordings/buffer/run1", 0, export_::ExportFormat::mp4, "Exporting"},
                              {}, [](std::uint64_t, const export_::CancelFlag&) -> Status { return {}; }));
    auto reply = post({{"recordingsDir", (server_->dir() / "next").string()}});
    // The reply is in hand already, so the export can be ended before the checks, whatever they
    // find.
    exports.finish(1, {export_::JobState::cancelled, std::nullopt, std::nullopt});
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "Wait for the export to finish, then move the recordings");
    EXPECT_FALSE(server_->state().moves.status());
    EXPECT_EQ(read_text(config()), "{\"port\": 37717}\n");
}

TEST_F(SettingsRoutes, ASaveThatOutlastsTheWaitFailsTheMoveAndFootageRoutesKeepOut) {
    auto& state = server_->state();
    const auto recordings = folders::read_folder(state.recordings_dir);
    write_file(recordings / "buffer/run1/a.ts", "segment");
    auto reply = post({{"recordingsDir", (server_->dir() / "next").string()}});
    ASSERT_EQ(reply.status, 202) << reply.body;
    state.saving = 1;  // a save that began after the move was registered
    // While a move is registered the gate turns away routes that name Hold::moving, even though no
    // file has moved yet.
    const auto refused = server_->parts().gate->refusal({tickreel::state::Hold::moving});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->sentence, "The recordings are being moved; try again once that's done");
    // The recorder stands still from here on, so the save is the one thing left that keeps the
    // move from starting. The count stays at 1 until the move has given up.
    hold_still_until_moved();
    state.saving = 0;
    auto move = settings_answer()["move"];
    EXPECT_EQ(move["state"], "failed");
    EXPECT_EQ(move["error"], "A clip or replay is being saved; move the recordings once it's done");
    // A failed move leaves everything as it was: the segment in its place, no buffer in the new
    // folder and the old folder still in use.
    EXPECT_EQ(read_text(recordings / "buffer/run1/a.ts"), "segment");
    EXPECT_FALSE(fs::exists(server_->dir() / "next/buffer"));
    EXPECT_EQ(folders::read_folder(state.recordings_dir), recordings);
    // The log has one sentence for three causes; the error in the answer is what names the save.
    EXPECT_FALSE(
        log_lines_containing("Not moving the recordings: the recorder didn't stop, the footage was still being "
                             "decoded, or a clip saved")
            .empty());
}

// No footage has to be carried over for a new clips folder, so the answer is a plain 200, and the
// state, the reply and config.json agree on the folder by then.
TEST_F(SettingsRoutes, ANewClipsFolderIsUsedAtOnceAndSaved) {
    const auto clips = server_->dir() / "elsewhere" / "clips";
    auto reply = post({{"clipsDir", clips.string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(folders::read_folder(server_->state().clips_dir), clips);
    EXPECT_EQ(json::parse(reply.body)["settings"]["clipsDir"], clips.string());
    EXPECT_EQ(json::parse(read_text(config()))["clipsDir"], clips.string());
    EXPECT_FALSE(log_lines_containing("Clips now go to " + clips.string()).empty());
}

}  // namespace
}  // namespace tickreel::testing
