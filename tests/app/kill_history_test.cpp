// The kill history of the real program: seeded on a first start, read back past a damaged file, and a kill
// reported just before quitting kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole line including its line feed, since the tests compare it with the file's full text.
constexpr std::string_view kSeeded = "{\"saved\":true,\"type\":\"seeded\",\"v\":1}\n";

// The file's text once `done` holds for it; the last text read when it never does.
template <typename Done>
std::string text_once(const fs::path& path, Done&& done) {
    std::string text;
    // At most 600 tries 50 ms apart, about 30 s plus the time spent reading. A file that doesn't
    // exist yet counts as empty text, so the wait can begin before it is created.
    for (int i = 0; i < 600; ++i) {
        text = fs::exists(path) ? read_text(path) : std::string();
        if (done(text)) break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

// Each braced pair starts with a string, so the JSON library builds objects, not arrays. The times
// are ISO 8601 durations: PT1M23.4S is 83.4 s and PT1M20S is 80 s.
nlohmann::json vorkath_kill_count() {
    return {{"type", "KILL_COUNT"},
            {"playerName", "Ivo"},
            {"extra",
             {{"boss", "Vorkath"},
              {"count", 512},
              {"time", "PT1M23.4S"},
              {"isPersonalBest", false},
              {"personalBest", "PT1M20S"}}}};
}

TEST(KillHistoryProgram, AFreshDataFolderIsSeededAndAKillJustBeforeQuittingIsKept) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_config_with_port(data, port);
    Program program(data, dir / "run");
    ASSERT_TRUE(
        program.wait_for_log("Kill history started with 0 kills and 0 deaths from the Saved library and the buffer"))
        << program.log();
    // Polled instead of read once, so the write may land after the log line.
    EXPECT_EQ(text_once(data / "history.jsonl", [](const std::string& t) { return t == kSeeded; }), kSeeded);

    // Nothing waits between this answer and the terminate call: the kill has to reach the file
    // while the program shuts down.
    EXPECT_EQ(http_post(port, "/dink", vorkath_kill_count().dump()).status, 204);
    EXPECT_EQ(program.terminate(), 0);
    const std::string text = read_text(data / "history.jsonl");
    // The seeded line must come first and unchanged; only then does cutting off its length leave
    // exactly what was appended.
    ASSERT_TRUE(text.starts_with(kSeeded)) << text;
    const std::string kill = text.substr(kSeeded.size());
    // Only the id's beginning is compared, because what follows the @ depends on when the test
    // runs.
    EXPECT_TRUE(kill.starts_with(R"({"v":1,"type":"kill","id":"vorkath@)")) << kill;
    EXPECT_NE(kill.find(R"("boss":"Vorkath","icon":"vorkath","raid":false,"secs":83.4,"source":"game",)"),
              std::string::npos)
        << kill;
    // The record's closing brace and line feed are part of the match, so a half-written line would
    // fail.
    EXPECT_NE(kill.find(R"("kc":512,"pb":false,"gamePb":80.0,"deaths":0,"splits":null,"keptId":null,"from":"live"})"
                        "\n"),
              std::string::npos)
        << kill;
}

TEST(KillHistoryProgram, ADamagedHistoryReadsBackAndGetsItsLastLineFeed) {
    TempDir dir;
    const auto data = dir / "data";
    write_config_with_port(data, free_port());
    const std::string kill = R"({"v":1,"type":"kill","id":"vorkath@5","ts":5,"bossKey":"vorkath","boss":"Vorkath"})";
    // The seeded line without its line feed, as if the last write had been cut short just before
    // it.
    const std::string seeded(kSeeded.substr(0, kSeeded.size() - 1));
    // The file has a byte order mark, an amendment placed ahead of the kill it refers to, an empty
    // line, a broken line, the kill, and an unfinished last line. Only "{broken" may count as
    // skipped, hence the 1 in the log line below.
    write_file(data / "history.jsonl", "\xEF\xBB\xBF" + std::string(R"({"type":"amend","of":"vorkath@5","kc":3})") +
                                           "\n\n{broken\n" + kill + "\n" + seeded);
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("Skipped 1 lines of history.jsonl that couldn't be read")) << program.log();
    EXPECT_EQ(program.terminate(), 0);
    // The missing line feed must have been added, or the next record would be joined onto this
    // line.
    EXPECT_TRUE(read_text(data / "history.jsonl").ends_with(seeded + "\n"));
    // The seeded line was readable despite the damage around it, so the history must not be
    // started afresh.
    EXPECT_EQ(program.log().find("Kill history started with"), std::string::npos);
}

TEST(KillHistoryProgram, AHistoryFileThatIsAFolderIsMovedAside) {
    TempDir dir;
    const auto data = dir / "data";
    write_config_with_port(data, free_port());
    // A folder at this path can't be read or appended to as a file, so the program has to clear
    // the name before it can start a history.
    fs::create_directories(data / "history.jsonl");
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("Moved the unreadable")) << program.log();
    // A new history must take the freed name, seeded as in a fresh data folder.
    EXPECT_EQ(text_once(data / "history.jsonl", [](const std::string& t) { return t == kSeeded; }), kSeeded);
    EXPECT_EQ(program.terminate(), 0);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().filename().string().starts_with("history.unreadable-")) ++aside;
    }
    // Exactly one: the folder is renamed rather than deleted, and isn't moved a second time.
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace tickreel::testing
