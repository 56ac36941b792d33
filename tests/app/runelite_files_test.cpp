// The thread "sources" in the running program: RuneLite's screenshots and Loot Logger's files written
// after it started become game events in the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "state/core/helpers.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A home folder holding .runelite/, a data folder with a free port, and the time zone pinned.
struct RuneliteHome {
    // Comes first because the paths below are built from it in the order of declaration.
    TempDir dir;
    // Screenshot stamps and loot dates are local times that name no zone, so the instants expected
    // here hold only if the program reads them in the same zone.
    ScopedZone zone{"America/Chicago"};
    fs::path data = dir / "data";
    fs::path home = dir / "run";
    fs::path runelite = home / ".runelite";
    fs::path screenshots = runelite / "screenshots";
    fs::path loots = runelite / "loots";
    std::uint16_t port = free_port();

    // Makes neither screenshots nor loots, so each test chooses whether they exist before the
    // program starts.
    RuneliteHome() {
        fs::create_directories(runelite);
        write_config_with_port(data, port);
    }
};

// The date stamp RuneLite puts in screenshot names, of `seconds_ago`, and the instant it names.
std::pair<std::string, std::int64_t> stamp_of(std::int64_t seconds_ago) {
    // Counted in whole seconds, as the stamp is, so the instant returned can be compared exactly
    // with an event's ts.
    const std::time_t t = std::time(nullptr) - seconds_ago;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &tm);
    return {text, static_cast<std::int64_t>(t) * 1000};
}

// Loot Logger's form of the time `seconds_ago`, and its instant.
std::pair<std::string, std::int64_t> loot_date_of(std::int64_t seconds_ago) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::time(nullptr) - seconds_ago;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Hours 0 and 12 are both written as 12, told apart by AM and PM; hour 13 becomes 1 PM.
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    return {fmt::format("{} {}, {}, {}:{:02}:{:02} {}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900, hour12,
                        tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM"),
            static_cast<std::int64_t>(t) * 1000};
}

// The journal's events from `source`, by sourceId (a repeated id is kept under a second key).
std::multimap<std::string, json> events_from(const fs::path& data, std::string_view source) {
    std::multimap<std::string, json> out;
    std::istringstream lines(read_text(data / "events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // The program may be in the middle of a write, so a last line that is cut short is skipped
        // here and found whole on a later call.
        auto e = json::parse(line, nullptr, false);
        // std::move is only a cast here: the sourceId has been copied out before emplace moves the
        // object.
        if (e.is_object() && e.value("source", "") == source) out.emplace(e.value("sourceId", ""), std::move(e));
    }
    return out;
}

// Asks done() every 50 ms and once more at the end, so a condition met during the last sleep still
// counts. done() is also called again after it has held, so it must give the same answer twice.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return done();
}

// Reads the whole journal afresh on each call, which lets it be polled.
bool has_event(const fs::path& data, std::string_view source, const std::string& id) {
    return events_from(data, source).contains(id);
}

// Adds no newline, so a caller can leave a line unfinished. The stream closes on return, so the
// text has reached the file before the next step.
void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

// A number of kB from /proc/<pid>/status, in bytes.
std::int64_t status_bytes(pid_t pid, const std::string& key) {
    std::istringstream lines(read_text(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(lines, line);) {
        // stoll skips the blanks after the colon and stops at the unit, so "VmRSS:   2048 kB"
        // gives 2048 * 1024 = 2097152.
        if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    // No line had the key.
    return -1;
}

// Adds to an expected event the three fields that the screenshot events share.
json screenshot(json event, const std::string& id, std::int64_t ts) {
    event["source"] = "screenshot";
    event["sourceId"] = id;
    event["ts"] = ts;
    return event;
}

TEST(RuneliteFiles, NewScreenshotsGiveTheirEventsOnceAndOthersNone) {
    RuneliteHome h;
    // "Collection Log" is left out of these folders: it first appears with its screenshot, while
    // the program is running.
    const auto shots = h.screenshots / "Kestrel";
    for (const char* folder : {"Boss Kills", "Chest Loot", "Deaths", "Pets", "Clue Scroll Rewards"})
        fs::create_directories(shots / folder);
    const auto [stamp, stamp_ms] = stamp_of(5);
    // Its stamp is as recent as the others, but it is there before the program starts, so no event
    // may come of it.
    write_text(shots / "Deaths" / ("Doom Death " + stamp + "(1).png"), "there before");
    Program program(h.data, h.home);
    ASSERT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.screenshots.string())) << program.log();

    // From here to y.png nothing may give an event: a name that says "Died" and not "Death", an
    // extension in capitals, a stamp 11 minutes old, a file in the clue scroll folder, and a
    // folder named like a picture. The count of events at the end would show any of them.
    write_text(shots / "Deaths" / ("Died " + stamp + ".png"), "x");
    write_text(shots / "Boss Kills" / ("Zulrah(1) " + stamp + ".PNG"), "x");
    write_text(shots / "Boss Kills" / ("Zulrah(2) " + stamp_of(660).first + ".png"), "x");
    write_text(shots / "Clue Scroll Rewards" / ("x " + stamp + ".png"), "x");
    fs::create_directories(shots / "Boss Kills" / "y.png");

    const std::string id = "screenshots/Kestrel/";
    std::map<std::string, json> want;
    // Files the expected event under its sourceId, which is the path below .runelite with forward
    // slashes. The instant is the stamp's, not the time of writing.
    const auto expect = [&](const std::string& file, json event) {
        want[id + file] = screenshot(std::move(event), id + file, stamp_ms);
    };
    const auto half = "Pets/Pet " + stamp + ".png";
    // The stream stays open and is flushed, so the program meets a picture that is only partly
    // written.
    std::ofstream halves(shots / half, std::ios::binary);
    halves << "\x89PNG first half" << std::flush;
    expect(half, {{"type", "highlight"}, {"category", "Pet"}, {"title", "Pet"}});
    const auto zulrah = "Boss Kills/Zulrah(1234) " + stamp + ".png";
    write_text(shots / zulrah, "\x89PNG");
    expect(zulrah, {{"type", "boss_kc"}, {"boss", "Zulrah"}, {"kc", 1234}, {"icon", "zulrah"}});
    // A count with a comma isn't taken as a number: kc is null and the brackets stay in the boss's
    // name, while the icon is still found.
    const auto corp = "Boss Kills/Corporeal Beast(12,345) " + stamp + ".png";
    write_text(shots / corp, "\x89PNG");
    expect(corp,
           {{"type", "boss_kc"}, {"boss", "Corporeal Beast(12,345)"}, {"kc", nullptr}, {"icon", "corporeal-beast"}});
    // Lies in the boss folder yet counts as a chest, and an empty file is enough, so the name
    // decides and not the content.
    const auto cox = "Boss Kills/Chambers of Xeric(25) " + stamp + ".png";
    write_text(shots / cox, "");
    expect(cox, {{"type", "chest"}, {"name", "Chambers of Xeric"}, {"kc", 25}, {"icon", "chambers-of-xeric"}});
    const auto barrows = "Chest Loot/Barrows(310) " + stamp + "(1).png";
    // Written under a name without .png and then renamed, so the event has to come from the move
    // into place. The "(1)" after the stamp must not be taken for the kill count, which is 310.
    write_text(shots / "Chest Loot" / "partial", "\x89PNG");
    fs::rename(shots / "Chest Loot" / "partial", shots / barrows);
    expect(barrows, {{"type", "chest"}, {"name", "Barrows"}, {"kc", 310}, {"icon", "barrows-chests"}});
    const auto whip = "Collection Log/Collection log (Abyssal whip) " + stamp + ".png";
    write_file(shots / whip, "\x89PNG");
    expect(whip, {{"type", "highlight"}, {"category", "Collection log"}, {"title", "Abyssal whip"}});
    const auto doom = "Deaths/Doom Death " + stamp + ".png";
    write_text(shots / doom, "\x89PNG");
    expect(doom, {{"type", "player_death"}});
    // Its second half comes once its first has been reported, so a report for the grown file would show.
    ASSERT_TRUE(program.wait_for_log("RuneLite screenshot: " + id + half)) << program.log();
    halves << " and the second half" << std::flush;
    // Written last: its event is taken as the sign that the files before it have been dealt with,
    // so the count below can be compared.
    const auto death = "Deaths/Death " + stamp + ".png";
    write_text(shots / death, "\x89PNG");
    expect(death, {{"type", "player_death"}});

    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "screenshot", id + death); })) << program.log();
    const auto got = events_from(h.data, "screenshot");
    // A file reported twice would add a second entry to the multimap and break this count.
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [source_id, event] : got) {
        // For an id nobody expected, want[] gives a null json, so the comparison fails and names
        // the id.
        EXPECT_EQ(event, want[source_id]) << source_id;
        EXPECT_NE(program.log().find("RuneLite screenshot: " + source_id), std::string::npos) << source_id;
    }
    EXPECT_EQ(program.terminate(), 0);
}

TEST(RuneliteFiles, NewLootLoggerLinesGiveLootEvents) {
    RuneliteHome h;
    const auto npc = h.loots / "Kestrel" / "npc";
    fs::create_directories(npc);
    fs::create_directories(h.loots / "Kestrel" / "boss");
    const auto log = npc / "vorkath.log";
    // Already in the file when the program starts, so it must give no event.
    write_text(log, R"({"name":"Vorkath","type":"NPC","drops":[{"name":"Old","price":5,"quantity":1}]})"
                    "\n");
    Program program(h.data, h.home);
    ASSERT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.loots.string())) << program.log();

    const std::string id = "loots/Kestrel/npc/vorkath.log@";
    // A loot event's id ends in the byte offset at which its line starts. That equals the file's
    // size just before the line is appended, so at() has to be called before append.
    const auto at = [&] { return id + std::to_string(fs::file_size(log)); };
    // This line and those up to the dated one must give nothing: a pickpocket, a name that isn't a
    // string, a line that isn't an object, and a kill 11 minutes old.
    append(log, R"({"name":"Man","type":"PICKPOCKET","drops":[{"name":"Coins","price":1,"quantity":3}]})"
                "\n");
    append(log, R"({"name":["Vorkath"],"type":"NPC"})"
                "\n"
                R"(["not","an","object"])"
                "\n");
    append(log, R"({"name":"Vorkath","date":")" + loot_date_of(660).first + "\"}\n");
    const auto drops = at();
    append(
        log,
        R"({"name":"Vorkath","level":732,"killCount":12,"type":"NPC","drops":[)"
        R"({"name":"Dragon bones","price":100,"quantity":3},{"name":"Superior dragon bones","price":300,"quantity":1}]})"
        "\n");
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", drops); })) << program.log();
    // They come before the awaited line in the same file, so any event of theirs would be counted
    // here.
    EXPECT_EQ(events_from(h.data, "lootlogger").size(), 1u);
    auto event = events_from(h.data, "lootlogger").find(drops)->second;
    const auto ts = event["ts"].get<std::int64_t>();
    EXPECT_GT(ts, state::now_ms() - 10'000);
    // The line has no date, so its time is that of the reading and can't be known beforehand. It
    // is checked for being recent and then removed, so the rest can be compared whole.
    event.erase("ts");
    // The value is 3 * 100 + 1 * 300 = 600. The two stacks are worth 300 each, and the top drop is
    // the one with the dearer single item.
    EXPECT_EQ(event, (json{{"type", "loot"},
                           {"name", "Vorkath"},
                           {"level", 732},
                           {"kc", 12},
                           {"value", 600},
                           {"top", "Superior dragon bones"},
                           {"lootType", "NPC"},
                           {"icon", "vorkath"},
                           {"source", "lootlogger"},
                           {"sourceId", drops}}));
    // The loot's name must stay out of the program's log. The search minds case, so the file name
    // vorkath.log wouldn't set it off.
    EXPECT_EQ(program.log().find("Vorkath"), std::string::npos);

    // A line in two parts: the other file's event shows that the first part was looked at.
    const auto split = at();
    append(log, R"({"name":"Vorkath","drops":[{"name":"Sp)");
    // Here an extension in capitals is accepted, unlike that of a screenshot.
    const auto shouting = h.loots / "Kestrel" / "boss" / "VORKATH.LOG";
    write_text(shouting, R"({"name":"Vorkath"})"
                         "\n");
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", "loots/Kestrel/boss/VORKATH.LOG@0"); }));
    // Ends the name begun above, "Sp" and "lit" making "Split". The event must come once, with the
    // offset at which the first part started.
    append(log, R"(lit","price":1,"quantity":1}]})"
                "\n");
    // A date a few seconds ahead is within 10 s of when the line is read, even on a busy machine: the
    // event is timed when it was read, not at the date.
    const auto fresh = at();
    const auto before_fresh = state::now_ms();
    append(log, R"({"name":"Vorkath","date":")" + loot_date_of(-4).first + "\"}\n");
    const auto twenty = at();
    // At 20 s old, the date lies outside the 10 s around the reading, so the event carries the
    // date's own instant.
    const auto [twenty_date, twenty_ms] = loot_date_of(20);
    append(log, R"({"name":"Vorkath","date":")" + twenty_date + "\"}\n");
    // Waiting for the last line is enough, as the lines of one file are read in order.
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", twenty); })) << program.log();
    const auto seen = state::now_ms();
    auto got = events_from(h.data, "lootlogger");
    EXPECT_EQ(got.count(split), 1u);
    EXPECT_EQ(got.find(split)->second["top"], "Split");
    const auto fresh_ts = got.find(fresh)->second["ts"].get<std::int64_t>();
    EXPECT_GE(fresh_ts, before_fresh);
    EXPECT_LE(fresh_ts, seen);
    EXPECT_EQ(got.find(twenty)->second["ts"], twenty_ms);
    // These are the dragon bones, VORKATH.LOG, the split line, the fresh one and the one 20 s old.
    EXPECT_EQ(got.size(), 5u);

    // Rewritten shorter than what was read: read again from its start.
    write_text(log, R"({"name":"Zulrah"})"
                    "\n");
    // The rewritten line starts at offset 0, an id this file hasn't given before, since what stood
    // there at the start was never reported.
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", id + "0"); })) << program.log();
    EXPECT_EQ(events_from(h.data, "lootlogger").find(id + "0")->second["icon"], "zulrah");
    EXPECT_EQ(program.terminate(), 0);
}

TEST(RuneliteFiles, AHugeLineIsPassedOverInBoundedMemoryAndAFifoDoesntStopTheThread) {
    RuneliteHome h;
    const auto npc = h.loots / "Kestrel" / "npc";
    fs::create_directories(npc);
    const auto log = npc / "vorkath.log";
    write_text(log, "");
    Program program(h.data, h.home);
    ASSERT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.loots.string())) << program.log();

    // Writing 5 to clear_refs sets the peak back to what is resident now.
    write_text(fmt::format("/proc/{}/clear_refs", program.pid()), "5");
    // Taken after the reset, so that the peak read at the end covers only the growth since this
    // point.
    const auto resident_before = status_bytes(program.pid(), "VmRSS");
    // 64 MiB without a newline, which leaves the line unfinished until the append below.
    append(log, std::string(64u << 20, 'x'));
    // A plain open of a FIFO for reading waits for a writer, and none ever comes. A thread caught
    // there would never reach the Vorkath line, which is appended afterwards.
    ASSERT_EQ(::mkfifo((npc / "x.log").c_str(), 0600), 0);
    append(log,
           "\n"
           R"({"name":"Vorkath"})"
           "\n");
    // The 67108864 bytes of x and their newline come first, so the line starts at 67108865.
    const std::string after = "loots/Kestrel/npc/vorkath.log@" + std::to_string((64u << 20) + 1);
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", after); }, 20s)) << program.log();
    EXPECT_EQ(events_from(h.data, "lootlogger").size(), 1u);
    // The limit of 16 MiB is a quarter of the huge line, so holding that line whole would break
    // it.
    EXPECT_LT(status_bytes(program.pid(), "VmHWM") - resident_before, 16 << 20);
    EXPECT_EQ(program.terminate(), 0);
}

TEST(RuneliteFiles, FoldersThatAppearLaterAreReadAndTheStatusShowsTheSources) {
    RuneliteHome h;
    Program program(h.data, h.home);
    ASSERT_TRUE(program.wait_for_log("No RuneLite screenshots or loot logs in " + h.runelite.string() + " yet"))
        << program.log();
    auto status = json::parse(http_get(h.port, "/api/status").body, nullptr, false);
    EXPECT_EQ(status["sourcesActive"], true);
    // Null until a death has been seen; after the screenshot below it must be a number.
    EXPECT_EQ(status["sources"]["screenshots"]["deathMs"], nullptr);

    // Serves both as the path below .runelite and as the sourceId to wait for.
    const auto death = "screenshots/Kestrel/Deaths/Death " + stamp_of(5).first + ".png";
    // The file arrives along with its folders, so it may already be there when the program first
    // looks into them. It must still count as new, unlike files found at the start.
    write_file(h.runelite / death, "");
    write_file(h.loots / "Kestrel" / "npc" / "vorkath.log", R"({"name":"Vorkath"})"
                                                            "\n");
    EXPECT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.screenshots.string(), 15s));
    EXPECT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.loots.string(), 15s));
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "screenshot", death); }));
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "lootlogger", "loots/Kestrel/npc/vorkath.log@0"); }));
    status = json::parse(http_get(h.port, "/api/status").body, nullptr, false);
    EXPECT_TRUE(status["sources"]["screenshots"]["deathMs"].is_number()) << status.dump();
    EXPECT_TRUE(status["sources"]["lootLogger"]["lastMs"].is_number()) << status.dump();

    const auto quit_at = std::chrono::steady_clock::now();
    EXPECT_EQ(program.terminate(), 0);
    // A quit must not wait for a long sleep of the thread to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 2s);
}

TEST(RuneliteFiles, WithoutChangeNotificationsTheFoldersArePolled) {
    RuneliteHome h;
    // Set before the program starts, as a child process gets its environment at its start. It
    // stays set for the second program below.
    ScopedEnv refuse("TICKREEL_REFUSE_DIR_WATCHER", "1");
    fs::create_directories(h.screenshots / "Kestrel" / "Deaths");
    Program program(h.data, h.home);
    ASSERT_TRUE(program.wait_for_log("Reading RuneLite files in " + h.screenshots.string())) << program.log();
    const auto log = program.log();
    EXPECT_NE(log.find("Can't watch RuneLite files (change notifications are switched off by "
                       "TICKREEL_REFUSE_DIR_WATCHER); checking every 2s"),
              std::string::npos)
        << log;

    const auto death = "screenshots/Kestrel/Deaths/Death " + stamp_of(5).first + ".png";
    write_file(h.runelite / death, "");
    const auto written_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return has_event(h.data, "screenshot", death); }));
    // One interval of 2 s between checks, with a second to spare for the reading and the polling
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - written_at, 3s);
    // The first program has to be gone before the next one starts, which uses the same data folder
    // and port.
    EXPECT_EQ(program.terminate(), 0);

    // The switch is the test program's alone: the player's program watches whatever the environment says.
    Program players(h.data, h.home, {"--headless"}, std::nullopt, ProgramRun{.binary = player_program()});
    ASSERT_TRUE(players.wait_for_log("Reading RuneLite files in " + h.screenshots.string())) << players.log();
    EXPECT_EQ(players.log().find("TICKREEL_REFUSE_DIR_WATCHER"), std::string::npos) << players.log();
    EXPECT_EQ(players.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
