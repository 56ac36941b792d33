/*
 * Runs the kill history thread against real files in a temp folder. A run loads the history,
 * starts the thread, waits until it has seeded the file, then puts events in the journal and the
 * queue and moves the clock by hand to make them due. The tests read both the records in memory
 * and the text of history.jsonl. The queue and its listener are also tried without a thread, and
 * the last test covers what is still queued at quit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/named_thread.h"
#include "history/history_thread.h"
#include "state/settings/config.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::history {
namespace {

using nlohmann::json;
using tickreel::testing::log_lines_containing;
using tickreel::testing::read_text;
using tickreel::testing::TempDir;

constexpr std::int64_t T = 1'714'566'896'000;

// The history thread over a fresh data folder, with a clock the test moves.
struct HistoryRun {
    // Declared first and so destroyed last, after the members that use files in it.
    TempDir dir;
    ManualClock clock{T};
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<KillHistory> history;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    NamedThread thread;

    HistoryRun() {
        tickreel::testing::process_log();
        std::filesystem::create_directories(dir.path() / "recordings" / "kept");
        app = std::make_shared<state::AppState>(dir.path() / "data", state::Config::defaults(),
                                                dir.path() / "recordings", dir.path() / "clips");
        std::filesystem::create_directories(dir.path() / "data");
        history = std::make_shared<KillHistory>(dir.path() / "data" / "history.jsonl");
    }
    // The thread holds a plain pointer to clock, so it has to be joined before the members go.
    ~HistoryRun() {
        thread.request_stop();
        thread.join();
    }
    HistoryParts parts() const { return {app, history, journal, library, &clock}; }
    void start() {
        // The file is loaded before the thread exists, so the thread begins with the records
        // already read.
        load(*history);
        thread =
            std::move(*NamedThread::start("history", [p = parts()](std::stop_token stop) { run_history(p, stop); }));
    }
    template <typename Test>
    bool wait_until(Test&& test) const {
        // Up to 3000 tries 10 ms apart, about 30 s. The sleep is in real time because the manual
        // clock moves only when a test moves it. The result is false on a timeout, so callers
        // assert it.
        for (int i = 0; i < 3000; ++i) {
            if (history->with(test)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string file_text() const { return read_text(dir.path() / "data" / "history.jsonl"); }
};

TEST(HistoryThread, AFreshDataFolderIsSeededEmpty) {
    HistoryRun run;
    run.start();
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return h.started; }));
    // With nothing to seed from, the file still gets this one line, which records that seeding was
    // done.
    EXPECT_EQ(run.file_text(), "{\"saved\":true,\"type\":\"seeded\",\"v\":1}\n");
    EXPECT_EQ(run.history->stamp(), 1u);
    EXPECT_FALSE(log_lines_containing("Kill history started with 0 kills and 0 deaths from the Saved library and the "
                                      "buffer")
                     .empty());
}

// The library has read its folder even when its only entry's meta.json is torn.
TEST(HistoryThread, ASavedLibraryHoldingOnlyATornEntryIsSeeded) {
    HistoryRun run;
    const auto kept = run.dir.path() / "recordings" / "kept";
    // The JSON breaks off inside a string, as a write cut short would leave it.
    tickreel::testing::write_file(kept / "1700000000000" / "meta.json", R"({"id":"1700000000000","kind":"bo)");
    run.library->replace(kept::load_library(kept));
    // Marked before the start, so that only what this run logs is searched.
    const auto mark = tickreel::testing::TestLog::instance().mark();
    run.start();
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return h.started; }));
    EXPECT_EQ(run.file_text(), "{\"saved\":true,\"type\":\"seeded\",\"v\":1}\n");
    const auto logged = tickreel::testing::TestLog::instance().since(mark);
    EXPECT_EQ(logged.find("the Saved library can't be read now"), std::string::npos) << logged;
}

TEST(HistoryThread, AQueuedKillCountIsHandledThirtySecondsLater) {
    HistoryRun run;
    run.start();
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return h.started; }));
    const json kc = {{"type", "boss_kc"}, {"ts", T},          {"boss", "Vorkath"},
                     {"kc", 7},           {"source", "dink"}, {"duration", 70}};
    run.journal->append_event(kc, T);
    // The event goes in the journal as well as the queue. Queued at T, it is due at T + 30'000, so
    // moving the clock by exactly 30 s is enough.
    run.history->queue_event(kc, run.clock.wall_ms());
    run.clock.advance(30'000);
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return !h.kills.empty(); }));
    // Compared as text, so the order of the fields in the file matters here too.
    EXPECT_NE(run.file_text().find(R"("id":"vorkath@1714566896000","ts":1714566896000,)"), std::string::npos);
    EXPECT_NE(run.file_text().find(R"("secs":70.0,"source":"game")"), std::string::npos);
    // One step for the seeding and one for the kill.
    EXPECT_EQ(run.history->stamp(), 2u);
}

TEST(HistoryThread, AnEventWithoutATimeTakesTheTimeItWasQueued) {
    // No file and no thread: only the queue is looked at.
    KillHistory history;
    history.queue_event({{"type", "player_death"}}, 5'000);
    history.with([](const HistoryRecords& h) {
        ASSERT_EQ(h.queue.size(), 1u);
        EXPECT_EQ(h.queue[0].event["ts"], 5'000);
        // 5'000 plus the wait of 30'000.
        EXPECT_EQ(h.queue[0].due_ms, 35'000);
    });
}

TEST(HistoryThread, OnlyKillsChestsAndDeathsAreQueuedFromTheGameEvents) {
    auto history = std::make_shared<KillHistory>();
    const auto listener = kill_history_listener(history);
    for (const char* type : {"boss_kc", "drop", "chest", "instance", "player_death", "bookmark"})
        listener({{"type", type}, {"ts", 7'000}}, 9'000);
    // A type that isn't a string must be passed over without an exception.
    listener({{"type", 5}}, 9'000);
    history->with([](const HistoryRecords& h) {
        ASSERT_EQ(h.queue.size(), 3u);
        EXPECT_EQ(h.queue[0].event["type"], "boss_kc");
        EXPECT_EQ(h.queue[1].event["type"], "chest");
        EXPECT_EQ(h.queue[2].event["type"], "player_death");
        // The wait runs from the time of arrival, 9'000, and not from the event's own 7'000, so it
        // is due at 39'000.
        EXPECT_EQ(h.queue[2].due_ms, 39'000);
    });
}

TEST(HistoryThread, AHistoryFileThatIsAFolderIsMovedAside) {
    HistoryRun run;
    // A folder in the file's place can be neither read nor appended to as a file.
    std::filesystem::create_directories(run.dir.path() / "data" / "history.jsonl");
    run.start();
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return h.started; }));
    EXPECT_EQ(run.file_text(), "{\"saved\":true,\"type\":\"seeded\",\"v\":1}\n");
    // The folder is renamed and not deleted, with the clock's time T in its new name, and a fresh
    // file takes its place.
    EXPECT_TRUE(std::filesystem::is_directory(run.dir.path() / "data" /
                                              ("history.unreadable-" + std::to_string(T) + ".jsonl")));
}

TEST(HistoryThread, QuittingAddsEverythingQueuedAtOnce) {
    HistoryRun run;
    run.start();
    ASSERT_TRUE(run.wait_until([](const HistoryRecords& h) { return h.started; }));
    run.thread.request_stop();
    // The thread has ended before anything is queued, so only add_queued_at_quit can write the
    // death.
    run.thread.join();
    const json death = {{"type", "player_death"}, {"ts", T}};
    run.journal->append_event(death, T);
    run.history->queue_event(death, T);
    add_queued_at_quit(run.parts());
    // The clock still stands at T, 30 s before the death is due, yet it is in the file: at quit
    // the wait is skipped.
    EXPECT_NE(run.file_text().find(R"({"v":1,"type":"death","id":"death@1714566896000")"), std::string::npos);
}

}  // namespace
}  // namespace tickreel::history
