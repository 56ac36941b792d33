// Dink's posts through the program's real HTTP server on 127.0.0.1, with the /dink route mounted as the
// program's start-up mounts it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "intake/dink_webhook.h"
#include "intake/intake_state.h"
#include "route_groups.h"
#include "server/router.h"
#include "server/routes_intake.h"
#include "server/server.h"
#include "state/storage/marks.h"
#include "support/test_support.h"

namespace tickreel::dink {
namespace {

using nlohmann::json;

// Posts notifications to /dink over HTTP and checks the answer, the number of journal entries and
// the line written to events.jsonl. SetUp creates the records in a temporary folder, mounts the
// route over them with the fixture's repeat keys and a clock moved by hand, and starts a server.
// Each test gets a new fixture, so its journal starts empty and no repeat key carries over. A 204
// alone doesn't show that an event was kept, which is why tests look at the journal as well.
class DinkThroughTheServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the route group asks records_ for its door when the router is built.
        records_ = tickreel::testing::make_intake_records(dir_.path());
        const std::vector<server::RouteGroup> groups{
            [this](server::RouteTable& table) { server::add_dink_route(table, recent_, records_.door(), clock_); }};
        // Port 0 lets the system choose a free port, which post() then asks the server for.
        auto started =
            server::Server::start(server::build_router(groups), server::ServerOptions{.port = 0, .threads = 4});
        ASSERT_TRUE(started.has_value()) << error_text(started.error());
        server_ = std::move(*started);
    }

    void TearDown() override {
        // TearDown runs even when the ASSERT in SetUp has failed, and then there is no server to
        // stop.
        if (server_) server_->stop();
    }

    httplib::Result post(const std::string& body, const std::string& content_type) {
        // Each post uses a new client. The result is false if no answer came, so tests check it
        // before reading the status.
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(10, 0);
        return client.Post("/dink", body, content_type.c_str());
    }

    std::size_t journal_size() { return records_.journal->size(); }

    // The route reads time from here, so a test can cross the repeat window without waiting.
    ManualClock clock_;
    tickreel::testing::TempDir dir_;
    tickreel::testing::IntakeRecords records_;
    RecentDinkKeys recent_;
    // Declared last and so destroyed first, before the clock, keys and records that its route
    // uses.
    std::unique_ptr<server::Server> server_;
};

// Built as Dink's HTTP client builds it: the notification, then the screenshot, each part with its headers.
std::string multipart(const std::string& boundary, const json& notification) {
    // The image bytes are given with their length, 10, because they end in two NULs that a plain C
    // string would drop.
    return "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n"
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(notification.dump().size()) + "\r\n\r\n" + notification.dump() + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"image.png\"\r\n"
           "Content-Type: image/png\r\n\r\n" +
           std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "\r\n--" + boundary + "--\r\n";
}

json vorkath_kc() {
    // Every call gives the same player, boss and count, and so the same repeat key,
    // dink:kc:Ivo:Vorkath:512.
    return {{"type", "KILL_COUNT"},
            {"playerName", "Ivo"},
            {"extra", {{"boss", "Vorkath"}, {"count", 512}, {"gameMessage", "Your Vorkath kill count is: 512."}}}};
}

TEST_F(DinkThroughTheServer, AKillCountPostIsTakenOnceWithinItsWindow) {
    // Taken before the post, so that the time at which Dink was heard can't be earlier.
    const std::int64_t before = state::now_ms();
    auto first = post(vorkath_kc().dump(), "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 204);
    EXPECT_EQ(first->body, "");
    EXPECT_EQ(tickreel::testing::log_lines_containing("Dink: dink:kc:Ivo:Vorkath:512").size(), 1u);
    EXPECT_EQ(journal_size(), 1u);
    const std::string line = tickreel::testing::read_text(dir_ / "events.jsonl");
    EXPECT_TRUE(line.starts_with("{\"boss\":\"Vorkath\",\"duration\":null,\"icon\":\"vorkath\",\"kc\":512,")) << line;
    // If nothing was heard, the value falls back to 0 and the check fails.
    EXPECT_GE(records_.heard->heard_at("dink").value_or(0), before);

    auto again = post(vorkath_kc().dump(), "application/json");
    ASSERT_TRUE(again);
    // A repeat is also answered with 204; only the unchanged journal and file show that it was
    // dropped.
    EXPECT_EQ(again->status, 204);
    EXPECT_EQ(journal_size(), 1u);
    EXPECT_EQ(tickreel::testing::read_text(dir_ / "events.jsonl"), line);
}

TEST_F(DinkThroughTheServer, ARepeatedKillCountIsTakenAgainOnceItsWindowHasPassedOnTheRoutesClock) {
    ASSERT_EQ(post(vorkath_kc().dump(), "application/json")->status, 204);
    // The window is 180,000 ms, and a repeat exactly that old still counts as inside it.
    clock_.advance(180'000);
    ASSERT_EQ(post(vorkath_kc().dump(), "application/json")->status, 204);
    EXPECT_EQ(journal_size(), 1u);
    // Now 180,001 ms after the first post. The repeat dropped a millisecond ago didn't restart the
    // window, or this one would be dropped too.
    clock_.advance(1);
    ASSERT_EQ(post(vorkath_kc().dump(), "application/json")->status, 204);
    EXPECT_EQ(journal_size(), 2u);
    // The event is stamped with the route's clock, not the system's.
    EXPECT_EQ(records_.journal->newest_ts(), clock_.wall_ms());
}

// Dink's own form: a payload_json part and a file part, read by the webhook from the raw body.
TEST_F(DinkThroughTheServer, AMultipartKillCountPostIsTaken) {
    const std::string boundary = "9d1c8f0e-5b7a-4c3d-8e2f-1a0b9c8d7e6f";
    auto first = post(multipart(boundary, vorkath_kc()), "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 204);
    EXPECT_EQ(journal_size(), 1u);
    // The type promises parts but gives no boundary to split them by, so the body is refused
    // whatever it holds.
    auto no_boundary = post("{}", "multipart/form-data");
    ASSERT_TRUE(no_boundary);
    EXPECT_EQ(no_boundary->status, 400);
    EXPECT_EQ(no_boundary->body, "multipart body without a boundary");
}

TEST_F(DinkThroughTheServer, RefusalsComeBackAsPlainText) {
    // Valid JSON, but an array and not a notification object, so it gets a different sentence from
    // broken JSON.
    auto not_dink = post("[]", "application/json");
    ASSERT_TRUE(not_dink);
    EXPECT_EQ(not_dink->status, 400);
    EXPECT_EQ(not_dink->body, "not a Dink notification");
    EXPECT_EQ(not_dink->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    auto not_json = post("{", "application/json");
    ASSERT_TRUE(not_json);
    EXPECT_EQ(not_json->status, 400);
    // Only the start is fixed; the rest describes the parse error.
    EXPECT_TRUE(not_json->body.starts_with("not JSON: ")) << not_json->body;

    // A notification of this type is answered with 204 but leaves no event, so the journal is
    // still empty after all three posts.
    auto level = post(json{{"type", "LEVEL"}}.dump(), "application/json");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->status, 204);
    EXPECT_EQ(journal_size(), 0u);
}

// A post is unauthenticated: a huge name is cut before it reaches the event's line, its source id and its
// repeat key, and a notification far larger than Dink ever sends is refused before it is parsed.
TEST_F(DinkThroughTheServer, AHugeNameIsCutAndAHugeNotificationRefused) {
    // 204,800 bytes. Sent twice, it makes 409,600, which stays below the limit of 524,288, so the
    // post is cut and not refused.
    const std::string name(200u << 10, 'n');
    auto death = post(json{{"type", "DEATH"}, {"playerName", name}, {"extra", {{"killerName", name}}}}.dump(),
                      "application/json");
    ASSERT_TRUE(death);
    EXPECT_EQ(death->status, 204);
    EXPECT_EQ(journal_size(), 1u);
    const std::string line = tickreel::testing::read_text(dir_ / "events.jsonl");
    // Two names of 256 bytes fit easily; a source id that carried the full name would not.
    EXPECT_LT(line.size(), 2048u);
    const json event = json::parse(line);
    EXPECT_EQ(event["player"].get<std::string>().size(), 256u);
    EXPECT_EQ(event["killer"].get<std::string>().size(), 256u);

    json loot = {{"type", "LOOT"},
                 {"playerName", "Ivo"},
                 {"extra", {{"source", "Vorkath"}, {"items", json::array()}}}};
    // Each item takes about 54 bytes, so 12,000 of them make roughly 648,000.
    for (int i = 0; i < 12'000; ++i)
        loot["extra"]["items"].push_back({{"name", "Dragon bones"}, {"priceEach", 2000}, {"quantity", 1}});
    // Makes sure that the body really is past 512 KiB, so the 413 below is about size.
    ASSERT_GT(loot.dump().size(), 600u << 10);
    auto big = post(loot.dump(), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(big->body, "the notification is larger than 512 KiB");
    // Still only the death from the first post.
    EXPECT_EQ(journal_size(), 1u);
}

}  // namespace
}  // namespace tickreel::dink
