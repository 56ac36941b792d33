/*
 * Posts Dink notifications to webhook() and checks the answer together with what the post leaves
 * behind: log lines, journal entries, heard times and recent repeat keys. While the drive has
 * room, a readable notification answers 204 and counts as heard even when it is a repeat or makes
 * no event; a refused one adds only a log line. Tests pass the time of receipt themselves, so they
 * step through the repeat windows without waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/dink_webhook.h"
#include "intake_state.h"
#include "state/storage/marks.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"

namespace tickreel::dink {
namespace {

using nlohmann::json;
using tickreel::testing::log_lines_containing;
using tickreel::testing::read_text;

constexpr std::int64_t kT0 = 1'714'566'896'000;
// The gameMessage says 1 whatever the count, so a kc of 512 in the journal must come from the
// count field.
json kill_count(std::string player, std::string boss, std::optional<std::int64_t> count) {
    json extra{{"boss", std::move(boss)}, {"gameMessage", "Your kill count is: 1."}};
    if (count) extra["count"] = *count;
    return {{"type", "KILL_COUNT"}, {"playerName", std::move(player)}, {"extra", std::move(extra)}};
}

class DinkWebhook : public ::testing::Test {
protected:
    void SetUp() override { records_ = tickreel::testing::make_intake_records(dir_.path()); }

    std::filesystem::path journal_path() const { return dir_ / "events.jsonl"; }

    StatusAnswer post(const json& notification, std::int64_t at) {
        return webhook(*records_.door(), recent_, notification.dump(), at);
    }

    std::vector<std::string> journal_lines() const {
        std::vector<std::string> lines;
        std::string text = read_text(journal_path());
        // Only text closed by a newline is taken as a line, so a half-written last line would not
        // be counted.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    std::size_t journal_size() { return records_.journal->size(); }

    // Declared before records_ and so destroyed after it: the directory object outlives the
    // records that keep their files there.
    tickreel::testing::TempDir dir_;
    tickreel::testing::IntakeRecords records_;
    RecentDinkKeys recent_;
};

TEST_F(DinkWebhook, AKillCountIsLoggedJournaledAndHeardAndItsRepeatAddsNothing) {
    // Later than the clock, so that the time of receipt is the latest heard time.
    const std::int64_t t0 = state::now_ms() + 3'600'000;
    const StatusAnswer first = post(kill_count("Ann", "Vorkath", 512), t0);
    EXPECT_EQ(first.status, 204);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(log_lines_containing("Dink: dink:kc:Ann:Vorkath:512").size(), 1u);
    ASSERT_EQ(journal_lines().size(), 1u);
    EXPECT_EQ(journal_lines()[0],
              "{\"boss\":\"Vorkath\",\"duration\":null,\"icon\":\"vorkath\",\"kc\":512,\"pb\":false,"
              "\"personalBest\":null,\"player\":\"Ann\",\"source\":\"dink\",\"sourceId\":\"dink:kc:Ann:Vorkath:512\","
              "\"ts\":" +
                  std::to_string(t0) + ",\"type\":\"boss_kc\"}");
    EXPECT_EQ(records_.heard->heard_at("dink"), t0);
    EXPECT_TRUE(records_.heard->heard_at("dink:boss_kc").has_value());

    const StatusAnswer again = post(kill_count("Ann", "Vorkath", 512), t0 + 100'000);
    EXPECT_EQ(again.status, 204);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(journal_lines().size(), 1u);
    EXPECT_EQ(log_lines_containing("Dink: dink:kc:Ann:Vorkath:512").size(), 1u);
    EXPECT_EQ(records_.heard->heard_at("dink"), t0 + 100'000);

    // Measured from the first one taken, not from the repeat.
    EXPECT_EQ(post(kill_count("Ann", "Vorkath", 512), t0 + 200'000).status, 204);
    // The repeat came 100 seconds before this post, a gap that counted as a repeat above. Had the
    // repeat restarted the window, this post would have been dropped and the journal would still
    // hold one line.
    EXPECT_EQ(journal_lines().size(), 2u);
    EXPECT_EQ(log_lines_containing("Dink: dink:kc:Ann:Vorkath:512").size(), 2u);
}

TEST_F(DinkWebhook, RefusalsAnswer400WithTheirReason) {
    struct Case {
        // The unexpected side is a payload that could not be extracted from the request; its
        // reason becomes the body word for word.
        std::expected<std::string_view, std::string_view> payload;
        std::string reason;
    };
    const std::vector<Case> cases{
        {std::unexpected("multipart body without a boundary"), "multipart body without a boundary"},
        {std::unexpected("no payload_json in the multipart body"), "no payload_json in the multipart body"},
        {"[]", "not a Dink notification"},
        {"{\"type\":5}", "not a Dink notification"},
        {"{\"playerName\":\"Bo\"}", "not a Dink notification"},
    };
    for (const Case& c : cases) {
        const StatusAnswer answer = webhook(*records_.door(), recent_, c.payload, kT0);
        EXPECT_EQ(answer.status, 400) << c.reason;
        EXPECT_EQ(answer.body, c.reason);
        EXPECT_FALSE(log_lines_containing("Ignoring a Dink post: " + c.reason).empty()) << c.reason;
    }
    const StatusAnswer broken = webhook(*records_.door(), recent_, "{", kT0);
    EXPECT_EQ(broken.status, 400);
    EXPECT_TRUE(broken.body.starts_with("not JSON: ")) << broken.body;
    EXPECT_GT(broken.body.size(), std::string("not JSON: ").size());
    // 100,000 opened and unclosed brackets must come back as an ordinary parse error, however deep
    // the nesting.
    const StatusAnswer deep = webhook(*records_.door(), recent_, std::string(100'000, '['), kT0);
    EXPECT_TRUE(deep.body.starts_with("not JSON: ")) << deep.body;
    // A complete object followed by more text is refused too, not read up to its closing brace.
    const StatusAnswer trailing = webhook(*records_.door(), recent_, "{\"type\":\"DEATH\"} x", kT0);
    EXPECT_TRUE(trailing.body.starts_with("not JSON: ")) << trailing.body;

    EXPECT_FALSE(records_.heard->heard_at("dink").has_value());
    EXPECT_EQ(journal_size(), 0u);
}

TEST_F(DinkWebhook, ADeathIsLoggedAndJournalled) {
    const json death{{"type", "DEATH"}, {"playerName", "Cy"}};
    EXPECT_EQ(webhook(*records_.door(), recent_, death.dump(), kT0).status, 204);
    EXPECT_EQ(log_lines_containing("Dink: dink:death:Cy:" + std::to_string(kT0)).size(), 1u);
    EXPECT_EQ(journal_size(), 1u);
}

TEST_F(DinkWebhook, ALevelNotificationIsHeardButMakesNothing) {
    // Counted before the post and compared after it, because the log may already hold Dink lines.
    const std::size_t dink_lines = log_lines_containing("Dink: ").size();
    const json level{{"type", "LEVEL"}, {"playerName", "Di"}, {"extra", {{"levelledSkills", {{"Attack", 99}}}}}};
    EXPECT_EQ(post(level, kT0).status, 204);
    EXPECT_EQ(records_.heard->heard_at("dink"), kT0);
    EXPECT_EQ(log_lines_containing("Dink: ").size(), dink_lines);
    EXPECT_EQ(journal_size(), 0u);
}

TEST_F(DinkWebhook, DeathsCloserThanTenSecondsCountAsOne) {
    const json death{{"type", "DEATH"}, {"playerName", "Ed"}};
    // The event ids differ by time, but the repeat key is death:Ed each time, so the gap decides.
    // 8 seconds after the first is a repeat, 20 is taken, and 32 is 12 after the last one taken,
    // so it counts as well.
    post(death, kT0);
    post(death, kT0 + 8'000);
    EXPECT_EQ(journal_size(), 1u);
    post(death, kT0 + 20'000);
    EXPECT_EQ(journal_size(), 2u);
    post(death, kT0 + 32'000);
    EXPECT_EQ(journal_size(), 3u);
}

TEST_F(DinkWebhook, EqualDropsWithinAMinuteCountAsOne) {
    const auto loot = [](std::int64_t price) {
        return json{
            {"type", "LOOT"},
            {"playerName", "Fi"},
            {"extra", {{"source", "Zulrah"}, {"items", json::array({{{"priceEach", price}, {"quantity", 1}}})}}}};
    };
    post(loot(500), kT0);
    post(loot(500), kT0 + 30'000);
    EXPECT_EQ(journal_size(), 1u);
    // The value is part of the key, so drop:Fi:Zulrah:600 is new although drop:Fi:Zulrah:500 is
    // still within its minute.
    post(loot(600), kT0 + 31'000);
    EXPECT_EQ(journal_size(), 2u);
}

TEST_F(DinkWebhook, KillCountsWithoutACountShareOneKeyPerBoss) {
    // This boss's counts are dropped, so 3 and 4 give the same key with nothing after its last
    // colon, and the second post, 60 seconds later, is taken for a repeat.
    post(kill_count("Gu", "Penance Queen", 3), kT0);
    post(kill_count("Gu", "Penance Queen", 4), kT0 + 60'000);
    EXPECT_EQ(journal_size(), 1u);
    EXPECT_EQ(repeat_key(json{{"type", "boss_kc"}, {"player", "Gu"}, {"boss", "Penance Queen"}, {"kc", nullptr}})->key,
              "kc:Gu:Penance Queen:");
}

TEST_F(DinkWebhook, AfterThirtyTwoOtherEventsAnEqualOneIsTakenAgain) {
    post(kill_count("Hal", "Vorkath", 1), kT0);
    for (int i = 0; i < 32; ++i) {
        post(kill_count("Hal", "Zulrah", 100 + i), kT0 + 1'000 + i);
    }
    // The list keeps 32 entries, so the 32 Zulrah kills have pushed out the Vorkath key. Its
    // equal, 2 seconds after the first, is then taken as new: 1 + 32 + 1 = 34.
    EXPECT_EQ(recent_.entries.size(), 32u);
    post(kill_count("Hal", "Vorkath", 1), kT0 + 2'000);
    EXPECT_EQ(journal_size(), 34u);
}

TEST(DinkRepeatKeys, KeysByType) {
    // Absent fields leave an empty part in the key, and a value that is not a whole number, such
    // as 1.5, is written as 0. A type without a rule, here chest, has no key.
    const std::vector<std::pair<json, std::optional<std::string>>> cases{
        {{{"type", "drop"}, {"player", "A"}, {"name", "Zulrah"}, {"value", 310}}, "drop:A:Zulrah:310"},
        {{{"type", "drop"}, {"player", "A"}, {"value", 1.5}}, "drop:A::0"},
        {{{"type", "highlight"}, {"player", "A"}, {"category", "Pet"}, {"title", "Vorki"}}, "highlight:A:Pet:Vorki"},
        {{{"type", "boss_kc"}, {"player", "Ann"}, {"boss", "Vorkath"}, {"kc", 512}}, "kc:Ann:Vorkath:512"},
        {{{"type", "player_death"}, {"player", "Ann"}}, "death:Ann"},
        {{{"type", "player_death"}, {"player", ""}}, "death:"},
        {{{"type", "player_death"}}, "death:"},
        {{{"type", "chest"}}, std::nullopt},
    };
    for (const auto& [event, key] : cases) {
        const auto got = repeat_key(event);
        EXPECT_EQ(got ? std::optional(got->key) : std::nullopt, key) << event.dump();
    }
}


// A death the full drive can't take is answered with the reason, not as taken; once there is room the
// next post is taken, and both deaths are on disk in the order they came.
TEST(DinkWebhookFullDrive, ADeathThatCantBeWrittenIsAnsweredWithTheReasonAndWrittenLater) {
    tickreel::testing::TempDir dir;
    tickreel::testing::ScratchFileSystem drive(dir / "drive", "256k");
    if (!drive.failure().empty()) GTEST_SKIP() << "No small drive to fill (mounting a tmpfs: " << drive.failure() << ")";
    // The records are made while the drive still has room, so the failure comes with the death's
    // write. Being declared after the drive, they are also destroyed before it.
    auto records = tickreel::testing::make_intake_records(dir / "drive");
    RecentDinkKeys recent;
    drive.fill();
    const StatusAnswer refused =
        webhook(*records.door(), recent, json{{"type", "DEATH"}, {"playerName", "Bo"}}.dump(), kT0);
    EXPECT_EQ(refused.status, 507);
    EXPECT_NE(refused.body.find("No space left on device"), std::string::npos) << refused.body;
    // The refused death stays in the journal though it could not be written, which lets a later
    // write bring it to disk without a second post.
    EXPECT_EQ(records.journal->size(), 1u);
    drive.make_room();
    const StatusAnswer taken =
        webhook(*records.door(), recent, json{{"type", "DEATH"}, {"playerName", "Cy"}}.dump(), kT0 + 60'000);
    EXPECT_EQ(taken.status, 204);
    const std::string text = read_text(dir / "drive" / "events.jsonl");
    const auto first = text.find("\"Bo\"");
    ASSERT_NE(first, std::string::npos) << text;
    // The search starts where Bo was found, so it also proves that Cy comes later in the file.
    EXPECT_NE(text.find("\"Cy\"", first), std::string::npos) << text;
}

}  // namespace
}  // namespace tickreel::dink
