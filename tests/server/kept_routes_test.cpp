// The saved-replay routes through the real server, over real footage in a temporary buffer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "buffer/buffer.h"
#include "capture/peers.h"
#include "export/parts.h"
#include "intake/dink_webhook.h"
#include "parts_builder.h"
#include "platform/diskspace.h"
#include "kept/kept_folders.h"
#include "kept/kept_library.h"
#include "server/routes_intake.h"
#include "server/routes_kept.h"
#include "server_fixture.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the saved-replay routes against real footage: keeping, listing, starring, deleting,
// timelines and thumbnails. SetUp makes a recorded run, indexes it and loads the library. A test
// then asks for a timeline, which yields a snapshot number, and posts a keep that names that
// snapshot and a range in seconds. A keep makes a folder with a meta.json and hard links to the
// buffer's segments, so a link count of 2 means shared footage and 1 means the buffer alone has
// it. The fixture holds the same index, library, journal and gate as the server, so tests can
// change them under the running routes.
std::uint64_t link_count(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_nlink;
}

class KeptRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    // Shared by the /dink route's event door and the server's parts, so an event that comes in
    // either way, or is appended by a test, lands where a keep looks for it.
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<storage::HeardFrom> heard = std::make_shared<storage::HeardFrom>();
    dink::RecentDinkKeys recent;
    // Builds a new object on each call, but over the same journal and the same record of who was
    // heard from, so nothing is split between calls.
    std::shared_ptr<const storage::GameEvents> door() {
        return std::make_shared<const storage::GameEvents>(storage::EventRecords{journal, heard, nullptr},
                                                           std::vector<storage::EventListener>{},
                                                           SystemClock::instance());
    }
    // Kept here as well as in the parts, so a test can start and finish an export by hand.
    std::shared_ptr<export_::Exports> exports = std::make_shared<export_::Exports>(SystemClock::instance());
    // Has to stand after the journal and the exports, which it copies into the parts, and before
    // the server, which is built from them.
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        p.journal = journal;
        auto exporting = std::make_shared<export_::ExportParts>();
        exporting->exports = exports;
        p.export_parts = exporting;
        return p;
    }();
    // The route lambdas reach the parts and the Dink keys through this, so both are declared
    // earlier and outlive the server.
    testing::ServerFixture fx{
        {[this](RouteTable& table) { add_kept_routes(table, testing::kept_route_parts(parts)); },
         [this](RouteTable& table) { add_dink_route(table, recent, door(), SystemClock::instance()); }},
        parts};
    // Names the run's folder in the buffer and also begins the file names of segments saved from
    // it.
    const std::string run = "1700000000000";

    fs::path kept_dir() const { return fx.dir() / "recordings" / "kept"; }

    void SetUp() override {
        // Without footage no test here means anything; a fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, false)) << "ffmpeg could not make the test footage";
        parts.buffer_index->with([&](buffer::BufferIndex& index) {
            // The footage was made after the server was built, so the index is opened afresh over
            // the folder and then reads the run's playlist.
            index = buffer::BufferIndex::open(fx.buffer_dir(), SystemClock::instance());
            index.ingest_playlist(run, false);
        });
        parts.kept_library->replace(kept::load_library(kept_dir()));
    }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply get(const std::string& target) { return fx.get(target, {origin()}); }
    testing::RawReply post(const std::string& target, const std::string& body,
                           const std::string& type = "application/json") {
        return testing::raw_request(
            fx.port(), testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: " + type}, body));
    }
    // Each call asks for the live timeline and so makes a new snapshot, which pushes older ones
    // towards being dropped.
    std::uint64_t snapshot() { return json::parse(get("/api/timeline").body)["snapshot"].get<std::uint64_t>(); }
    // Saves from 0.5 s to 2.5 s of a fresh snapshot. The title goes into the JSON text as it is,
    // so it must not hold quotes or backslashes. An answer that isn't JSON gives a discarded value
    // instead of an exception, so the failed status check above it is what gets reported.
    json keep(const std::string& title = "Zulrah") {
        auto reply = post("/api/keep",
                          fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5,"title":"{}"}})", snapshot(), title));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body, nullptr, false);
    }
};

TEST_F(KeptRoutes, KeepSavesTheStretchWithTheEventsPostedJustBefore) {
    // Wall-clock start of the first segment in milliseconds. Seconds in a request count from here,
    // so events can be placed inside or outside a kept range.
    const auto pdt =
        parts.buffer_index->with([](const buffer::BufferIndex& i) { return i.segment_start_ms(i.segments.front()); });
    auto dink = testing::raw_request(
        fx.port(), testing::request_text("POST", "/dink", fx.port(), {"Content-Type: application/json"},
                                         fmt::format(R"({{"type":"DEATH","playerName":"me","content":"x",)"
                                                     R"("extra":{{"killerName":"Jad"}}}})")));
    ASSERT_LT(dink.status, 300) << dink.body;
    // At one second, inside the kept stretch of 0.5 s to 2.5 s, so the save has to carry it.
    journal->append_event(json{{"type", "bookmark"}, {"ts", pdt + 1000}, {"source", "hotkey"}}, state::now_ms());

    auto summary = keep("  Zulrah  ");
    EXPECT_EQ(summary["title"], "Zulrah");
    EXPECT_EQ(summary["kind"], "manual");
    EXPECT_EQ(summary["icon"], "zulrah");
    EXPECT_EQ(summary["bossKey"], nullptr);  // only boss entries have one
    const fs::path folder = kept_dir() / summary["id"].get<std::string>();
    auto meta = json::parse(testing::read_text(folder / "meta.json"));
    bool bookmark = false;
    for (const auto& event : meta["events"]) bookmark = bookmark || event["type"] == "bookmark";
    EXPECT_TRUE(bookmark) << meta["events"].dump();
    // The start of 0.5 s becomes 500 ms after the first segment's start: the exact point asked
    // for, not the segment's edge.
    EXPECT_EQ(meta["startMs"], pdt + 500);
    ASSERT_FALSE(meta["segments"].empty());
    const std::string file = meta["segments"][0]["file"];
    // A saved segment has its run's name in front, so segments of different runs can lie in one
    // folder without clashing.
    EXPECT_EQ(file.rfind(run + "_seg_", 0), 0u);
    // One name in the buffer and one in the saved folder: the footage was linked, not copied.
    EXPECT_EQ(link_count(folder / file), 2u);

    auto listed = json::parse(get("/api/kept").body);
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["id"], summary["id"]);
    EXPECT_EQ(listed["totalBytes"], summary["sizeBytes"]);
}

TEST_F(KeptRoutes, TheLiveAndSavedTimelinesGiveSpecialAttackInPercentWhileTheJournalKeepsTheLogsScale) {
    const auto pdt =
        parts.buffer_index->with([](const buffer::BufferIndex& i) { return i.segment_start_ms(i.segments.front()); });
    // The journal holds tenths of a percent: 1000 is 100 %, 250 is 25 % and 5 is 0.5 %. The three
    // events lie 300 ms apart from one second on, so the last, at 1.6 s, is still inside the kept
    // stretch.
    const int energies[] = {1000, 250, 5};
    for (int i = 0; i < 3; ++i) {
        journal->append_event(json{{"type", "spec"}, {"ts", pdt + 1000 + 300 * i}, {"energy", energies[i]}},
                              state::now_ms());
    }
    const auto want = fmt::format("[[{},100],[{},25],[{},0.5]]", pdt + 1000, pdt + 1300, pdt + 1600);
    EXPECT_EQ(json::parse(get("/api/timeline").body)["states"]["spec"].dump(), want);

    const std::string id = keep()["id"];
    // The saved timeline must match the live one exactly, wall-clock times included.
    EXPECT_EQ(json::parse(get("/api/kept/" + id + "/timeline").body)["states"]["spec"].dump(), want);
    const auto meta = json::parse(testing::read_text(kept_dir() / id / "meta.json"));
    // The saved meta.json keeps the raw values. The scale is changed when a timeline is answered;
    // changing it while saving too would divide twice.
    std::vector<int> stored;
    for (const auto& event : meta["events"]) {
        if (event["type"] == "spec") stored.push_back(event["energy"]);
    }
    EXPECT_EQ(stored, (std::vector<int>{1000, 250, 5}));
}

// Long titles once came out as freed memory; each is stored and listed exactly as the 80 characters it keeps.
TEST_F(KeptRoutes, LongTitlesAreStoredAndListedExactly) {
    // The limit counts characters, not bytes: this title is far beyond 80 bytes but has 50
    // characters, so it is kept whole, while 200 ASCII letters are cut to 80.
    std::string four_byte_200;  // 200 bytes, 50 characters
    for (int i = 0; i < 50; ++i) four_byte_200 += "\xF0\x9F\x90\x8D";
    const std::string ascii_200(200, 'k');
    struct Case {
        std::string given, kept;
    } cases[] = {{four_byte_200, four_byte_200}, {ascii_200, ascii_200.substr(0, 80)}, {"Sixteen bytes!!!", "Sixteen bytes!!!"}};
    for (const auto& c : cases) {
        auto summary = keep(c.given);
        EXPECT_EQ(summary["title"], c.kept);
        const fs::path folder = kept_dir() / summary["id"].get<std::string>();
        EXPECT_EQ(json::parse(testing::read_text(folder / "meta.json"))["title"], c.kept);
        bool listed = false;
        // Held in a variable on purpose: before C++23, looping directly over a member of the
        // parsed temporary would read it after it was destroyed.
        const auto list = json::parse(get("/api/kept").body);
        for (const auto& item : list["items"])
            listed = listed || item["title"] == c.kept;
        EXPECT_TRUE(listed) << c.kept;
    }
}

TEST_F(KeptRoutes, KeepRefusals) {
    // Taken before anything else, so the end of the test can let this very snapshot grow old.
    const auto id = snapshot();
    // An empty range, a reversed one and one past the end of the footage share one answer. A
    // snapshot number that isn't known is a 410, which tells the client to reload, and a missing
    // field is refused by the body reader before the route looks at the range.
    struct Case {
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {fmt::format(R"({{"snapshot":{},"start":2,"end":2}})", id), 400, "Nothing to save in that range"},
        {fmt::format(R"({{"snapshot":{},"start":3,"end":1}})", id), 400, "Nothing to save in that range"},
        {fmt::format(R"({{"snapshot":{},"start":500,"end":600}})", id), 400, "Nothing to save in that range"},
        {R"({"snapshot":999999,"start":0,"end":1})", 410, "This replay is out of date; reload it and try again"},
        {R"({"snapshot":1,"start":0})", 422,
         "Failed to deserialize the JSON body into the target type: missing field `end` at line 1 column 24"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/keep", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    EXPECT_EQ(post("/api/keep", "{}", "text/plain").status, 415);
    // A snapshot drops out once eight newer ones were made.
    for (int i = 0; i < 8; ++i) snapshot();
    // The range itself is fine this time, so the 410 comes from the snapshot alone, which was
    // still known in the 400 cases above.
    EXPECT_EQ(post("/api/keep", fmt::format(R"({{"snapshot":{},"start":0,"end":1}})", id)).status, 410);
}

TEST_F(KeptRoutes, AKeepIsTitledSavedReplayWithoutATitleAndRefusedWhileFootageIsDeletedOrAnUpdateInstalls) {
    const auto id = snapshot();
    // The same request is sent three times. The first two refusals must not use up the snapshot,
    // and the blank title has to count as no title.
    const auto body = fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5,"title":"   "}})", id);
    {
        // The deletion lasts as long as this object, so it is over at the end of the block.
        auto deletion = parts.gate->begin_deletion();
        const auto refused = post("/api/keep", body);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.body, "Footage is being deleted; try again in a moment");
    }
    // A plain flag, unlike the deletion, so it has to be set back by hand before the save that
    // should succeed.
    parts.gate->set_installing(true);
    const auto installing = post("/api/keep", body);
    EXPECT_EQ(installing.status, 409);
    EXPECT_EQ(installing.body, "An update is being installed; save once it's done");
    parts.gate->set_installing(false);
    const auto kept = post("/api/keep", body);
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(json::parse(kept.body)["title"], "Saved replay");
}

// The saved replays' folder on another mount, so the footage can't be linked and has to be copied: the
// one case where a save looks at the free space.
TEST_F(KeptRoutes, AKeepThatMustCopyAndFindsTooLittleRoomIsRefused507AndLeavesNothing) {
    std::error_code ec;
    // /dev/shm is normally a memory file system of its own, and the process id keeps test runs
    // side by side apart.
    const fs::path elsewhere = fs::path("/dev/shm") / ("tickreel-kept-" + std::to_string(::getpid()));
    fs::create_directories(elsewhere, ec);
    struct stat here {}, there {};
    // Hard links work only within one file system. With equal device numbers the save would link
    // and never ask about space, so the test has nothing to check and is skipped.
    if (ec || ::stat(fx.buffer_dir().c_str(), &here) != 0 || ::stat(elsewhere.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(elsewhere, ec);
        GTEST_SKIP() << "no second mount to put the saved replays on";
    }
    fs::remove_all(kept_dir());
    // The server goes on using its usual path, but what it writes there lands on the other mount.
    fs::create_directory_symlink(elsewhere, kept_dir());
    const auto id = snapshot();
    {
        // 1u << 20 bytes is the "1 MB free" expected in the answer below. The override ends with
        // the block.
        const platform::ScopedDiskSpaceSource full(
            [](const fs::path&) { return platform::DiskSpace{1u << 20, 1ull << 40}; });
        const auto refused = post("/api/keep", fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5}})", id));
        EXPECT_EQ(refused.status, 507);
        EXPECT_TRUE(refused.body.starts_with("Not enough space for this saved replay in ")) << refused.body;
        EXPECT_NE(refused.body.find("that drive has 1 MB free"), std::string::npos) << refused.body;
    }
    // The refusal must come before anything is written, or be cleaned up after.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a refused save leaves no folder behind";
    EXPECT_TRUE(json::parse(get("/api/kept").body)["items"].empty());
    // Takes away the link itself, not what it points to; the real folder is removed next.
    fs::remove(kept_dir());
    fs::remove_all(elsewhere, ec);
}

TEST_F(KeptRoutes, AReplayBeingExportedIsNotDeleted) {
    const std::string id = keep()["id"];
    // The export's work does nothing and returns at once, yet the replay has to count as being
    // exported until finish is called.
    ASSERT_TRUE(exports->start({kept_dir() / id, 0, export_::ExportFormat::mp4, "Exporting"}, {},
                               [](std::uint64_t, const export_::CancelFlag&) -> Status { return {}; }));
    const auto refused = post("/api/kept/" + id + "/delete", "{}");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, "This replay is being exported; delete it once that's done");
    EXPECT_TRUE(fs::exists(kept_dir() / id));
    // Job 1 is the one started above. A failed export frees the replay just as a finished one
    // would, so the same delete now works.
    exports->finish(1, {export_::JobState::failed, std::nullopt, "stopped"});
    EXPECT_EQ(post("/api/kept/" + id + "/delete", "{}").status, 204);
}

TEST_F(KeptRoutes, WhileTheRecordingsMoveKeepStarAndDeleteKeepOut) {
    // The replay and the snapshot are made before the move begins, so the refusals below can come
    // from nothing but the move.
    const std::string id = keep()["id"];
    const auto snapshot_id = snapshot();
    auto move = fx.state().moves.begin("/from", "/to", 1);
    ASSERT_TRUE(move);
    // Keep, star and delete each change the saved folder, so each has to stay out while it is
    // being moved.
    for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
             {"/api/keep", fmt::format(R"({{"snapshot":{},"start":0.5,"end":2.5}})", snapshot_id)},
             {"/api/kept/" + id + "/star", R"({"starred":true})"},
             {"/api/kept/" + id + "/delete", "{}"}}) {
        auto reply = post(target, body);
        EXPECT_EQ(reply.status, 409) << target;
        EXPECT_EQ(reply.body, "The recordings are being moved; try again once that's done") << target;
    }
    // A move that ends with an error also lets the routes work again.
    fx.state().moves.finish(*move, "stopped");
    EXPECT_EQ(post("/api/kept/" + id + "/star", R"({"starred":true})").status, 200);
}

TEST_F(KeptRoutes, StarRewritesMetaJsonInKeyOrderAndRefusesWhatIsntAnObject) {
    auto summary = keep();
    const std::string id = summary["id"];
    auto starred = post("/api/kept/" + id + "/star", R"({"starred":true})");
    ASSERT_EQ(starred.status, 200) << starred.body;
    EXPECT_EQ(json::parse(starred.body)["starred"], true);
    // Keys are written in alphabetical order: createdMs before detail, and starred before startMs
    // because r comes before t. A missing first key would fail too, since find then gives npos,
    // the largest value.
    const auto text = testing::read_text(kept_dir() / id / "meta.json");
    EXPECT_LT(text.find("\"createdMs\""), text.find("\"detail\""));
    EXPECT_LT(text.find("\"starred\":true"), text.find("\"startMs\""));

    // The number 1 isn't taken for true; the field has to be a real boolean.
    EXPECT_EQ(post("/api/kept/" + id + "/star", R"({"starred":1})").body, R"(Expected { "starred": true | false })");
    EXPECT_EQ(post("/api/kept/nope/star", R"({"starred":true})").status, 404);
    // Valid JSON that isn't an object: there is no place to put the star, so the change is
    // refused.
    testing::write_text(kept_dir() / id / "meta.json", "[1]");
    auto refused = post("/api/kept/" + id + "/star", R"({"starred":false})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Couldn't change its meta.json: meta.json isn't an object");
    // A star that couldn't be written must not change the list either: it still shows the earlier
    // value.
    EXPECT_EQ(json::parse(get("/api/kept").body)["items"][0]["starred"], true);
}

TEST_F(KeptRoutes, DeleteRemovesTheFolderAndTheBuffersFilesHaveOneLinkAgain) {
    auto summary = keep();
    const std::string id = summary["id"];
    const auto meta = json::parse(testing::read_text(kept_dir() / id / "meta.json"));
    const std::string file = meta["segments"][0]["file"];
    // Gets the buffer's file name back by cutting off the run's name and the underscore: 13 + 1
    // characters, which leaves the name from "seg_" on.
    const fs::path buffer_file = fx.buffer_dir() / run / file.substr(run.size() + 1);
    EXPECT_EQ(link_count(buffer_file), 2u);
    EXPECT_EQ(post("/api/kept/" + id + "/delete", "{}").status, 204);
    // The second delete finds nothing, so it is a 404 and not another success.
    EXPECT_EQ(post("/api/kept/" + id + "/delete", "{}").status, 404);
    EXPECT_FALSE(fs::exists(kept_dir() / id));
    // Only the saved name is gone; the footage itself stays in the buffer.
    EXPECT_EQ(link_count(buffer_file), 1u);
    // The id decodes to a path that climbs out of the saved folder, and has to be treated as
    // unknown.
    EXPECT_EQ(post("/api/kept/..%2F..%2Fdata/delete", "{}").status, 404);
}

TEST_F(KeptRoutes, ASavedReplaysTimelineHasItsEntryItsNeighboursAndCantBeSavedAgain) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(keep("Zulrah")["id"]);
    // Boss entries of one boss, at focus 100, 200 and 300.
    parts.kept_library->with([&](kept::KeptLibrary& library) {
        // Changes the library in memory alone, while the meta.json files still say manual, so the
        // neighbours below must come from the library. Entry i is the replay saved as ids[i].
        for (int i = 0; i < 3; ++i) {
            library.own_entries[i].kind = kept::KeptKind::boss;
            library.own_entries[i].boss_key = "zulrah";
            library.own_entries[i].focus_ms = 100 * (i + 1);
        }
    });
    auto middle = get("/api/kept/" + ids[1] + "/timeline");
    ASSERT_EQ(middle.status, 200) << middle.body;
    auto answer = json::parse(middle.body);
    EXPECT_EQ(answer["kept"]["id"], ids[1]);
    // The JSON library sorts keys, so next is printed before prev. Neighbours follow the focus
    // time: the middle replay, at 200, lies between 100 and 300.
    EXPECT_EQ(answer["neighbors"].dump(), fmt::format(R"({{"next":"{}","prev":"{}"}})", ids[2], ids[0]));
    // The earliest kill has nothing before it, which is told as null.
    EXPECT_EQ(json::parse(get("/api/kept/" + ids[0] + "/timeline").body)["neighbors"]["prev"], nullptr);
    ASSERT_FALSE(answer["segments"].empty());
    // The segments are served from the saved folder, not from the buffer, so they don't depend on
    // the buffer still having them.
    EXPECT_EQ(answer["segments"][0]["url"].get<std::string>().rfind("/media/kept/" + ids[1] + "/", 0), 0u);

    // Opening a saved replay makes a snapshot too. Its number is known, so the answer is a 400
    // that says why, not the 410 for an outdated one.
    auto again =
        post("/api/keep", fmt::format(R"({{"snapshot":{},"start":0,"end":1}})", answer["snapshot"].get<int>()));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "This replay is already saved");

    EXPECT_EQ(get("/api/kept/12345/timeline").status, 404);
    // Two objects in a row: the first alone would parse, so this checks that trailing text counts
    // as damage.
    testing::write_text(kept_dir() / ids[2] / "meta.json", "{} {}");
    auto damaged = get("/api/kept/" + ids[2] + "/timeline");
    EXPECT_EQ(damaged.status, 500);
    EXPECT_EQ(damaged.body.rfind("This entry's meta.json is damaged: ", 0), 0u) << damaged.body;
}

TEST_F(KeptRoutes, TheListsQueryIsReadStrictly) {
    // The library holds this single manual entry, so each count below is 1 when the filter lets it
    // through and 0 when it doesn't.
    keep("Zulrah");
    // A kind in the wrong letter case or given twice is refused, not ignored. Empty values and a
    // search of blanks count as no filter at all, and the search text matches part of a title
    // whatever its case: ZUL finds Zulrah.
    struct Case {
        std::string query;
        int status;
        std::string body;  // the whole answer, or its item count
    } cases[] = {
        {"?kind=Boss", 400,
         "Failed to deserialize query string: unknown variant `Boss`, expected one of `boss`, `death`, `manual`, "
         "`bookmark`, `imported`"},
        {"?kind=boss&kind=death", 400, "Failed to deserialize query string: duplicate field `kind`"},
        {"?kind=&boss=", 200, "1"},
        {"?q=%20%20", 200, "1"},
        {"?q=ZUL", 200, "1"},
        {"?q=vork", 200, "0"},
        {"?kind=manual", 200, "1"},
        {"?kind=death", 200, "0"},
    };
    for (const auto& c : cases) {
        auto reply = get("/api/kept" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        if (c.status == 200) {
            EXPECT_EQ(std::to_string(json::parse(reply.body)["items"].size()), c.body) << c.query;
        } else {
            EXPECT_EQ(reply.body, c.body) << c.query;
        }
    }
}

TEST_F(KeptRoutes, ThumbnailsAreMadeOnceAndRefusedForOtherNames) {
    // Making a picture needs a working FFmpeg, so the parts are pointed at the installed one.
    parts.ffmpeg->set_ffmpeg_path(fs::path("/usr/bin/ffmpeg"));
    auto summary = keep();
    const std::string id = summary["id"];
    const auto meta = json::parse(testing::read_text(kept_dir() / id / "meta.json"));
    const std::string file = meta["segments"][0]["file"];
    // The same segment goes by two names: the plain one in its run's folder, and the one with the
    // run in front in the saved folder. Both thumbnail routes are tried, each with its own.
    const std::string buffer_file = file.substr(run.size() + 1);
    for (const std::string& target :
         {"/media/thumb/" + run + "/" + buffer_file, "/media/kept/" + id + "/thumb/" + file}) {
        auto reply = fx.get(target);
        ASSERT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("content-type"), "image/jpeg");
        EXPECT_EQ(reply.header("cache-control"), "max-age=86400");
        // A baseline JPEG's frame header holds the height and then the width.
        const auto sof = reply.body.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        // After the two marker bytes come two of length, one of precision and two of height, so
        // the width is at offsets 7 and 8, high byte first: 0x01 0x40 is 256 + 64 = 320. The casts
        // matter because a plain char may be negative.
        const int width =
            (static_cast<unsigned char>(reply.body[sof + 7]) << 8) | static_cast<unsigned char>(reply.body[sof + 8]);
        EXPECT_EQ(width, 320) << target;
    }
    // The init file is no segment, the two names with 21 digits are too long to be real numbers,
    // and the last one lacks the run's name that saved files begin with.
    for (const std::string& target :
         {"/media/thumb/" + run + "/init.mp4", "/media/thumb/" + std::string(21, '1') + "/seg_000001.ts",
          "/media/thumb/" + run + "/seg_" + std::string(21, '0') + ".ts",
          "/media/kept/" + id + "/thumb/seg_000001.ts"}) {
        EXPECT_EQ(fx.get(target).status, 404) << target;
    }
}

TEST_F(KeptRoutes, AtMostTwoThumbnailsAreMadeAtOnceAndTheNextWaitsInLine) {
    const auto tools = data / "tools";
    fs::create_directories(tools);
    const auto ffmpeg = tools / "ffmpeg";
    // Stands in for FFmpeg: it leaves a file named after its process id, waits until a file called
    // go appears, and then fails without making a picture.
    testing::write_text(ffmpeg, "#!/bin/sh\ntouch \"" + tools.string() + "/started.$$\"\nwhile [ ! -e \"" +
                                    tools.string() + "/go\" ]; do sleep 0.05; done\nexit 1\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    parts.ffmpeg->set_ffmpeg_path(ffmpeg);
    std::vector<std::string> targets;
    for (const auto& e : fs::directory_iterator(fx.buffer_dir() / run)) {
        if (e.path().extension() == ".ts") targets.push_back("/media/thumb/" + run + "/" + e.path().filename().string());
    }
    ASSERT_GE(targets.size(), 3u);
    // Three different segments, so no request can be answered by the making of another's picture.
    targets.resize(3);
    // Counts runs that were ever started, not those still running. Until go is written none can
    // end, so the two are the same.
    const auto started = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(tools)) n += e.path().filename().string().starts_with("started.");
        return n;
    };
    std::vector<std::future<testing::RawReply>> replies;
    // Each request needs a thread of its own, since the first two don't return until go is
    // written.
    for (const auto& target : targets) replies.push_back(std::async(std::launch::async, [&, target] { return get(target); }));
    // Waiting for the queue as well matters: two started runs alone could also mean that the third
    // request hasn't arrived yet.
    testing::wait_until([&] { return started() == 2 && fx.state().thumbnail_permits.waiting() == 1; },
                        std::chrono::seconds(60));
    EXPECT_EQ(started(), 2u);
    EXPECT_EQ(fx.state().thumbnail_permits.waiting(), 1u);
    // Ends the two waiting runs, and the third finds the file already there. Each fails, hence the
    // 404s, and the count reaching 3 shows that the waiting request got its turn.
    testing::write_text(tools / "go", "");
    for (auto& reply : replies) EXPECT_EQ(reply.get().status, 404);
    EXPECT_EQ(started(), 3u);
}

TEST_F(KeptRoutes, AThumbnailGivenUpWhileItWaitsForAPermitRunsNoFfmpeg) {
    const auto runs = data / "ffmpeg-runs";
    const auto ffmpeg = data / "ffmpeg";
    // Adds a line to a file on each run, so the number of lines is the number of runs.
    testing::write_text(ffmpeg, "#!/bin/sh\necho run >> \"" + runs.string() + "\"\nexit 1\n");
    fs::permissions(ffmpeg, fs::perms::owner_all);
    parts.ffmpeg->set_ffmpeg_path(ffmpeg);
    fs::path segment;
    for (const auto& e : fs::directory_iterator(fx.buffer_dir() / run)) {
        if (e.path().extension() == ".ts") segment = e.path();
    }
    ASSERT_FALSE(segment.empty());
    const std::string target = "/media/thumb/" + run + "/" + segment.filename().string();
    // Both permits are taken, so the request below has to wait in line.
    fx.state().thumbnail_permits.take(2);  // as a footage deletion does
    const auto given_up =
        testing::raw_request(fx.port(), testing::request_text("GET", target, fx.port(), {origin()}), 60'000, true);
    // The answer comes while both permits are still held here, so this request never had one.
    EXPECT_EQ(given_up.status, 404);
    fx.state().thumbnail_permits.give_back(2);
    // The next asker waits until the first making has ended, then runs FFmpeg once, its own.
    EXPECT_EQ(get(target).status, 404);
    // A single line: the run of the second request. One from the abandoned request would have
    // added another.
    EXPECT_EQ(testing::read_text(runs), "run\n");
}

}  // namespace
}  // namespace tickreel::server
