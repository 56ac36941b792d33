/*
 * Checks how screenshots and Loot Logger lines under a .runelite folder become JSON events, from
 * the smallest parts up to the running thread. The first tests take one date, file name or log
 * line at a time. The later ones carry state from call to call: a LootLogPlace holds how far a
 * growing log has been read, and a WatchPass knows which screenshots need no report. The last test
 * runs the whole loop on a second thread and gathers its events under a mutex.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/time.h"
#include "intake/sources.h"
#include "intake/sources_loot.h"
#include "intake/sources_names.h"
#include "intake/sources_time.h"
#include "platform/file_details.h"
#include "state/app_state.h"
#include "state/core/helpers.h"
#include "support/test_support.h"

namespace tickreel::sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Plain calendar arithmetic in UTC, so the expected values don't pass through the time zone
// conversion being tested. Days become hours, then minutes, then milliseconds: 01:30 on the first
// day of 1970 is 90 minutes, or 5,400,000.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int h, int min) {
    return ((time::days_from_civil(y, m, d) * 24 + h) * 60 + min) * 60'000;
}

// Loot Logger's form of a Unix time, in the process's time zone.
std::string loot_date(std::int64_t unix_ms, std::string_view before_half = " ") {
    // A table of English names, because strftime's month names would follow the locale. tm_mon
    // counts from 0 and so indexes it directly.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole seconds only: the text has no smaller part, so a caller that wants the same time back
    // must start from a multiple of 1000.
    const std::time_t t = unix_ms / 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Hours 0 and 12 both show as 12, so 00:05 is 12:05 AM and 13:05 is 1:05 PM.
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    return fmt::format("{} {}, {}, {}:{:02}:{:02}{}{}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900, hour12,
                       tm.tm_min, tm.tm_sec, before_half, tm.tm_hour < 12 ? "AM" : "PM");
}

// In 2024 London's clocks go forward at 01:00 UTC on 31 March, so 01:30 local never happens that
// day. They go back at 01:00 UTC on 27 October, so 01:30 local happens twice, at 00:30 and at
// 01:30 UTC.
TEST(SourcesTime, TheRepeatedHourTakesTheInstantNearerTheReferenceAndTheSkippedHourNone) {
    testing::ScopedZone london("Europe/London");
    const LocalDateTime skipped{2024, 3, 31, 1, 30, 0};
    EXPECT_FALSE(local_to_unix_ms(skipped, utc_ms(2024, 3, 31, 1, 0)));
    const LocalDateTime repeated{2024, 10, 27, 1, 30, 0};
    struct Case {
        int reference_hour, reference_min, want_hour;
    };
    // From 00:00 UTC the two instants are 30 and 90 minutes away, so the first wins; from 02:00 it
    // is the second. From 01:00 both are 30 minutes away, and the tie goes to the earlier.
    for (const auto& c : {Case{0, 0, 0}, Case{2, 0, 1}, Case{1, 0, 0}}) {
        EXPECT_EQ(local_to_unix_ms(repeated, utc_ms(2024, 10, 27, c.reference_hour, c.reference_min)),
                  utc_ms(2024, 10, 27, c.want_hour, 30))
            << c.reference_hour;
    }
    // Summer time is one hour ahead of UTC. Only one instant fits, so a reference decades away
    // changes nothing.
    EXPECT_EQ(local_to_unix_ms({2024, 7, 1, 12, 0, 0}, 0), utc_ms(2024, 7, 1, 11, 0));
    // A day that doesn't exist is refused; mktime would have rolled it over into March.
    EXPECT_FALSE(local_to_unix_ms({2024, 2, 30, 12, 0, 0}, 0));
}

// The month names and AM or PM must be read the same way under a German locale, where October is
// written Okt.
TEST(SourcesTime, LootDatesAreReadInEnglishWhateverTheLocale) {
    testing::ScopedZone london("Europe/London");
    const LocalDateTime want{2024, 10, 27, 1, 30, 0};
    // U+202F is the narrow no-break space that newer Java releases put before AM and PM in English
    // times.
    const std::string narrow_nbsp =
        "Oct 27, 2024, 1:30:00\u202F"
        "AM";
    ASSERT_EQ(read_loot_date(narrow_nbsp), want);
    // setlocale returns null when the locale isn't installed. Stopping there matters, since the
    // test would otherwise pass without ever leaving the C locale.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/install-deps generates de_DE.UTF-8";
    // Both results are taken under the German locale but compared after the return to "C", as the
    // locale belongs to the whole process and later tests share it.
    const auto in_german = read_loot_date(narrow_nbsp);
    // The reference at midnight UTC picks the first of the two 01:30s, which is 00:30 UTC.
    const auto instant = local_to_unix_ms(want, utc_ms(2024, 10, 27, 0, 0));
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(in_german, want);
    EXPECT_EQ(instant, utc_ms(2024, 10, 27, 0, 30));

    struct Case {
        const char* text;
        std::optional<LocalDateTime> want;
    };
    // Full month names, any case, leading zeros, a no-break space and outer blanks are accepted;
    // 12 AM is hour 0 and 12 PM hour 12. A German month, hour 13, a missing half of the day, a day
    // that doesn't exist and text after the date each give nothing.
    const Case cases[] = {
        {"Oct 07, 2024, 01:30:00 PM", LocalDateTime{2024, 10, 7, 13, 30, 0}},
        {"october 7, 2024, 12:05:09 am", LocalDateTime{2024, 10, 7, 0, 5, 9}},
        {"Dec 31, 2023, 12:00:00\u00A0PM", LocalDateTime{2023, 12, 31, 12, 0, 0}},
        {"  Jan 1, 2024, 9:00:00 AM ", LocalDateTime{2024, 1, 1, 9, 0, 0}},
        {"Okt 27, 2024, 1:30:00 AM", std::nullopt},
        {"Oct 27, 2024, 13:30:00 PM", std::nullopt},
        {"Oct 27, 2024, 1:30:00", std::nullopt},
        {"Feb 30, 2024, 1:30:00 AM", std::nullopt},
        {"2024-10-27 01:30:00", std::nullopt},
        {"Oct 27, 2024, 1:30:00 AM x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_loot_date(c.text), c.want) << c.text;
}

TEST(SourcesNames, StemsStampsAndNameParts) {
    struct Case {
        const char* file;
        std::optional<std::string_view> stem;
        std::string_view name;
        bool stamped;
    };
    // A counter such as "(1)" is cut from the stem only after a date stamp, so "Pet(2)" keeps its
    // number. Month 13 makes no stamp, which leaves that text in the name. Leading blanks stay in
    // the stem and go from the name. The .png ending must be in lower case and come last.
    const Case cases[] = {
        {"Zulrah(1234) 2024-05-01_18-30-00.png", "Zulrah(1234) 2024-05-01_18-30-00", "Zulrah(1234)", true},
        {"Barrows(310) 2024-05-01_18-30-00(1).png", "Barrows(310) 2024-05-01_18-30-00", "Barrows(310)", true},
        {"Pet(2).png", "Pet(2)", "Pet(2)", false},
        {"  Death 2024-13-01_18-30-00.png", "  Death 2024-13-01_18-30-00", "Death 2024-13-01_18-30-00", false},
        {"Death 2024-05-01_18-30-00.PNG", std::nullopt, "", false},
        {"Death.png.txt", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        const auto stem = screenshot_stem(c.file);
        EXPECT_EQ(stem, c.stem) << c.file;
        // A file with no stem has nothing to split, so its name and stamped columns aren't looked
        // at.
        if (!stem) continue;
        EXPECT_EQ(name_part(*stem), c.name) << c.file;
        EXPECT_EQ(date_stamp_at_end(*stem).has_value(), c.stamped) << c.file;
    }
    EXPECT_EQ(date_stamp_at_end("x 2024-05-01_18-30-07"), (LocalDateTime{2024, 5, 1, 18, 30, 7}));
    // Unlike .png, the .log ending is matched in any case, and a file merely called "log" has no
    // ending at all.
    EXPECT_TRUE(is_log_file("a/b/VORKATH.LOG"));
    EXPECT_FALSE(is_log_file("a/b/vorkath.txt"));
    EXPECT_FALSE(is_log_file("a/b/log"));
    // The id is the path below the RuneLite folder. A byte that isn't UTF-8 becomes U+FFFD, since
    // JSON text can't carry it, and a path outside the folder is cut down to its file name.
    EXPECT_EQ(source_id("/h/.runelite", "/h/.runelite/loots/K/npc/v.log"), "loots/K/npc/v.log");
    EXPECT_EQ(source_id("/h/.runelite", "/h/.runelite/screenshots/K/Pets/\xff.png"), "screenshots/K/Pets/\uFFFD.png");
    EXPECT_EQ(source_id("/h/.runelite", "/elsewhere/v.log"), "v.log");
}

// An empty `want` means that the name makes no event.
TEST(SourcesNames, EachCategoryMakesItsEvent) {
    struct Case {
        Category category;
        const char* name;
        std::optional<json> want;
    };
    // Digits in the last brackets are the count. "12,345" isn't plain digits, so it stays in the
    // boss's name with a null kc, yet the icon is still found; a count too large for an integer is
    // cut off and becomes null. Chambers of Xeric turns into a chest even among the boss kills. A
    // collection log entry takes its title from the brackets, while a pet keeps the whole name,
    // and blank brackets leave the text before them.
    const Case cases[] = {
        {Category::BossKills, "Zulrah(1234)",
         json{{"type", "boss_kc"}, {"boss", "Zulrah"}, {"kc", 1234}, {"icon", "zulrah"}}},
        {Category::BossKills, "Corporeal Beast(12,345)",
         json{{"type", "boss_kc"}, {"boss", "Corporeal Beast(12,345)"}, {"kc", nullptr}, {"icon", "corporeal-beast"}}},
        {Category::BossKills, "Unheard Of(99999999999999999999)",
         json{{"type", "boss_kc"}, {"boss", "Unheard Of"}, {"kc", nullptr}, {"icon", nullptr}}},
        {Category::BossKills, "Chambers of Xeric(25)",
         json{{"type", "chest"}, {"name", "Chambers of Xeric"}, {"kc", 25}, {"icon", "chambers-of-xeric"}}},
        {Category::BossKills, "(25)", std::nullopt},
        {Category::ChestLoot, "Barrows(310)",
         json{{"type", "chest"}, {"name", "Barrows"}, {"kc", 310}, {"icon", "barrows-chests"}}},
        {Category::ChestLoot, "Wilderness chest",
         json{{"type", "chest"}, {"name", "Wilderness chest"}, {"kc", nullptr}}},
        {Category::Deaths, "Death", json{{"type", "player_death"}}},
        {Category::Deaths, "Doom Death", json{{"type", "player_death"}}},
        {Category::Deaths, "Died", std::nullopt},
        {Category::Pets, "Pet", json{{"type", "highlight"}, {"category", "Pet"}, {"title", "Pet"}}},
        {Category::Pets, "Pet (Tiny tempor)",
         json{{"type", "highlight"}, {"category", "Pet"}, {"title", "Pet (Tiny tempor)"}}},
        {Category::CollectionLog, "Collection log (Abyssal whip)",
         json{{"type", "highlight"}, {"category", "Collection log"}, {"title", "Abyssal whip"}}},
        {Category::ValuableDrops, "Valuable drop ( )",
         json{{"type", "highlight"}, {"category", "Valuable drop"}, {"title", "Valuable drop"}}},
        {Category::UntradeableDrops, "untradeable drop x",
         json{{"type", "highlight"}, {"category", "Untradeable drop"}, {"title", "untradeable drop x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(screenshot_event(c.category, c.name), c.want) << c.name;
    // Folder names match exactly, with their case, and a folder without a category gives nothing.
    EXPECT_EQ(category_of("Boss Kills"), Category::BossKills);
    EXPECT_FALSE(category_of("boss kills"));
    EXPECT_FALSE(category_of("Clue Scroll Rewards"));
}

TEST(SourcesLoot, RecordsBecomeLootEvents) {
    // Rounded down to a whole second, because loot_date drops the milliseconds and the 20 second
    // case below expects its exact time back.
    const std::int64_t now = state::now_ms() / 1000 * 1000;
    // `extra` lands between the drops and the closing brace, so it has to begin with a comma.
    const auto line = [](const std::string& extra) {
        return R"({"name":"Vorkath","level":732,"killCount":12,"type":"NPC","drops":[)"
               R"({"name":"Dragon bones","price":100,"quantity":3},{"name":"Blue dragonhide","price":300,"quantity":1},)"
               R"({"name":"Nothing","price":0,"quantity":5},{"name":"Odd","price":1.5,"quantity":9}])" +
               extra + "}";
    };
    const auto event = loot_event(line(""), now);
    ASSERT_TRUE(event);
    // The value is 3 x 100 + 1 x 300 = 600. The fractional price of "Odd" adds nothing, and of the
    // two drops worth 300 the top one is the dragonhide.
    EXPECT_EQ(*event, (json{{"type", "loot"},
                            {"ts", now},
                            {"name", "Vorkath"},
                            {"level", 732},
                            {"kc", 12},
                            {"value", 600},
                            {"top", "Blue dragonhide"},
                            {"lootType", "NPC"},
                            {"source", "lootlogger"},
                            {"icon", "vorkath"}}));
    // A byte order mark, leading blanks and the carriage return of a CRLF file must not change the
    // event.
    EXPECT_EQ(loot_event("\xEF\xBB\xBF  " + line("") + " \r", now), event);

    struct Case {
        std::string line;
        std::optional<std::int64_t> ts;  // nothing: no event
    };
    // A date 9 seconds off in either direction gives way to `now`, as does one that can't be read.
    // One 20 seconds old is kept, and one 660 seconds old drops the record. The pickpocket is
    // refused for its type and not for its lack of drops: the thread test's records have none
    // either and still make events.
    const Case cases[] = {
        {line(R"(,"date":")" + loot_date(now - 9'000) + "\""), now},
        {line(R"(,"date":")" + loot_date(now + 9'000) + "\""), now},
        {line(R"(,"date":")" + loot_date(now - 20'000) + "\""), now - 20'000},
        {line(R"(,"date":")" + loot_date(now - 660'000) + "\""), std::nullopt},
        {line(R"(,"date":"yesterday")"), now},
        {R"({"name":"Man","type":"PICKPOCKET"})", std::nullopt},
        {R"({"name":7})", std::nullopt},
        {R"(["name","Vorkath"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto made = loot_event(c.line, now);
        EXPECT_EQ(made.has_value(), c.ts.has_value()) << c.line;
        // EXPECT_EQ doesn't stop the test, so both optionals are checked before either is used.
        if (made && c.ts) {
            EXPECT_EQ((*made)["ts"], *c.ts) << c.line;
        }
    }

    // Two times the largest 64-bit integer would overflow, so the value stops at that maximum. A
    // negative kill count and a missing level become null, a drop without a name gives no top, and
    // an unknown icon leaves its key out.
    const auto bare =
        loot_event(R"({"name":"Chest","killCount":-1,"drops":[{"price":9223372036854775807,"quantity":2}]})", now);
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)["lootType"], "UNKNOWN");
    EXPECT_EQ((*bare)["kc"], nullptr);
    EXPECT_EQ((*bare)["level"], nullptr);
    EXPECT_EQ((*bare)["value"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((*bare)["top"], nullptr);
    EXPECT_FALSE(bare->contains("icon"));
}

// Reads `file` as the watcher does, collecting the lines handed on.
std::vector<std::pair<std::uint64_t, std::string>> read_lines(const fs::path& file, LootLogPlace& place,
                                                              std::size_t chunk_bytes) {
    // Each line comes with the byte offset of its start and is copied into its own string, so the
    // result outlives the call.
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    // The file is opened afresh on each call, which leaves `place` as the only thing that links
    // one read to the next.
    auto fd = platform::open_regular(file);
    EXPECT_TRUE(fd);
    EXPECT_TRUE(read_new_lines(
        fd->get(), fs::file_size(file), place,
        [&](const LootLine& line) { lines.emplace_back(line.offset, std::string(line.bytes)); }, chunk_bytes));
    return lines;
}

void append(const fs::path& file, const std::string& text) {
    // Appending in binary mode keeps the bytes already there and writes the new ones unchanged,
    // which the offsets in the tests count on.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

// With chunks of 8 bytes, `offset` marks the start of the first unfinished line and `skipped_to`
// how far an overlong one has already been passed over.
TEST(SourcesLoot, LinesLongerThanAChunkArePassedOverWithoutReadingThemAgain) {
    testing::TempDir dir;
    const auto file = dir / "a.log";
    testing::write_text(file, "one\ntw");
    LootLogPlace place;
    using Lines = std::vector<std::pair<std::uint64_t, std::string>>;
    // "one" and its newline fill bytes 0 to 3. "tw" has no newline yet, so it isn't handed on and
    // the next read starts at 4.
    EXPECT_EQ(read_lines(file, place, 8), (Lines{{0, "one"}}));
    EXPECT_EQ(place.offset, 4u);
    append(file, "o\n" + std::string(20, 'x'));
    // "two" ends at byte 7. The 20 x's from 8 to 27 don't fit in a chunk, so the offset stays at 8
    // while skipped_to moves to 28.
    EXPECT_EQ(read_lines(file, place, 8), (Lines{{4, "two"}}));
    EXPECT_EQ(place.offset, 8u);
    EXPECT_EQ(place.skipped_to, 28u);
    append(file, std::string(5, 'x'));
    EXPECT_TRUE(read_lines(file, place, 8).empty());
    EXPECT_EQ(place.skipped_to, 33u);
    // The long line's newline is byte 34, so "four" starts at 35 and the unfinished "fi" at 40.
    // Once the long line has ended, skipped_to is cleared.
    append(file, "x\nfour\nfi");
    EXPECT_EQ(read_lines(file, place, 8), (Lines{{35, "four"}}));
    EXPECT_EQ(place.offset, 40u);
    EXPECT_FALSE(place.skipped_to);
}

TEST(SourcesScreenshots, OnlyScreenshotsNewSinceTheStartAreReportedAndEachOnce) {
    testing::process_log();
    testing::TempDir dir;
    const auto runelite = dir / ".runelite";
    const auto shots = runelite / "screenshots";
    // Taken just now, but there when the pass started: never reported, however often the folder is read.
    for (int i = 0; i < 50; ++i) {
        fs::create_directories(shots / fmt::format("Player{}", i) / "Deaths");
        testing::write_text(shots / fmt::format("Player{}", i) / "Deaths" / "Death.png", "");
    }
    std::vector<json> events;
    // Built only after the fifty files exist, since what is there when the pass starts counts as
    // old, however fresh its file time.
    WatchPass pass({runelite, runelite / "loots", runelite / "combat_log", 0}, SystemClock::instance(),
                   [&](json event) { events.push_back(std::move(event)); });
    scan_folder(pass, Kind::Screenshots, false);
    scan_folder(pass, Kind::Screenshots, true);
    EXPECT_TRUE(events.empty());

    fs::create_directories(shots / "Me" / "Deaths");
    fs::create_directories(shots / "Me" / "Pets");
    testing::write_text(shots / "Me" / "Deaths" / "Doom Death.png", "");
    testing::write_text(shots / "Me" / "Pets" / "Pet.png", "");
    // Reported straight away by its path. The scan that follows finds both new files but adds only
    // the pet, and the calls after it add nothing: a repeat, the same path with doubled slashes,
    // and a file from before the start. That leaves two events.
    on_screenshot(pass, shots / "Me" / "Deaths" / "Doom Death.png");
    scan_folder(pass, Kind::Screenshots, true);
    on_screenshot(pass, shots / "Me" / "Deaths" / "Doom Death.png");
    on_screenshot(pass, fs::path(shots.string() + "/") / "Me//Deaths" / "Doom Death.png");
    on_screenshot(pass, shots / "Player7" / "Deaths" / "Death.png");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["sourceId"], "screenshots/Me/Deaths/Doom Death.png");
    EXPECT_EQ(events[1]["sourceId"], "screenshots/Me/Pets/Pet.png");
}

// Runs the real loop with a watcher that can't be made, so that it has to find new files by
// checking the folders at intervals.
TEST(SourcesThread, ScreenshotsAndLootWithoutAWatcherAndTheThreadEndsSoonAfterQuitting) {
    testing::process_log();
    testing::TempDir dir;
    state::AppState app(dir.path(), state::Config::defaults(), dir / "recordings", dir / "clips");
    const auto runelite = dir / ".runelite";
    const auto deaths = runelite / "screenshots" / "Me" / "Deaths";
    const auto loots = runelite / "loots" / "Me" / "npc";
    fs::create_directories(deaths);
    fs::create_directories(loots);
    // Written before the thread starts, so neither this screenshot nor the first loot line may be
    // reported.
    testing::write_text(deaths / "Death.png", "");
    testing::write_text(loots / "vorkath.log", R"({"name":"Vorkath"})"
                                               "\n");
    Seams seams;
    seams.folders = [&] { return runelite::PluginFolders{runelite, runelite / "loots", runelite / "combat_log", 0}; };
    seams.refresh = [] {};
    seams.changes = [] { return std::uint64_t{0}; };
    seams.make_watcher = [] { return Result<std::unique_ptr<platform::DirWatcher>>(fail("refused")); };
    std::mutex lock;
    std::vector<json> events;
    // No journal or sources heard, just one listener. It runs on the watching thread, hence the
    // lock around `events` here and in `count`.
    const storage::GameEvents door(storage::EventRecords{}, {[&](const json& e, std::int64_t) {
                                       std::lock_guard hold(lock);
                                       events.push_back(e);
                                   }},
                                   SystemClock::instance());
    std::thread thread([&] { watch_runelite_files(app, SystemClock::instance(), seams, door); });
    const auto count = [&] {
        std::lock_guard hold(lock);
        return events.size();
    };
    // Waits up to 5 seconds for the log line that names the loots folder. Files written before the
    // loop has taken stock could pass for old ones and never be reported.
    for (int i = 0; i < 100 && testing::log_lines_containing("Reading RuneLite files in " +
                                                             loots.parent_path().parent_path().string())
                                   .empty();
         ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app.sources_active.load());
    testing::write_text(deaths / "Doom Death.png", "");
    append(loots / "vorkath.log", R"({"name":"Zulrah"})"
                                  "\n");
    // Up to 6 seconds, enough for several of the 2 second checks.
    for (int i = 0; i < 60 && count() < 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(events[0]["sourceId"], "screenshots/Me/Deaths/Doom Death.png");
    // The number after @ is the line's byte offset: the first record is 18 bytes and its newline
    // one more, so the second starts at 19.
    EXPECT_EQ(events[1]["sourceId"], "loots/Me/npc/vorkath.log@19");
    EXPECT_FALSE(testing::log_lines_containing("Can't watch RuneLite files (refused); checking every 2s").empty());

    const auto quit_at = std::chrono::steady_clock::now();
    app.quitting = true;
    thread.join();
    // The limit is the time between two checks, so the loop has to notice `quitting` while it
    // waits.
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 2s);
    EXPECT_FALSE(app.sources_active.load());
}

}  // namespace
}  // namespace tickreel::sources
