/*
 * Checks the log from the opening of its file to the stamped lines in it, its renaming by size,
 * and how the environment picks the data folder. The process has a single log slot, so one test
 * opens the log and checks what is written. The others need no open log: they call the time format
 * and the renaming directly, or look only at the errors that refused openings return. Files lie in
 * a temporary folder of each test, and environment variables are set through scoped objects.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "state/folders/folders.h"
#include "state/core/log.h"
#include "support/in_time.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

// Only the first opening of the log counts, so every check of the file lives in this one test.
TEST(Log, WritesWholeStampedLinesFromManyThreadsAndEscapesLineBreaks) {
    testing::TempDir dir;
    // Written with no log open, this line is dropped and not saved up: the count below has no room
    // for it.
    state::write_log_line("before the log is open");
    ASSERT_TRUE(state::open_log(dir / "app.log"));
    state::write_log_line("");
    state::write_log_line("title with\nnew line\r and \x01");

    std::vector<std::thread> threads;
    // Eight threads with 200 lines each make 1600, and the two lines before them 1602. Writes that
    // ran into each other would spoil the count or the pattern of a whole line.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                state::write_log_line("thread " + std::to_string(t) + " line " + std::string(100, 'x'));
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(testing::read_text(dir / "app.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 8 * 200);
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*$)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_EQ(lines[0].size(), 24u);  // stamp, one blank, nothing else
    EXPECT_EQ(lines[1].substr(24), "title with\\nnew line\\r and \\u0001");
    // The order of the threads isn't fixed, so only the form of each line is checked: 23
    // characters of stamp, a blank, then the text.
    const std::regex whole(R"(^.{23} thread \d line x{100}$)");
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

TEST(Log, MillisecondsAlwaysHaveThreeDigits) {
    testing::ScopedEnv tz("TZ", "UTC");
    // The C library reads TZ again only when told to, and the expected time below is in UTC.
    tzset();
    EXPECT_EQ(state::format_log_time(1'700'000'000'005), "2023-11-14 22:13:20.005");
}

TEST(Log, RotatesOnlyPastTheLimit) {
    testing::TempDir dir;
    testing::write_text(dir / "app.log", std::string(5'000'000, 'a'));
    state::rotate_log_if_large(dir / "app.log");
    EXPECT_TRUE(std::filesystem::exists(dir / "app.log"));
    testing::write_text(dir / "app.log", std::string(5'000'001, 'a'));
    state::rotate_log_if_large(dir / "app.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "app.log"));
    EXPECT_EQ(std::filesystem::file_size(dir / "app.old.log"), 5'000'001u);
}

// The log is opened neither through a link, which may lead out of the data folder, nor as a FIFO, whose
// opening would wait for a reader: each is refused at once with a sentence.
TEST(Log, ALinkOrAFifoInTheLogsPlaceIsRefusedAtOnce) {
    testing::TempDir dir;
    // The target exists, so opening the link would work if it were followed; the refusal is due to
    // the link alone.
    testing::write_text(dir / "elsewhere.txt", "");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "linked.log");
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    // The time limit turns an opening that waits on the FIFO into a failed check instead of a test
    // that hangs.
    EXPECT_TRUE(testing::answers_in_time([&] {
        auto linked = state::open_log(dir / "linked.log");
        auto fifo = state::open_log(dir / "fifo.log");
        return !linked && !fifo &&
               error_text(linked.error()) ==
                   "Can't open " + (dir / "linked.log").string() + ": a symbolic link, which isn't followed" &&
               error_text(fifo.error()) == "Can't open " + (dir / "fifo.log").string() + ": not a regular file";
    }));
    EXPECT_EQ(testing::read_text(dir / "elsewhere.txt"), "");
}

TEST(DataDir, FollowsTheEnvironmentAndIgnoresUnusableValues) {
    testing::ScopedEnv home("HOME", "/home/player");
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // An absolute TICKREEL_DATA is used as it stands and wins over XDG_DATA_HOME, which gets
    // tickreel added. An empty or relative value counts as not set.
    struct Case {
        std::optional<std::string> tickreel_data;
        std::optional<std::string> xdg_data;
        std::string expected;
    } cases[] = {
        {"/mnt/games/tr", "/x", "/mnt/games/tr"},
        {"", std::nullopt, "/home/player/.local/share/tickreel"},
        {"relative/dir", std::nullopt, "/home/player/.local/share/tickreel"},
        {std::nullopt, "/xdg", "/xdg/tickreel"},
        {std::nullopt, "rel", "/home/player/.local/share/tickreel"},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv a("TICKREEL_DATA", c.tickreel_data);
        testing::ScopedEnv b("XDG_DATA_HOME", c.xdg_data);
        EXPECT_EQ(folders::data_dir().string(), c.expected);
    }
}

}  // namespace
}  // namespace tickreel
