// The recording control routes through the real server: switching, pausing, holding and marking.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/routes_recording.h"
#include "server/server_fixture.h"
#include "state/recording.h"
#include "support/scratch_file_system.h"

namespace tickreel::testing {
namespace {

// Runs a server that has just the recording routes, over parts the tests can reach: `journal_`
// shows what was marked, `parts_` the buffer index, and `server_->state()` the recording state.
class RecordingRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        process_log();
        const auto served = make_parts(dir_.path());
        // The state comes from `served`, which also goes to the server below, so a switch made
        // through a route shows in `server_->state()`.
        parts_ = {served.state, std::make_shared<state::TrayRefresh>(),
                  std::make_shared<buffer::IndexCell>(SystemClock::instance())};
        // Events go into the fixture's own journal, which is how `bookmarks` can read back what a
        // route marked. No listeners are told of them.
        parts_.events = std::make_shared<const storage::GameEvents>(
            storage::EventRecords{journal_, std::make_shared<storage::HeardFrom>(), nullptr},
            std::vector<storage::EventListener>{}, SystemClock::instance());
        // `parts_` has to be filled by now, because the lambda hands it to the routes as it stands
        // when it runs.
        server_ = std::make_unique<ServerFixture>(std::vector<server::RouteGroup>{[this](server::RouteTable& table) {
                                                      server::add_recording_routes(table, parts_);
                                                  }},
                                                  served);
    }

    // Sends the server's own address as Origin, as its own page would. An empty `content_type`
    // leaves the header out altogether, which differs from sending an empty one.
    RawReply post(const std::string& path, const std::string& content_type, const std::string& body) {
        std::vector<std::string> headers{"Origin: http://127.0.0.1:" + std::to_string(server_->port())};
        if (!content_type.empty()) headers.push_back("Content-Type: " + content_type);
        return raw_request(server_->port(), request_text("POST", path, server_->port(), headers, body));
    }

    // Sets the state directly instead of through a route, so a test can start from stopped without
    // relying on the route it checks.
    void stop_recording() {
        state::set_recording(server_->state(), *parts_.tray_refresh, state::RecordingState::Stopped, "the test");
    }

    std::vector<nlohmann::json> bookmarks() const {
        constexpr std::array<std::string_view, 1> types{"bookmark"};
        return journal_->events(storage::TimeRange::all(), types);
    }

    // Members are destroyed in reverse order: the server goes first, while its parts, the journal
    // and the folder still exist. Keep `server_` last and `dir_` first.
    TempDir dir_;
    std::shared_ptr<storage::EventJournal> journal_ = std::make_shared<storage::EventJournal>();
    server::RecordingParts parts_;
    std::unique_ptr<ServerFixture> server_;
};

TEST_F(RecordingRoutes, ABadRecordingBodyIsAnswered400WithTheOneSentence) {
    // The cases are a wrong capital, a wrong type, a missing key, and a valid body under the wrong
    // content type.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"application/json", R"({"state": "Recording"})"},
        {"application/json", R"({"state": 1})"},
        {"application/json", "{}"},
        {"text/plain", R"({"state": "paused"})"},
    };
    for (const auto& [type, body] : cases) {
        auto reply = post("/api/recording", type, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, R"(Expected { "state": "recording" | "paused" | "stopped" })") << body;
    }
    // The last case asks for "paused" in a well-formed body, so a state still at Recording shows
    // that a refused request switches nothing.
    EXPECT_EQ(state::recording_state(server_->state()), state::RecordingState::Recording);
}

TEST_F(RecordingRoutes, TheRecordingRouteSwitchesAndIgnoresOtherKeys) {
    EXPECT_EQ(post("/api/recording", "application/json", R"({"state": "stopped", "other": 1})").status, 204);
    EXPECT_EQ(state::recording_state(server_->state()), state::RecordingState::Stopped);
    // An array is read by position, so its first element stands for `state`.
    EXPECT_EQ(post("/api/recording", "application/json", R"(["recording"])").status, 204);
    EXPECT_EQ(state::recording_state(server_->state()), state::RecordingState::Recording);
}

// Unpausing is more than undoing a pause: from stopped it goes straight to Recording.
TEST_F(RecordingRoutes, PausingFalseWhileStoppedStartsRecordingAndSavesTheSwitch) {
    stop_recording();
    EXPECT_EQ(post("/api/pause", "application/json", R"({"paused": false})").status, 204);
    EXPECT_EQ(state::recording_state(server_->state()), state::RecordingState::Recording);
    EXPECT_FALSE(log_lines_containing("Recording started from the viewer").empty());
    // The file is read as soon as the 204 is in, so the switch must be saved before the answer is
    // sent.
    const auto config = read_text(server_->dir() / "data" / "config.json");
    EXPECT_NE(config.find("\"recordingEnabled\": true"), std::string::npos) << config;
}

TEST_F(RecordingRoutes, ThePauseRouteGivesTheJsonReadersRefusals) {
    // The status tells how far reading got: 415 for the content type, 400 for text that isn't
    // JSON, 422 for JSON of the wrong shape. Bodies are compared by their start, since the JSON
    // parser's own detail follows the 400's sentence.
    const struct {
        std::string type, body;
        int status;
        std::string starts;
    } cases[] = {
        {"text/plain", R"({"paused": true})", 415, "Expected request with `Content-Type: application/json`"},
        {"application/json", "{nope", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{}", 422,
         "Failed to deserialize the JSON body into the target type: missing field `paused` at line 1 column 2"},
        {"application/json", R"({"paused": "yes"})", 422,
         "Failed to deserialize the JSON body into the target type: invalid type: string \"yes\", expected a boolean"},
        {"application/json", "7", 422,
         "Failed to deserialize the JSON body into the target type: invalid type: integer `7`, expected struct "
         "PauseRequest"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/pause", c.type, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_TRUE(reply.body.starts_with(c.starts)) << reply.body;
    }
    EXPECT_EQ(state::recording_state(server_->state()), state::RecordingState::Recording);
}

TEST_F(RecordingRoutes, ABookmarkWhileStoppedIsStillMarked) {
    stop_recording();
    // Counted before and after, so that lines already in the log don't pass for this mark.
    const auto before = log_lines_containing("Marked this moment from the viewer").size();
    // Sent without a Content-Type, which `/api/pause` would insist on.
    EXPECT_EQ(post("/api/bookmark", "", "{}").status, 204);
    EXPECT_EQ(log_lines_containing("Marked this moment from the viewer").size(), before + 1);
    const auto marks = bookmarks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]["source"], "app");
    EXPECT_TRUE(marks[0]["ts"].is_number_integer());
    // Pins the whole record: a field added to the mark fails here.
    EXPECT_EQ(marks[0].size(), 3u);
}

// A mark the full drive can't take waits in memory: the page is told so as Dink is, not that all went well.
TEST_F(RecordingRoutes, AMarkThatCantBeWrittenIsAnsweredWithTheReason) {
    // A small drive of its own can be filled without touching the disk the tests run on. Where it
    // can't be mounted, the test is skipped, not failed.
    ScratchFileSystem drive(dir_.path() / "drive", "256k");
    if (!drive.failure().empty()) GTEST_SKIP() << "No small drive to fill (mounting a tmpfs: " << drive.failure() << ")";
    auto journal = std::make_shared<storage::EventJournal>(dir_.path() / "drive" / "events.jsonl");
    // Swaps the fixture's in-memory journal for one with a file on the small drive. This must come
    // before `marking` is built, whose routes take `parts_`.
    parts_.events = std::make_shared<const storage::GameEvents>(
        storage::EventRecords{journal, std::make_shared<storage::HeardFrom>(), nullptr},
        std::vector<storage::EventListener>{}, SystemClock::instance());
    ServerFixture marking({[this](server::RouteTable& table) { server::add_recording_routes(table, parts_); }},
                          make_parts(dir_.path() / "marking"));
    const auto mark = [&marking] {
        const std::vector<std::string> headers{"Origin: http://127.0.0.1:" + std::to_string(marking.port())};
        return raw_request(marking.port(), request_text("POST", "/api/bookmark", marking.port(), headers, "{}"));
    };
    // Filled only once the journal and the server exist, so it is the mark's own write that meets
    // the full drive.
    drive.fill();
    const auto refused = mark();
    EXPECT_EQ(refused.status, 507);
    EXPECT_NE(refused.body.find("No space left on device"), std::string::npos) << refused.body;
    // Refused with 507, yet the mark is in the journal, waiting in memory.
    EXPECT_EQ(journal->size(), 1u);
    drive.make_room();
    EXPECT_EQ(mark().status, 204);
}

TEST_F(RecordingRoutes, AHoldKeepsTheBufferFor45SecondsFromItsOwnCall) {
    EXPECT_EQ(post("/api/hold", "application/json", "{}").status, 204);
    // The clock is read after the route has answered, so the hold can end at most 45'000 ms from
    // `now`. A call at 10'000 holds until 55'000; read at 10'020, the bounds are 54'020 and
    // 55'020. The lower one allows nearly a second between call and reading.
    const auto [held, now] = parts_.buffer_index->with([](buffer::BufferIndex& index) {
        return std::pair{index.hold_until, index.clock->steady_ms()};
    });
    ASSERT_TRUE(held.has_value());
    EXPECT_GT(*held, now + 44'000);
    EXPECT_LE(*held, now + 45'000);
}

}  // namespace
}  // namespace tickreel::testing
