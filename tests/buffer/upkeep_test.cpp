/*
 * Drives single upkeep passes over a buffer built on disk and checks which segments, folders and
 * log lines remain. A test sets limits and free space in a Footage, writes runs with add_run,
 * loads them with open, changes the index if needed, and then calls pass, which trims and answers
 * with the start of the oldest footage left. The order matters: open replaces the index, so edits
 * made before it are lost. The cases move from time and size limits through footage held back and
 * the smart buffer to low drives, failed deletions and a clock set back.
 */
#include "buffer/upkeep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "../state/log_capture.h"
#include "base/clock.h"
#include "buffer/buffer.h"
#include "buffer/run_order.h"
#include "buffer_fixture.h"
#include "platform/diskspace.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"
#include "state/folders/drive.h"
#include "support/test_support.h"

namespace tickreel::buffer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using folders::DiskState;

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::int64_t T0 = 1'714'550'400'000;  // 1 May 2024 08:00 UTC
constexpr std::int64_t Min = 60'000;

// Six digits with leading zeros, which Footage::left relies on when it cuts the number out of the
// name.
std::string seg_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "seg_%06d.ts", n);
    return name;
}

// A recordings folder with a buffer of back-to-back segments, an application state holding its
// index, and a drive whose free space the test sets.
struct Footage {
    tickreel::testing::TempDir temp;
    fs::path rec = temp / "rec";
    fs::path dir = rec / "buffer";
    // This clock and the `now` field below are separate. The clock serves the index, its steady
    // time and the age of the linked-segment cache, while `now` is handed to upkeep as a number;
    // moving one does not move the other.
    ManualClock clock{T0 + 60 * Min, 1'000'000};
    state::AppState app{temp.path(), state::Config{}, rec, temp / "clips"};
    state::Config settings;
    std::int64_t now = T0 + 60 * Min;
    bool drive_known = true;
    std::uint64_t free = 1000 * GiB;
    std::uint64_t total = 2000 * GiB;
    // The source reads the fields through `this` at each call, so a test can change `free` between
    // passes. Deleting files does not raise `free` by itself. Because of the captured pointer, a
    // Footage must stay where it was built.
    platform::ScopedDiskSpaceSource drive{[this](const fs::path&) -> std::optional<platform::DiskSpace> {
        if (!drive_known) return std::nullopt;
        return platform::DiskSpace{free, total};
    }};
    TrimLogGate gate;
    storage::EventJournal journal;
    storage::Encounters encounters;
    ExportInUse exporting;
    // These pointers refer to the members above, which must be declared first and live as long as
    // the passes that use them.
    UpkeepSources sources{.exporting = &exporting, .log_gate = &gate, .journal = &journal, .encounters = &encounters};
    IndexCell cell{clock};
    folders::DriveStatus drive_status;

    Footage() {
        fs::create_directories(dir);
        // Off by default here, so that tests not about the smart buffer see plain oldest-first
        // trimming.
        settings.smart_buffer = false;
    }

    fs::path file(const std::string& run, int n) const { return dir / run / seg_name(n); }

    // `count` segments of `secs` each from `start` on, numbered from 0, each claiming `bytes`.
    void add_run(const std::string& run, int count, std::int64_t start = T0, double secs = 60,
                 std::uint64_t bytes = 100) const {
        // The index claims `bytes` per segment while each file holds a single character, so a
        // buffer of many gigabytes costs almost no disk. Calling this twice for one run would
        // replace its index file, not extend it.
        fs::create_directories(dir / run);
        std::string lines;
        for (int n = 0; n < count; ++n) {
            Segment s{run, seg_name(n), start + static_cast<std::int64_t>(n * secs * 1000), secs, std::nullopt, bytes};
            tickreel::testing::write_text(file(run, n), "x");
            lines += segment_line(s);
        }
        tickreel::testing::write_text(dir / run / "index.jsonl", lines);
    }

    void open() {
        cell.with([&](BufferIndex& index) { index = BufferIndex::open(dir, clock); });
    }

    // Read between passes only, when no other thread uses the cell.
    BufferIndex& index() {
        // A lambda returns by value unless told otherwise; the written reference type lets tests
        // edit the stored index in place.
        return cell.with([](BufferIndex& index) -> BufferIndex& { return index; });
    }

    // `run` names the run being recorded, or nothing when recording is off. The answer is empty
    // when no footage is left.
    std::optional<std::int64_t> pass(const std::optional<std::string>& run = std::nullopt) {
        return upkeep(app, cell, drive_status, settings, run, now, sources);
    }

    // The numbers of the segments still indexed, oldest first.
    std::vector<int> left() {
        // In seg_000123.ts the digits are the six characters from position 4. Runs are not told
        // apart, so a test with several runs must check them separately.
        std::vector<int> out;
        for (const auto& s : index().segments) out.push_back(std::stoi(s.file.substr(4, 6)));
        return out;
    }
};

// Both ends are included: range(5, 9) has five numbers.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int n = from; n <= to; ++n) out.push_back(n);
    return out;
}

struct LimitCase {
    const char* what;
    std::uint32_t minutes;
    double max_gb;
    int count;
    std::uint64_t bytes;
    bool held;
    std::vector<int> left;
};

TEST(BufferUpkeep, TimeAndSizeLimitsDeleteTheOldestWholeSegments) {
    // The sizes work out in whole segments: 2 GiB holds four of 512 MiB, so 6 to 9 stay. A hold
    // triples either limit: 5 minutes become 15, and 1 GiB becomes 3 GiB, which is twelve segments
    // of 256 MiB. The newest segment survives any limit, even at 10 GiB against a limit of 1.
    const std::vector<LimitCase> cases{
        {"age limit keeps the newest minutes", 5, 0, 10, 100, false, range(5, 9)},
        {"within the limits nothing goes", 60, 0, 10, 100, false, range(0, 9)},
        {"bufferMaxGb 0 sets no size limit", 60, 0, 10, GiB, false, range(0, 9)},
        {"the size limit trims well inside the time limit", 480, 2.0, 10, 512 * MiB, false, range(6, 9)},
        {"a zero-minute buffer keeps its newest segment", 0, 0, 10, 100, false, {9}},
        {"a single segment is never lost", 0, 1.0, 1, 10 * GiB, false, {0}},
        {"a held buffer keeps three times the minutes", 5, 0, 20, 100, true, range(5, 19)},
        {"a held buffer keeps three times the bytes", 480, 1.0, 20, 256 * MiB, true, range(8, 19)},
        {"without the hold the same buffer keeps a third", 480, 1.0, 20, 256 * MiB, false, range(16, 19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Footage f;
        f.settings.buffer_minutes = c.minutes;
        f.settings.buffer_max_gb = c.max_gb;
        f.add_run("1000", c.count, T0, 60, c.bytes);
        f.open();
        // The hold is measured on the steady clock, which stands still during the test, so one
        // second ahead is enough to keep it active for the pass.
        if (c.held) f.index().hold_until = f.clock.steady_ms() + 1000;
        EXPECT_EQ(f.pass(), T0 + c.left.front() * Min);
        EXPECT_EQ(f.left(), c.left);
        for (int n = 0; n < c.count; ++n) {
            const bool kept = std::find(c.left.begin(), c.left.end(), n) != c.left.end();
            EXPECT_EQ(fs::exists(f.file("1000", n)), kept) << n;
        }
    }
}

TEST(BufferUpkeep, DeletedSegmentsLoseTheirThumbnailsAndStayGoneAfterAReload) {
    Footage f;
    f.settings.buffer_minutes = 2;
    f.add_run("1000", 4);
    // A thumbnail shares its segment's name apart from the extension, which is how the pass finds
    // it.
    for (int n = 0; n < 4; ++n)
        tickreel::testing::write_text(f.dir / "1000" / ("seg_00000" + std::to_string(n) + ".jpg"), "j");
    f.open();
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{2, 3}));
    EXPECT_FALSE(fs::exists(f.dir / "1000" / "seg_000001.jpg"));
    EXPECT_TRUE(fs::exists(f.dir / "1000" / "seg_000002.jpg"));
    // Opening the folder again must give the same list; a deletion known only in memory would
    // bring old entries back at the next start.
    EXPECT_EQ(BufferIndex::open(f.dir, f.clock).segments, f.index().segments);
}

TEST(BufferUpkeep, ARunFolderGoesWithItsLastSegmentButTheRecordingRunStays) {
    Footage f;
    f.settings.buffer_minutes = 0;
    f.add_run("1000", 5, T0);
    f.add_run("2000", 1, T0 + 10 * Min);
    f.open();
    // With a zero-minute limit only the newest segment stays, and it is in the run being recorded.
    // Run 1000 loses all five of its segments and its folder with them.
    EXPECT_EQ(f.pass(std::string("2000")), T0 + 10 * Min);
    ASSERT_EQ(f.index().segments.size(), 1u);
    EXPECT_EQ(f.index().segments.front().run, "2000");
    EXPECT_FALSE(fs::exists(f.dir / "1000"));
    EXPECT_TRUE(fs::exists(f.file("2000", 0)));
}

TEST(BufferUpkeep, RunFoldersNoSegmentOrRecordingRefersToAreRemovedWithTheirCorrections) {
    Footage f;
    f.add_run("1000", 2);
    fs::create_directories(f.dir / "3000");
    tickreel::testing::write_text(f.dir / "3000" / "stray.ts", "x");
    fs::create_directories(f.dir / "4000");
    fs::create_directories(f.dir / "5000");
    tickreel::testing::write_text(f.dir / "notes.txt", "mine");
    f.open();
    // Neither 4000 nor 5000 has a segment yet. One is protected as the run given to the pass and
    // the other as the index's current run; without that, a recording that has just begun would
    // lose its folder.
    f.index().current_run = "5000";
    f.index().corrections["3000"] = 1;
    f.index().learnt_offsets["3000"] = 2;
    f.pass(std::string("4000"));
    EXPECT_FALSE(fs::exists(f.dir / "3000"));
    EXPECT_TRUE(fs::exists(f.dir / "1000"));
    EXPECT_TRUE(fs::exists(f.dir / "4000"));
    EXPECT_TRUE(fs::exists(f.dir / "5000"));
    EXPECT_TRUE(fs::exists(f.dir / "notes.txt"));
    // Both maps are keyed by run name, so entries for a removed folder would otherwise pile up.
    EXPECT_FALSE(f.index().corrections.contains("3000"));
    EXPECT_FALSE(f.index().learnt_offsets.contains("3000"));
}

TEST(BufferUpkeep, AUsersOwnFolderIsLeftAloneAndNamedOnce) {
    auto lines = tickreel::testing::logged_lines([] {
        Footage f;
        f.add_run("1000", 1);
        // What counts is the folder's name, not its contents: 2000 consists of digits and is
        // removed although it holds the same text file, while "my clips" cannot be a run.
        for (const char* folder : {"my clips", "2000"}) {
            fs::create_directories(f.dir / folder);
            tickreel::testing::write_text(f.dir / folder / "keep.txt", "mine");
        }
        f.open();
        f.pass();
        // The second pass meets the same folder again and must stay silent, hence the single line
        // expected below.
        f.pass();
        EXPECT_TRUE(fs::exists(f.dir / "my clips" / "keep.txt"));
        EXPECT_FALSE(fs::exists(f.dir / "2000"));
        if (::testing::Test::HasFailure()) ::_exit(1);
    });
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("Leaving /")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("/buffer/my clips alone: it isn't a recording run")) << lines[0];
}

TEST(BufferUpkeep, AfterAFailedListingThePassReloadsTheIndexFirst) {
    Footage f;
    f.settings.buffer_minutes = 2;
    f.add_run("1000", 2);
    f.open();
    // The failed listing is noted by hand, and run 2000 is then written behind the index's back.
    // Only a reload can find it. The two-minute limit then leaves segments 1 and 2 of run 2000;
    // without the reload both segments of run 1000 would have stayed.
    f.index().listing_failed_ms = T0;
    f.add_run("2000", 3, T0 + 10 * Min);
    EXPECT_EQ(f.pass(), T0 + 11 * Min);
    EXPECT_FALSE(f.index().listing_failed_ms);
    EXPECT_EQ(f.left(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(fs::exists(f.dir / "1000"));
}

TEST(BufferUpkeep, AnEmptyIndexAnswersNone) {
    Footage f;
    f.open();
    EXPECT_EQ(f.pass(), std::nullopt);
    // Here open is never called, so the pass meets the index as the cell first made it.
    Footage without_index;
    EXPECT_EQ(without_index.pass(), std::nullopt);
}

// Each case holds back footage from 3 min 1 s into a 10-minute buffer cut to 1 minute: the segment
// around that time and everything after it stay.
struct KeepCase {
    const char* what;
    std::function<void(Footage&)> arrange;
    std::vector<int> left;
};

TEST(BufferUpkeep, PendingWorkAndEncountersHoldBackFootageEndingAfterTheirStart) {
    // This time lies one second into segment 3, which covers minutes 3 to 4. The encounter cases
    // use a time 30 seconds later, still inside the same segment.
    const std::int64_t from = T0 + 3 * Min + 1000;
    const std::vector<KeepCase> cases{
        {"pending save",
         [&](Footage& f) {
             // The later start comes first on purpose: the earliest one decides. Going by the
             // first entry would keep segments from 4 on and lose 3.
             f.sources.pending_save_starts = [&] { return std::vector<std::int64_t>{from + Min, from}; };
         },
         range(3, 9)},
        {"pending clip",
         [&](Footage& f) { f.sources.pending_clip_starts = [&] { return std::vector<std::int64_t>{from}; }; },
         range(3, 9)},
        {"export of a buffer run",
         [&](Footage& f) {
             f.exporting.mark({f.dir / "1000", from});
         },
         range(3, 9)},
        {"export of another folder",
         [&](Footage& f) {
             // The exported folder lies outside the buffer, so the export holds nothing back and
             // only the newest segment stays.
             f.exporting.mark({f.temp / "kept" / "17", from});
         },
         {9}},
        {"encounter going on", [&](Footage& f) { f.encounters.note_instance(true, from + 30'000); }, range(3, 9)},
        {"encounter with protectEncounters off",
         [&](Footage& f) {
             f.settings.protect_encounters = false;
             f.encounters.note_instance(true, from + 30'000);
         },
         {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Footage f;
        f.settings.buffer_minutes = 1;
        f.add_run("1000", 10);
        f.open();
        c.arrange(f);
        f.pass();
        EXPECT_EQ(f.left(), c.left);
    }
}

TEST(BufferUpkeep, ActivitySpansFollowTheEventTable) {
    const std::int64_t ts = 1'000'000;
    struct Case {
        json event;
        std::optional<ActivitySpan> span;
    };
    // The usual span runs from 30 s before the event to 15 s after it. A usable fightStartTs moves
    // the start: 50 s earlier plus the 30 s lead gives ts - 80,000. A start after the event, or
    // one that is not a number, falls back to the usual span. For boss_kc the duration is in
    // seconds and required: 20.5 gives 20,500 + 30,000 = 50,500 ms, exactly three hours is still
    // accepted, and zero, text or anything longer gives no span.
    const std::vector<Case> cases{
        {{{"type", "attack"}, {"ts", ts}}, ActivitySpan{ts - 30'000, ts + 15'000}},
        {{{"type", "npc_attack"}, {"ts", ts}}, ActivitySpan{ts - 30'000, ts + 15'000}},
        {{{"type", "damage_taken"}, {"ts", ts}}, ActivitySpan{ts - 30'000, ts + 15'000}},
        {{{"type", "npc_kill"}, {"ts", ts}, {"fightStartTs", ts - 50'000}}, ActivitySpan{ts - 80'000, ts + 15'000}},
        {{{"type", "npc_kill"}, {"ts", ts}, {"fightStartTs", ts + 1}}, ActivitySpan{ts - 30'000, ts + 15'000}},
        {{{"type", "npc_kill"}, {"ts", ts}, {"fightStartTs", "5"}}, ActivitySpan{ts - 30'000, ts + 15'000}},
        {{{"type", "boss_kc"}, {"ts", ts}, {"duration", 20.5}}, ActivitySpan{ts - 50'500, ts + 15'000}},
        {{{"type", "boss_kc"}, {"ts", ts}, {"duration", 10'800}}, ActivitySpan{ts - 10'830'000, ts + 15'000}},
        {{{"type", "boss_kc"}, {"ts", ts}, {"duration", 10'801}}, std::nullopt},
        {{{"type", "boss_kc"}, {"ts", ts}, {"duration", 0}}, std::nullopt},
        {{{"type", "boss_kc"}, {"ts", ts}, {"duration", "20"}}, std::nullopt},
        {{{"type", "boss_kc"}, {"ts", ts}}, std::nullopt},
        {{{"type", "player_death"}, {"ts", ts}}, ActivitySpan{ts - 90'000, ts + 15'000}},
        {{{"type", "bookmark"}, {"ts", ts}}, ActivitySpan{ts - 60'000, ts + 10'000}},
        {{{"type", "bookmark"}, {"ts", 0}}, std::nullopt},
        {{{"type", "bookmark"}}, std::nullopt},
        {{{"type", "chat"}, {"ts", ts}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string line = c.event.dump();
        const auto type = c.event.value("type", std::string());
        // Only the time, type and text of the event are passed on, so fields such as fightStartTs
        // and duration have to be read back out of the text.
        EXPECT_EQ(activity_span(storage::JournalEvent{storage::event_ts(c.event), type, line}), c.span) << line;
    }
}

// Ten one-minute segments from T0 in a five-minute smart buffer: five of the nine candidates go.
struct SmartCase {
    const char* what;
    std::int64_t now;
    std::vector<json> events;
    std::vector<int> left;
};

TEST(BufferUpkeep, TheSmartBufferGivesUpQuietFootageFirst) {
    const json attack{{"type", "attack"}, {"ts", T0 + 30'000}};       // covers segment 0
    const json bookmark{{"type", "bookmark"}, {"ts", T0 + 200'000}};  // covers segments 2 and 3
    auto logger = [](std::int64_t ts) { return json{{"type", "hitsplat"}, {"source", "combatlogger"}, {"ts", ts}}; };
    const std::int64_t later = T0 + 22 * Min + 30'000;  // looks back to T0 + 2.5 min
    // In the first case segments 1, 4, 5 and 6 are quiet and go first; a fifth must go, so segment
    // 0 follows as the oldest with activity, despite the attack. In the second case segment 2
    // starts at 2:00, before the look-back at 2:30, and is not spared by the bookmark: 0, 1, 2, 4
    // and 5 go and segment 3 stays.
    const std::vector<SmartCase> cases{
        {"fight footage and the newest 2.5 minutes go last",
         T0 + 10 * Min,
         {attack, bookmark, logger(T0 + 9 * Min)},
         {2, 3, 7, 8, 9}},
        {"fight footage before the look-back goes early",
         later,
         {attack, bookmark, logger(later - Min)},
         {3, 6, 7, 8, 9}},
        {"a quiet combat logger and no activity give plain age order", T0 + 10 * Min, {}, range(5, 9)},
        {"an old combat-logger event counts as quiet", T0 + 10 * Min, {logger(T0 - 1)}, range(5, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Footage f;
        f.settings.smart_buffer = true;
        f.settings.buffer_minutes = 5;
        f.now = c.now;
        // The events must be in the journal before the pass, which works out the active spans from
        // it.
        for (const auto& e : c.events) f.journal.append_event(e, state::now_ms());
        f.add_run("1000", 10);
        f.open();
        f.pass();
        EXPECT_EQ(f.left(), c.left);
    }
}

// A 200 GiB drive with 4.9 GiB free (its threshold is the 5 GiB cap, since 5 % is 10 GiB) and ten
// 256 MiB segments, of which those in `linked` are also held by a saved replay.
void low_drive(Footage& f, std::initializer_list<int> linked = {}) {
    f.total = 200 * GiB;
    f.free = 49 * GiB / 10;
    f.add_run("1000", 10, T0, 60, 256 * MiB);
    fs::create_directories(f.temp / "kept");
    // A hard link gives the same data a second name, so deleting the buffer's file frees no space.
    // Links cannot cross file systems, which is why the `kept` folder sits in the same temporary
    // folder.
    for (int n : linked) fs::create_hard_link(f.file("1000", n), f.temp / "kept" / (std::to_string(n) + ".ts"));
    f.open();
}

TEST(BufferUpkeep, ALowDriveTrimsFootageAndReturnsToOkOnceSpaceIsBack) {
    Footage f;
    low_drive(f);
    f.pass();
    EXPECT_EQ(f.left(), range(3, 9));  // 0.1 GiB short plus the 512 MiB margin: three segments
    auto status = f.drive_status.read();
    EXPECT_EQ(status.state, DiskState::Low);
    // The reported figure is the measured free space plus what the pass deleted, three times 256
    // MiB, since the measurement was taken before trimming.
    EXPECT_EQ(status.free, 49 * GiB / 10 + 768 * MiB);
    EXPECT_EQ(status.total, 200 * GiB);
    EXPECT_EQ(status.low, 5 * GiB);
    EXPECT_EQ(status.trimmed, 180.0);

    // Above the 5 GiB threshold nothing more is trimmed, and the count of trimmed seconds starts
    // again from zero.
    f.free = 6 * GiB;
    f.pass();
    EXPECT_EQ(f.left(), range(3, 9));
    status = f.drive_status.read();
    EXPECT_EQ(status.state, DiskState::Ok);
    EXPECT_EQ(status.trimmed, 0.0);
}

TEST(BufferUpkeep, SegmentsASavedReplayAlsoHoldsAreSkippedForSpaceAlone) {
    Footage f;
    low_drive(f, {0, 1});
    f.pass();
    // Removing 0 and 1 would gain nothing, so the three segments needed are taken from the next
    // ones: 2, 3 and 4.
    EXPECT_EQ(f.left(), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(f.drive_status.read().free, 49 * GiB / 10 + 768 * MiB);
}

TEST(BufferUpkeep, TheLinkedSegmentCacheLastsFiveMinutes) {
    Footage f;
    low_drive(f, {0});
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{0, 4, 5, 6, 7, 8, 9}));
    fs::remove(f.temp / "kept" / "0.ts");  // the saved replay is deleted
    // The simulated drive stays at 4.9 GiB, so every pass takes three more segments. At 299
    // seconds the cached answer still says that segment 0 is linked, so 4, 5 and 6 go. One second
    // later the cache has expired and 0 goes together with 7 and 8; with the old answer 0 would
    // have stayed.
    f.clock.advance(299'000);
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{0, 7, 8, 9}));
    f.clock.advance(1'000);
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{9}));  // the first segment frees space again
}

TEST(BufferUpkeep, OverItsLimitsTheBufferDeletesLinkedSegmentsWithoutCountingThemFreed) {
    Footage f;
    f.settings.buffer_minutes = 1;
    low_drive(f, {0});
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{9}));
    EXPECT_TRUE(fs::exists(f.temp / "kept" / "0.ts"));
    auto status = f.drive_status.read();
    // Nine segments are deleted but only eight counted, because the data of segment 0 lives on
    // under its other name.
    EXPECT_EQ(status.free, 49 * GiB / 10 + 8 * 256 * MiB);
    EXPECT_EQ(status.trimmed, 0.0);  // the time limit, not the drive, took the footage
}

TEST(BufferUpkeep, AnUnreadableDriveResetsTheStatusAndTrimsByTheLimitsAlone) {
    Footage f;
    f.drive_known = false;
    f.settings.buffer_minutes = 2;
    f.add_run("1000", 3);
    f.open();
    // A full drive is recorded first, so the test can tell a status that was reset from one that
    // never changed.
    f.drive_status.record(f.dir, {platform::DiskSpace{GiB / 2, 200 * GiB}, 0, 60});
    ASSERT_EQ(f.drive_status.read().state, DiskState::Full);
    f.pass();
    EXPECT_EQ(f.left(), (std::vector<int>{1, 2}));
    auto status = f.drive_status.read();
    EXPECT_EQ(status.state, DiskState::Ok);
    EXPECT_EQ(status.free, std::nullopt);
    EXPECT_EQ(status.total, std::nullopt);
    EXPECT_EQ(status.trimmed, 0.0);
}

TEST(BufferUpkeep, AFullDrivePausesRecordingUntilTwoGigabytesAreFree) {
    auto drive_passes = [](std::vector<DiskState>* states) {
        Footage f;
        f.total = 200 * GiB;
        f.add_run("1000", 1);
        f.open();
        // Full begins at 0.8 GiB and holds at 1.5, so recording doesn't switch on and off around
        // one value. At 2.0 it ends, but the drive is still under its 5 GiB threshold and counts
        // as low. The lone segment can't be trimmed, so the free space is exactly what is set
        // here.
        for (double gib : {0.8, 1.5, 2.0}) {
            f.free = static_cast<std::uint64_t>(gib * static_cast<double>(GiB));
            f.pass();
            if (states) states->push_back(f.drive_status.read().state);
        }
    };
    std::vector<DiskState> states;
    drive_passes(&states);
    EXPECT_EQ(states, (std::vector<DiskState>{DiskState::Full, DiskState::Full, DiskState::Low}));
    // The sequence runs again from a fresh Footage to collect its log. Three passes give two
    // lines, because the middle one changes nothing; 0.8 GiB is 819.2 MiB, shown as 819 MB.
    auto lines = tickreel::testing::logged_lines([&] { drive_passes(nullptr); });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("Recording paused: only 819 MB free on the drive with "));
    EXPECT_TRUE(lines[0].ends_with(" (it resumes once 2.0 GB is free)"));
    EXPECT_TRUE(lines[1].starts_with("Recording resumes: 2.0 GB free on the drive with "));
}

TEST(BufferUpkeep, ASegmentThatCantBeDeletedStaysIndexedAndIsLoggedEveryTenMinutesAtMost) {
    auto run = [](std::vector<int>* left) {
        Footage f;
        f.settings.buffer_minutes = 5;
        f.add_run("1000", 10);
        f.open();
        // Indexed first; a non-empty folder in a segment's place can't be removed, even by root.
        for (int n : {1, 2}) {
            fs::remove(f.file("1000", n));
            fs::create_directories(f.file("1000", n));
            tickreel::testing::write_text(f.file("1000", n) / "inside", "x");
        }
        f.pass();
        if (left) *left = f.left();
        // The limit shrinks each time so that there is something to trim. The passes come 1 and 12
        // minutes after the first: the early one falls within the ten minutes and stays silent,
        // the late one logs again. Segments 1 and 2 still count towards the limit, so healthy ones
        // go in their place.
        for (auto [minutes, later] : {std::pair{4u, Min}, std::pair{3u, 11 * Min}}) {
            f.settings.buffer_minutes = minutes;
            f.now += later;
            f.pass();
        }
        if (left) {
            EXPECT_EQ(f.left(), (std::vector<int>{1, 2, 9}));
        }
    };
    std::vector<int> left;
    run(&left);
    EXPECT_EQ(left, (std::vector<int>{1, 2, 7, 8, 9}));
    auto lines = tickreel::testing::logged_lines([&] { run(nullptr); });
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("Can't trim ")) << line;
        // Two segments fail in every pass, but only the first is named, so a folder full of such
        // files can't flood the log.
        EXPECT_NE(line.find("seg_000001.ts (tried again later): "), std::string::npos) << line;
    }
}

// 296 s recorded on a clock an hour ahead, which is then set back: the recorder starts a new run.
constexpr std::int64_t kAheadStart = T0;
constexpr int kAheadSegments = 148;
// The first run ends 296 s after T0, and at that moment the clock goes back one hour. The new run
// thus starts at an earlier wall time than the footage recorded before it.
constexpr std::int64_t kSetBack = kAheadStart + kAheadSegments * 2'000 - 60 * Min;

// How many of the index's segments belong to `run`.
std::size_t segments_of(const BufferIndex& index, const std::string& run) {
    return static_cast<std::size_t>(
        std::count_if(index.segments.begin(), index.segments.end(), [&](const Segment& s) { return s.run == run; }));
}

TEST(BufferUpkeep, AfterTheClockWasSetBackTheNextStartTrimsTheFootageRecordedFirst) {
    Footage f;
    f.settings.buffer_minutes = 5;
    const std::string ahead = std::to_string(kAheadStart);
    f.add_run(ahead, kAheadSegments, kAheadStart, 2);
    // The name is chosen after the first run is on disk, since the function is given only the
    // folder and the time. It must rank as later than `ahead`, although the time itself is
    // earlier.
    const std::string after = next_run_name(f.dir, kSetBack);
    f.add_run(after, 30, kSetBack, 2);
    f.now = kSetBack + Min;
    f.open();
    f.pass();

    EXPECT_TRUE(recorded_before(ahead, after));
    const BufferIndex& index = f.index();
    EXPECT_EQ(index.total_secs(), 300.0);
    EXPECT_EQ(segments_of(index, after), 30u);
    EXPECT_EQ(index.segments.back().run, after);
    EXPECT_EQ(index.newest_end_ms(), f.now);
    // What stays of the older run ends where the newer begins, and is its newest footage.
    EXPECT_EQ(index.segments.front().file, seg_name(kAheadSegments - 120));
    EXPECT_EQ(index.oldest_start_ms(), kSetBack - 4 * Min);
    // A second start finds the same buffer in the same order.
    EXPECT_EQ(BufferIndex::open(f.dir, f.clock).segments, index.segments);
}

TEST(BufferUpkeep, WhileRecordingAfterTheClockWasSetBackTheLimitHoldsAndTheNewRunStaysWhole) {
    Footage f;
    f.settings.buffer_minutes = 5;
    f.add_run(std::to_string(kAheadStart), kAheadSegments, kAheadStart, 2);
    f.open();
    const std::string after = next_run_name(f.dir, kSetBack);
    fs::create_directories(f.dir / after);
    // The index has to know the recording run, whose folder is still empty, before the first
    // playlist is taken in.
    f.index().set_current_run(after);
    std::vector<std::pair<int, std::int64_t>> listed;
    for (int n = 0; n < 30; ++n) {
        f.now = kSetBack + (n + 1) * 2'000;
        // Both times advance together here: the pass is given `now`, while the index reads the
        // wall clock when it takes in a playlist.
        f.clock.move_wall(f.now - f.clock.wall_ms());
        tickreel::testing::write_text(f.file(after, n), "x");
        listed.emplace_back(n, kSetBack + n * 2'000);
        // FFmpeg lists only the newest segments.
        if (listed.size() > 15) listed.erase(listed.begin());
        tickreel::testing::write_text(f.dir / after / "live.m3u8", test::playlist(listed));
        // The playlist repeats up to 14 segments that are already indexed, so exactly one may be
        // new at each step.
        ASSERT_EQ(f.index().ingest_playlist(after, true), 1u) << n;
        f.pass(after);
        // The old run brings 296 s, so trimming starts with the third new segment, at 302 s. From
        // then on each step must take from the old run and never from the new one, whose times are
        // earlier.
        EXPECT_LE(f.index().total_secs(), 300.0) << n;
        EXPECT_EQ(segments_of(f.index(), after), static_cast<std::size_t>(n + 1)) << n;
        EXPECT_EQ(f.index().segments.back().file, seg_name(n)) << n;
    }
}

}  // namespace
}  // namespace tickreel::buffer
