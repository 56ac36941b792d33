/*
 * Checks how kills and deaths become lines of history.jsonl and how such a file is loaded again.
 * The write tests use OpenHistory, which loads an empty history and opens its file; they pass
 * records to add_kill or add_death inside `with` and then compare the text on disk. The load tests
 * write a file by hand and inspect the records read from it. Both watch the stamp, which rises by
 * one for a new record or an amendment and after a load equals the number of nonblank lines.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include "history/kill_history.h"
#include "support/test_support.h"

namespace tickreel::history {
namespace {

using tickreel::testing::log_lines_containing;
using tickreel::testing::read_text;
using tickreel::testing::TempDir;
using tickreel::testing::write_text;

// The id comes from the time, so a repeat made with another time has another id and must be
// recognised by its time and count instead. The default count of 57 makes two such kills agree,
// which widens the accepted gap from 20 seconds to ten minutes.
Kill kill_at(std::int64_t ts, std::optional<std::int64_t> kc = 57) {
    Kill k;
    k.id = "vorkath@" + std::to_string(ts);
    k.ts = ts;
    k.boss_key = "vorkath";
    k.boss = "Vorkath";
    k.icon = "vorkath";
    k.kc = kc;
    k.secs = 83.4;
    k.source = "game";
    k.from = "live";
    return k;
}

Death death_at(std::int64_t ts) {
    Death d;
    d.id = "death@" + std::to_string(ts);
    d.ts = ts;
    d.from = "live";
    return d;
}

// A history whose file is open in a temporary folder.
struct OpenHistory {
    // Must stay above `history`: members are initialised in the order of declaration, and the
    // history's path is taken from this folder.
    TempDir dir;
    KillHistory history{dir.path() / "history.jsonl"};
    OpenHistory() {
        // Loading a missing file leaves `file` closed, so the next step opens it for appending
        // before a test adds records.
        load(history);
        history.with([&](HistoryRecords& h) { h.file = open_append(h.path); });
    }
    std::string text() const { return read_text(dir.path() / "history.jsonl"); }
};

// The second report comes 3 seconds later with the same count, so it is the same kill and the
// first id stays. The amendment carries just the changed field beside `of`, `type` and `v`, with
// its keys in byte order, while a full kill line starts with `v`.
TEST(KillHistory, AReReportAddingASavedReplayWritesOnlyThatAmendment) {
    OpenHistory open;
    open.history.with([](HistoryRecords& h) {
        add_kill(h, kill_at(1'000'000));
        Kill again = kill_at(1'003'000);
        again.kept_id = "20240501-123456-ab12";
        add_kill(h, again);
    });
    const std::string text = open.text();
    const auto second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(second, R"({"keptId":"20240501-123456-ab12","of":"vorkath@1000000","type":"amend","v":1})"
                      "\n");
    EXPECT_EQ(open.history.stamp(), 2u);
}

// A repeat 10 seconds later differs in id and time, but neither is a reason to amend. With no new
// value to store, both the file and the stamp stand still.
TEST(KillHistory, AnIdenticalReReportWritesNothing) {
    OpenHistory open;
    open.history.with([](HistoryRecords& h) { add_kill(h, kill_at(1'000'000)); });
    const auto before = open.text();
    open.history.with([](HistoryRecords& h) {
        add_kill(h, kill_at(1'010'000));
        Kill from_saved = kill_at(1'000'000);
        from_saved.from = "saved";  // the record's origin never changes
        add_kill(h, from_saved);
    });
    EXPECT_EQ(open.text(), before);
    EXPECT_EQ(open.history.stamp(), 1u);
    EXPECT_EQ(open.history.with([](const HistoryRecords& h) { return h.kills.size(); }), 1u);
}

// The limit of 10'000 ms is inclusive, and the repeat's boss is merged into the first record. The
// third death is 20'001 ms after the first and 10'001 ms after the repeat, so it is new whichever
// of the two it is measured from.
TEST(KillHistory, DeathsTenSecondsApartAreOneAndMoreAreTwo) {
    OpenHistory open;
    open.history.with([](HistoryRecords& h) {
        add_death(h, death_at(0), false, 0);
        Death same = death_at(10'000);
        same.boss = "Zulrah";
        add_death(h, same, false, 0);
        add_death(h, death_at(20'001), false, 0);
    });
    EXPECT_EQ(open.history.with([](const HistoryRecords& h) { return h.deaths.size(); }), 2u);
    EXPECT_NE(open.text().find(R"({"boss":"Zulrah","of":"death@0","type":"amend","v":1})"), std::string::npos)
        << open.text();
}

// The deaths are 800 seconds apart, so the ten-second rule can't join them. The raid death is
// dropped because an earlier one, at 100'000, lies between the given start of 50'000 and its own
// time of 900'000.
TEST(KillHistory, ARaidDeathNearAnEarlierDeathInItsWindowIsDropped) {
    OpenHistory open;
    open.history.with([](HistoryRecords& h) {
        add_death(h, death_at(100'000), false, 0);
        add_death(h, death_at(900'000), true, 50'000);
    });
    EXPECT_EQ(open.history.stamp(), 1u);
}

// A failed write may leave half a line, so it sets broken_line and the next write starts with a
// newline. Nothing of the kill reached the disk here, which leaves a blank first line. The stamp
// still counts both records.
TEST(KillHistory, ALineAfterAFailedWriteStartsOnALineOfItsOwn) {
    tickreel::testing::process_log();
    OpenHistory open;
    open.history.with([&](HistoryRecords& h) {
        // A file opened read-only makes the write fail, as a full disk would.
        h.file = platform::UniqueFd(::open(h.path.c_str(), O_RDONLY | O_CLOEXEC));
        add_kill(h, kill_at(1'000'000));
        EXPECT_TRUE(h.broken_line);
        h.file = open_append(h.path);
        add_death(h, death_at(5), false, 0);
    });
    EXPECT_TRUE(open.text().starts_with("\n{\"v\":1,\"type\":\"death\""));
    EXPECT_EQ(open.history.stamp(), 2u);
    EXPECT_EQ(log_lines_containing("Can't write history.jsonl: Bad file descriptor (os error 9)").size(), 1u);
}

TEST(KillHistory, AFileThatCantBeOpenedIsLoggedWithTheSystemsError) {
    tickreel::testing::process_log();
    TempDir dir;
    EXPECT_FALSE(open_append(dir.path() / "missing" / "history.jsonl"));
    EXPECT_EQ(log_lines_containing("history.jsonl: No such file or directory (os error 2)").size(), 1u);
}

TEST(KillHistory, AFileReadsBackPastItsFlaws) {
    tickreel::testing::process_log();
    TempDir dir;
    const auto path = dir.path() / "history.jsonl";
    const std::string kill = R"({"v":1,"type":"kill","id":"vorkath@5","ts":5,"bossKey":"vorkath","boss":"Vorkath"})";
    // Seven lines: an amendment behind a byte order mark and ahead of its kill, a blank, broken
    // JSON, a kill ending in CRLF, an array, a seeded line and an amendment without a final
    // newline. The blank isn't counted, which gives the stamp of 6.
    write_text(path, "\xEF\xBB\xBF" + std::string(R"({"v":1,"type":"amend","of":"vorkath@5","kc":9})") + "\n\n" +
                         "{not json\n" + kill + "\r\n" + R"([1,2])" + "\n" + R"({"type":"seeded","saved":false})" +
                         "\n" + R"({"type":"amend","of":"vorkath@5","kc":10,"ts":99})");
    KillHistory history(path);
    load(history);
    history.with([](const HistoryRecords& h) {
        EXPECT_EQ(h.stamp, 6u);
        ASSERT_EQ(h.kills.size(), 1u);
        EXPECT_EQ(h.kills[0].kc, 10);
        // The last amendment also gives a `ts` of 99, which is ignored: it changes the count to 10
        // but not the kill's time.
        EXPECT_EQ(h.kills[0].ts, 5);
        EXPECT_FALSE(h.seeded);
        EXPECT_TRUE(h.loaded);
    });
    EXPECT_EQ(log_lines_containing("Skipped 1 lines of history.jsonl that couldn't be read").size(), 1u);
    // Loading ends the unfinished last line with a newline, without which the next appended record
    // would run on from it.
    EXPECT_TRUE(read_text(path).ends_with(R"("ts":99})"
                                          "\n"));
}

TEST(KillHistory, AmendsFindTheirRecordAndOddLinesReadAsTheirLastType) {
    TempDir dir;
    const auto path = dir.path() / "history.jsonl";
    auto line = [](const auto& record) { return to_json_line(record) + "\n"; };
    Kill later = kill_at(7'000);
    later.id = "vorkath@5000";  // the id of an earlier kill, given again
    Kill renamed = kill_at(9'000);
    renamed.boss = "Vork\xFF";
    std::string text = line(later) + line(kill_at(5'000)) + line(death_at(6'000)) + line(renamed);
    text += R"({"of":"vorkath@5000","kc":1,"type":"amend","v":1})" "\n";
    text += R"({"of":"death@6000","boss":"Zulrah","type":"amend","v":1})" "\n";
    text += R"({"of":"vorkath@1","kc":2,"type":"amend","v":1})" "\n";
    // With `type` given twice the last one decides, so this line reads as a death despite its kill
    // fields.
    text += R"({"v":1,"type":"kill","id":"death@8000","ts":8000,"bossKey":"b","boss":"B","from":"live","type":"death"})";
    write_text(path, text);
    KillHistory history(path);
    load(history);
    history.with([](const HistoryRecords& h) {
        // Kills are held by time, not in file order. Two share the id vorkath@5000, and the
        // amendment reaches the one at 5'000 although the file lists the one at 7'000 first.
        ASSERT_EQ(h.kills.size(), 3u);
        EXPECT_EQ(h.kills[0].ts, 5'000);
        EXPECT_EQ(h.kills[0].kc, 1);
        EXPECT_EQ(h.kills[1].ts, 7'000);
        EXPECT_EQ(h.kills[1].kc, 57);
        EXPECT_EQ(h.kills[2].boss, "Vork\xEF\xBF\xBD");
        ASSERT_EQ(h.deaths.size(), 2u);
        EXPECT_EQ(h.deaths[0].boss, "Zulrah");
        EXPECT_EQ(h.deaths[1].id, "death@8000");
        // Four records, three amendments and the line with two types make eight; the amendment for
        // vorkath@1, which matches no record, counts too.
        EXPECT_EQ(h.stamp, 8u);
    });
}

TEST(KillHistory, AMissingFileIsAnEmptyHistoryAndAFolderIsUnreadable) {
    TempDir dir;
    KillHistory missing(dir.path() / "history.jsonl");
    load(missing);
    missing.with([](const HistoryRecords& h) {
        // A missing file is told apart from an unreadable one: it sets neither flag, so it passes
        // for a history not yet begun.
        EXPECT_FALSE(h.loaded || h.unreadable || h.file);
        EXPECT_EQ(h.stamp, 0u);
    });
    std::filesystem::create_directory(dir.path() / "history.jsonl");
    KillHistory folder(dir.path() / "history.jsonl");
    load(folder);
    folder.with([](const HistoryRecords& h) { EXPECT_TRUE(h.unreadable && !h.loaded); });
}

struct SameKillCase {
    std::int64_t gap_ms;
    std::optional<std::int64_t> kc_a, kc_b;
    bool approximate;
    bool same;
};

// The limits are inclusive: 20 seconds without counts, ten minutes with equal ones. Different
// counts mean different kills even 1 ms apart. An approximate time on one side widens the limits,
// to three hours (10'800'000 ms) when the counts agree.
TEST(KillHistory, SameKillTable) {
    const std::vector<SameKillCase> cases = {
        {20'000, std::nullopt, std::nullopt, false, true},
        {20'001, std::nullopt, std::nullopt, false, false},
        {600'000, 5, 5, false, true},
        {600'001, 5, 5, false, false},
        {1, 5, 6, false, false},
        {300'000, std::nullopt, std::nullopt, true, true},
        {10'800'000, 5, 5, true, true},
        {10'800'001, 5, 5, true, false},
    };
    for (const auto& c : cases) {
        Kill a = kill_at(0, c.kc_a), b = kill_at(c.gap_ms, c.kc_b);
        b.approximate = c.approximate;
        EXPECT_EQ(same_kill(a, b), c.same) << c.gap_ms;
    }
}

}  // namespace
}  // namespace tickreel::history
