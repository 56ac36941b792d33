// GET and POST /api/drawings through the real server: the buffer's list and saved replays' lists.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "drawings/drawings_file.h"
#include "kept/kept_library.h"
#include "kept/kept_meta.h"
#include "server/routes_drawings.h"
#include "server_fixture.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends lists of drawing changes to /api/drawings and checks the answers together with the JSON
// files they leave behind. pen, add and ops build the request text, and the fixture serves the
// routes over a drawings store, a buffer index and a library that the tests can also reach
// directly. A drawing has to fall inside footage, so a test calls record_footage before adding to
// the buffer, or save_replay before using ?kept=. Wall-clock times are in milliseconds and are
// given as offsets from this start.
constexpr std::int64_t kFootageStart = 1'700'000'000'000;

std::string pen(const std::string& id, std::int64_t ts, const std::string& tool = "pen") {
    // Doubled braces are fmt's escape for single ones. The order of the keys matters, because one
    // test compares the stored file with this text.
    return fmt::format(
        R"({{"id":"{}","ts":{},"dur":4000,"tool":"{}","color":"red","width":2,"points":[[0.1,0.1],[0.2,0.2]]}})", id,
        ts, tool);
}
std::string add(const std::string& drawing) { return fmt::format(R"({{"op":"add","drawing":{}}})", drawing); }
// Joins the operations as they are, without checking them, so tests can pass broken ones; an empty
// list gives {"ops":[]}.
std::string ops(const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& op : list) joined += (joined.empty() ? "" : ",") + op;
    return R"({"ops":[)" + joined + "]}";
}

// Holds the parts on both sides of the server: a test changes the index or the library here, and
// the routes see it through the same shared objects.
class Drawn : public ::testing::Test {
protected:
    testing::TempDir scratch;
    testing::TestParts parts = testing::make_parts(scratch.path());
    std::shared_ptr<drawings::Drawings> drawn = std::make_shared<drawings::Drawings>(scratch.path());
    // Comes after parts and drawn, since members are built in order and the route group reads both
    // when it is mounted.
    testing::ServerFixture fx{
        {[this](RouteTable& table) {
            add_drawings_routes(
                table,
                {{drawn, parts.buffer_index, parts.kept_library, SystemClock::instance()}, parts.gate, parts.jobs});
        }},
        parts};

    // The buffer has this one file, while each saved replay keeps a drawings.json in its own
    // folder under kept_dir().
    fs::path buffer_file() const { return scratch / "drawings.json"; }
    fs::path kept_dir() const { return fx.dir() / "recordings" / "kept"; }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply get(const std::string& target) { return fx.get(target, {origin()}); }
    testing::RawReply post(const std::string& target, const std::string& body,
                           const std::string& type = "application/json") {
        return testing::raw_request(
            fx.port(), testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: " + type}, body));
    }
    // Gives the buffer one segment of 60 seconds, the footage against which the times of drawings
    // are checked.
    void record_footage() {
        parts.buffer_index->with([](buffer::BufferIndex& index) {
            index.insert_ordered({.run = "r", .file = "1_seg_1.ts", .pdt = kFootageStart, .dur = 60});
        });
    }
    // Writes a replay of 30 seconds to disk and returns its id. An imported one counts time from
    // the start of its clip, a manual one uses the wall clock.
    std::string save_replay(const std::string& id, bool imported) {
        kept::Meta meta;
        meta.summary.id = id;
        meta.summary.kind = imported ? kept::KeptKind::imported : kept::KeptKind::manual;
        meta.summary.title = "Zulrah";
        meta.summary.duration_secs = 30;
        meta.segments = {{.run = "r", .file = id + "_seg_1.ts", .pdt = kFootageStart, .dur = 30}};
        fs::create_directories(kept_dir() / id);
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(kept::write_meta_file(kept_dir() / id, meta));
        // The routes were given this library object, so it is reloaded from disk to include the
        // new folder.
        parts.kept_library->replace(kept::load_library(kept_dir()));
        return id;
    }
    // Compares the whole body, so the sentence must match to the letter.
    void expect_refused(const std::string& target, const std::string& body, int status, const std::string& text) {
        auto reply = post(target, body);
        EXPECT_EQ(reply.status, status) << body;
        EXPECT_EQ(reply.body, text) << body;
    }
};

TEST_F(Drawn, AnEmptyBufferAnswersItsClockAndCap) {
    auto reply = get("/api/drawings");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"clock":"wall","drawings":[],"max":2000})");
}

TEST_F(Drawn, ABufferWithoutFootageTakesOnlyRemovalsAndPlainClears) {
    // With no footage, no time is inside it: an add fails, and so does a clear that names a
    // moment. Changes without a time still pass.
    const std::string outside = "That drawing can't be kept: it's outside this replay's footage";
    expect_refused("/api/drawings", ops({add(pen("a", kFootageStart))}), 400, outside);
    expect_refused("/api/drawings", ops({R"({"op":"clear","at":5})"}), 400,
                   "That drawing can't be kept: its moment is outside this replay's footage");
    EXPECT_EQ(post("/api/drawings", ops({R"({"op":"clear"})"})).body, R"({"count":0})");
    EXPECT_EQ(post("/api/drawings", ops({R"({"op":"remove","ids":["x"]})"})).body, R"({"count":0})");
}

TEST_F(Drawn, AnAddIsKeptInTheFileAndAnsweredByGet) {
    record_footage();
    auto reply = post("/api/drawings", ops({add(pen("a", kFootageStart + 500))}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"count":1})");
    // The file keeps the keys in the order they were sent, while GET below answers with them
    // sorted by name.
    EXPECT_EQ(testing::read_text(buffer_file()),
              R"({"v":1,"drawings":[{"id":"a","ts":1700000000500,"dur":4000,"tool":"pen","color":"red","width":2,)"
              R"("points":[[0.1,0.1],[0.2,0.2]]}]})");
    EXPECT_EQ(get("/api/drawings").body,
              R"({"clock":"wall","drawings":[{"color":"red","dur":4000,"id":"a","points":[[0.1,0.1],[0.2,0.2]],)"
              R"("tool":"pen","ts":1700000000500,"width":2}],"max":2000})");
    // The same id again replaces the drawing in place.
    EXPECT_EQ(post("/api/drawings", ops({add(pen("a", kFootageStart + 900))})).body, R"({"count":1})");
    // The count stayed at 1 and the time moved from 500 to 900 ms after the start, so the second
    // add replaced the first.
    EXPECT_EQ(json::parse(get("/api/drawings").body)["drawings"][0]["ts"], kFootageStart + 900);
}

TEST_F(Drawn, RequestsAreRefusedWithTheirSentences) {
    record_footage();
    const std::string cant = "That drawing can't be kept: ";
    std::vector<std::string> many(101, R"({"op":"clear"})");
    // Both the number of changes and the replay are wrong here. The answer is 400 and not 404, so
    // the number is checked first.
    expect_refused("/api/drawings?kept=nope", ops(many), 400, cant + "from 1 to 100 changes at a time");
    expect_refused("/api/drawings", ops({}), 400, cant + "from 1 to 100 changes at a time");
    // Exactly 100 is still allowed.
    std::vector<std::string> hundred(100, R"({"op":"clear"})");
    EXPECT_EQ(post("/api/drawings", ops(hundred)).status, 200);
    // One second and one millisecond before the footage begins.
    expect_refused("/api/drawings", ops({add(pen("a", kFootageStart - 1001))}), 400,
                   cant + "it's outside this replay's footage");
    expect_refused("/api/drawings", ops({add(pen("a", kFootageStart, "brush"))}), 400,
                   cant + "it isn't a drawing the app knows");
    expect_refused("/api/drawings", ops({R"({"op":"paint"})"}), 400, cant + "an operation isn't one the app knows");
    expect_refused("/api/drawings", ops({R"({"op":"remove","ids":[]})"}), 400,
                   cant + "a removal doesn't name drawings");
    // "ops" has to be an array; an object, text that isn't JSON and a wrong content type share one
    // sentence.
    expect_refused("/api/drawings", R"({"ops":{}})", 400, cant + R"(expected { "ops": [...] })");
    expect_refused("/api/drawings", "not json", 400, cant + R"(expected { "ops": [...] })");
    auto wrong_type = post("/api/drawings", ops({R"({"op":"clear"})"}), "text/plain");
    EXPECT_EQ(wrong_type.status, 400);
    EXPECT_EQ(wrong_type.body, cant + R"(expected { "ops": [...] })");
    auto twice = get("/api/drawings?kept=1&kept=2");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `kept`");
    // An empty id, an unknown one and one that decodes to a relative path all get the same 404.
    for (const char* target : {"/api/drawings?kept=", "/api/drawings?kept=17", "/api/drawings?kept=..%2Fx"}) {
        EXPECT_EQ(get(target).status, 404) << target;
        EXPECT_EQ(get(target).body, "No such saved replay") << target;
    }
    // The 100 accepted clears left no file either, as the list was empty before and after them.
    EXPECT_FALSE(fs::exists(buffer_file())) << "no refused request wrote anything";
}

TEST_F(Drawn, ClearAtAMomentRemovesWhatShowsThen) {
    record_footage();
    // The drawing lasts 4,000 ms, so it runs from 2,000 to 6,000 ms after the start.
    const std::int64_t ts = kFootageStart + 2000;
    ASSERT_EQ(post("/api/drawings", ops({add(pen("a", ts))})).status, 200);
    // At ts + 4000 the drawing has just ended, so it stays and the count is 1.
    EXPECT_EQ(post("/api/drawings", ops({fmt::format(R"({{"op":"clear","at":{}}})", ts + 4000)})).body,
              R"({"count":1})");
    // A clear one millisecond before the drawing's own time does take it away.
    EXPECT_EQ(post("/api/drawings", ops({fmt::format(R"({{"op":"clear","at":{}}})", ts - 1)})).body, R"({"count":0})");
}

TEST_F(Drawn, TheBufferHoldsAtMost2000Drawings) {
    record_footage();
    // A request may hold at most 100 changes, so 2,000 drawings need 20 of them. The ids run from
    // d0 to d1999 without repeats, since a repeated id would replace a drawing and not add one.
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<std::string> adds;
        for (int i = 0; i < 100; ++i) adds.push_back(add(pen(fmt::format("d{}", batch * 100 + i), kFootageStart)));
        ASSERT_EQ(post("/api/drawings", ops(adds)).status, 200);
    }
    const auto before = testing::read_text(buffer_file());
    // Adding one and removing d0 would end at 2,000 again, yet it is refused: the cap applies at
    // the add, not to the final count.
    expect_refused("/api/drawings", ops({add(pen("extra", kFootageStart)), R"({"op":"remove","ids":["d0"]})"}), 409,
                   "This replay holds at most 2,000 drawings: clear some first.");
    // A refused request is dropped as a whole, so d0 is still in the file.
    EXPECT_EQ(testing::read_text(buffer_file()), before);
    EXPECT_EQ(json::parse(get("/api/drawings").body)["drawings"].size(), 2000u);
}

TEST_F(Drawn, ASavedReplayKeepsItsOwnFileOfAtMost300) {
    const auto id = save_replay("1700000000000", false);
    const std::string target = "/api/drawings?kept=" + id;
    EXPECT_EQ(get(target).body, R"({"clock":"wall","drawings":[],"max":300})");
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<std::string> adds;
        for (int i = 0; i < 100; ++i) adds.push_back(add(pen(fmt::format("d{}", batch * 100 + i), kFootageStart)));
        ASSERT_EQ(post(target, ops(adds)).status, 200);
    }
    expect_refused(target, ops({add(pen("extra", kFootageStart))}), 409,
                   "This replay holds at most 300 drawings: clear some first.");
    // 31,001 ms after the start of a replay of 30 seconds. The list is already full, but the
    // answer is 400 and not 409, so the time is checked before the cap.
    expect_refused(target, ops({add(pen("late", kFootageStart + 31'001))}), 400,
                   "That drawing can't be kept: it's outside this replay's footage");
    EXPECT_EQ(post(target, ops({R"({"op":"clear"})"})).body, R"({"count":0})");
    // Emptying the list removes the file that the adds had created.
    EXPECT_FALSE(fs::exists(kept_dir() / id / "drawings.json")) << "an empty list has no file";
}

TEST_F(Drawn, ASavedReplayIsOnlyRewrittenWhenItsListChanges) {
    const auto id = save_replay("1700000000000", false);
    const std::string target = "/api/drawings?kept=" + id;
    ASSERT_EQ(post(target, ops({add(pen("a", kFootageStart))})).status, 200);
    // Only the inode is compared: a file replaced by a new one would normally show a different
    // number.
    struct stat before {};
    ::stat((kept_dir() / id / "drawings.json").c_str(), &before);
    // No drawing has this id, so the list stays the same and there is nothing to write.
    EXPECT_EQ(post(target, ops({R"({"op":"remove","ids":["unknown"]})"})).body, R"({"count":1})");
    struct stat after {};
    ::stat((kept_dir() / id / "drawings.json").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(Drawn, AFriendsReplayCountsFromItsStart) {
    const auto id = save_replay("1700000000001", true);
    const std::string target = "/api/drawings?kept=" + id;
    // Times count from the start of the clip, so 30,000 is the very end of its 30 seconds and is
    // still accepted; 30,001 is not.
    EXPECT_EQ(post(target, ops({add(pen("end", 30'000))})).body, R"({"count":1})");
    expect_refused(target, ops({add(pen("past", 30'001))}), 400,
                   "That drawing can't be kept: it's outside this replay's footage");
    auto answer = json::parse(get(target).body);
    EXPECT_EQ(answer["clock"], "clip");
    EXPECT_EQ(answer["drawings"][0]["ts"], 30'000);
}

TEST_F(Drawn, AFailedWriteAnswers503AndKeepsTheList) {
    record_footage();
    ASSERT_EQ(post("/api/drawings", ops({add(pen("a", kFootageStart))})).status, 200);
    fs::remove(buffer_file());
    // A folder with something in it now has the file's name, so a file can't be put in its place
    // and the save fails.
    fs::create_directories(buffer_file() / "in-the-way");
    auto reply = post("/api/drawings", ops({add(pen("b", kFootageStart))}));
    EXPECT_EQ(reply.status, 503);
    EXPECT_TRUE(reply.body.starts_with("Couldn't keep the drawings: ")) << reply.body;
    // Only "a" is left: a change that couldn't be written isn't kept in memory either, so GET
    // never shows a drawing that was refused.
    EXPECT_EQ(json::parse(get("/api/drawings").body)["drawings"].size(), 1u);
}

TEST_F(Drawn, AGoneSavedReplayFolderAnswers404) {
    const auto id = save_replay("1700000000000", true);
    // The library isn't reloaded and still lists the replay, so the 404 comes from the missing
    // folder, even for a clear that has nothing to remove.
    fs::remove_all(kept_dir() / id);
    expect_refused("/api/drawings?kept=" + id, ops({R"({"op":"clear"})"}), 404, "No such saved replay");
}

}  // namespace
}  // namespace tickreel::server
