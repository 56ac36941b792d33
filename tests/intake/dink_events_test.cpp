/*
 * Checks how to_game_event turns one Dink notification and its time of receipt into a JSON event,
 * or into none. note() builds the notification, event_of() converts it and hands the event to the
 * checks, and cases that should yield nothing call to_game_event directly. Some events are
 * compared whole as dumped text, which works because nlohmann::json writes object keys in sorted
 * order. The time of receipt is passed in, so the expected times are fixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "intake/dink.h"

namespace tickreel::dink {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'714'566'896'000;  // 2024-05-01T12:34:56Z

json note(std::string type, json extra = json(), std::string player = "Ann") {
    json n{{"type", std::move(type)}};
    if (!player.empty()) n["playerName"] = std::move(player);
    if (!extra.is_null()) n["extra"] = std::move(extra);
    return n;
}

// A missing event fails the check without stopping the test and comes back as null JSON; the
// dumped notification tells which case it was.
json event_of(const json& notification, std::int64_t now = kNow) {
    auto e = to_game_event(notification, now);
    EXPECT_TRUE(e.has_value()) << notification.dump();
    return e.value_or(json());
}

TEST(DinkEvents, KillCountEvent) {
    const json e = event_of(note("KILL_COUNT", {{"boss", "  Vorkath "},
                                                {"count", 57},
                                                {"time", "PT1M23.4S"},
                                                {"isPersonalBest", true},
                                                {"personalBest", "PT1M20S"}}));
    // The boss is trimmed for both the event and the id. PT1M23.4S becomes 60 + 23.4 = 83.4
    // seconds and PT1M20S becomes 80.0.
    EXPECT_EQ(e.dump(),
              "{\"boss\":\"Vorkath\",\"duration\":83.4,\"icon\":\"vorkath\",\"kc\":57,\"pb\":true,"
              "\"personalBest\":80.0,\"player\":\"Ann\",\"source\":\"dink\",\"sourceId\":\"dink:kc:Ann:Vorkath:57\","
              "\"ts\":1714566896000,\"type\":\"boss_kc\"}");
}

TEST(DinkEvents, KillCountWithoutAWholeCountEndsItsIdWithTheTime) {
    // None of these is taken as a count: 57.0 and 1e2 are floating-point values, "57" is text, and
    // 9223372036854775808 is one above the largest std::int64_t. The null entry leaves the field
    // out.
    for (const json& count : {json(57.0), json("57"), json(), json(9223372036854775808ull), json(1e2)}) {
        json extra{{"boss", "Vorkath"}};
        if (!count.is_null()) extra["count"] = count;
        const json e = event_of(note("KILL_COUNT", extra));
        EXPECT_TRUE(e["kc"].is_null()) << count.dump();
        EXPECT_EQ(e["sourceId"], "dink:kc:Ann:Vorkath:" + std::to_string(kNow)) << count.dump();
    }
}

TEST(DinkEvents, PenanceQueenCountsAreNoKillCounts) {
    const json e = event_of(note("KILL_COUNT", {{"boss", "Penance Queen"}, {"count", 3}}));
    // The 3 is a whole number and is still dropped for this boss, so the id ends with the time.
    EXPECT_TRUE(e["kc"].is_null());
    EXPECT_TRUE(e["icon"].is_null());
    EXPECT_EQ(e["sourceId"], "dink:kc:Ann:Penance Queen:" + std::to_string(kNow));
}

TEST(DinkEvents, NonBossCountsAndMissingBossesMakeNoEvent) {
    // A boss name and a count are not enough: a gameMessage about laps, herbs or tickets rules the
    // event out, in capitals too.
    for (const char* message : {"Your Wintertodt lap count is: 5.", "YOUR LAP COUNT IS: 5",
                                "Your herb harvest count is 3", "Your total ticket count is 20"}) {
        EXPECT_FALSE(
            to_game_event(note("KILL_COUNT", {{"boss", "Agility"}, {"count", 5}, {"gameMessage", message}}), kNow))
            << message;
    }
    EXPECT_FALSE(to_game_event(note("KILL_COUNT", {{"boss", "   "}, {"count", 5}}), kNow));
    EXPECT_FALSE(to_game_event(note("KILL_COUNT", {{"count", 5}}), kNow));
    EXPECT_TRUE(to_game_event(
        note("KILL_COUNT", {{"boss", "Zulrah"}, {"gameMessage", "Your Zulrah kill count is: 5."}}), kNow));
}

TEST(DinkEvents, DurationsThatAreNotAboveZeroAreNull) {
    // Zero, negative, empty, week-based and malformed texts read as null, and so does 83.4, a
    // number where an ISO 8601 text is expected. The event itself is still made.
    for (const json& time : {json("PT0S"), json("-PT5S"), json("PT"), json("P1W"), json("PT1X"), json(83.4)}) {
        const json e = event_of(note("KILL_COUNT", {{"boss", "Vorkath"}, {"time", time}, {"personalBest", time}}));
        EXPECT_TRUE(e["duration"].is_null()) << time.dump();
        EXPECT_TRUE(e["personalBest"].is_null()) << time.dump();
    }
}

TEST(DinkEvents, TheEmbedTimeCountsOnlyNearReceipt) {
    // The embed time is used from 60 seconds before receipt to 5 seconds after it, both ends
    // included; 61 before or 6 after falls back on the time of receipt. 14:34:50.1239+02:00 is
    // 12:34:50.123 UTC with the fourth decimal cut off, which is 5,877 ms before kNow. A space for
    // the T and a small t or z are accepted, a time without a zone is not.
    const std::vector<std::pair<json, std::int64_t>> cases{
        {json::array({{{"timestamp", "2024-05-01T12:33:57Z"}}}), kNow - 59'000},
        {json::array({{{"timestamp", "2024-05-01T12:33:56.000Z"}}}), kNow - 60'000},
        {json::array({{{"timestamp", "2024-05-01T12:33:55Z"}}}), kNow},
        {json::array({{{"timestamp", "2024-05-01T12:35:02Z"}}}), kNow},
        {json::array({{{"timestamp", "2024-05-01T12:35:01Z"}}}), kNow + 5'000},
        {json::array({{{"timestamp", "2024-05-01t14:34:50.1239+02:00"}}}), kNow - 5'877},
        {json::array({{{"timestamp", "2024-05-01 12:34:50z"}}}), kNow - 6'000},
        {json::array({{{"timestamp", "2024-05-01T12:34:50"}}}), kNow},
        {json::array({{{"timestamp", "not a time"}}}), kNow},
        {json::array({{{"timestamp", 1714566890000}}}), kNow},
        {json::array(), kNow},
        {json::array({"x"}), kNow},
    };
    for (const auto& [embeds, ts] : cases) {
        json n = note("DEATH");
        n["embeds"] = embeds;
        EXPECT_EQ(event_of(n)["ts"], ts) << embeds.dump();
    }
    EXPECT_EQ(event_of(note("DEATH"))["ts"], kNow);
}

TEST(DinkEvents, LootEvent) {
    const json e =
        event_of(note("LOOT", {{"source", " Vorkath "},
                               {"category", "NPC"},
                               {"items", json::array({{{"name", "Dragon bones"}, {"priceEach", 100}, {"quantity", 3}},
                                                      {{"name", "Coins"}, {"priceEach", 5}, {"quantity", 2}}})}}));
    // value is the sum over the items, 3 x 100 + 2 x 5 = 310, while item names the stack worth
    // most, here 300 against 10.
    EXPECT_EQ(
        e.dump(),
        "{\"category\":\"NPC\",\"item\":\"Dragon bones\",\"name\":\"Vorkath\",\"player\":\"Ann\",\"source\":\"dink\","
        "\"sourceId\":\"dink:loot:Ann:Vorkath:1714566896000\",\"ts\":1714566896000,\"type\":\"drop\",\"value\":310}");
}

TEST(DinkEvents, TheLastOfEquallyValuableItemsIsTheItem) {
    // Both stacks are worth 100, as 50 x 2 and 100 x 1, so their order decides and B wins by
    // coming later.
    const json items = json::array(
        {{{"name", "A"}, {"priceEach", 50}, {"quantity", 2}}, {{"name", "B"}, {"priceEach", 100}, {"quantity", 1}}});
    EXPECT_EQ(event_of(note("LOOT", {{"items", items}}))["item"], "B");
    EXPECT_EQ(get_name_field(most_valuable_item(items)), "B");
    EXPECT_EQ(most_valuable_item(json::array()), nullptr);
}

TEST(DinkEvents, LootWorthNothingMakesNoEvent) {
    EXPECT_FALSE(to_game_event(note("LOOT", {{"items", json::array({{{"priceEach", 0}, {"quantity", 5}}})}}), kNow));
    EXPECT_FALSE(to_game_event(note("LOOT", {{"items", json::array()}}), kNow));
    EXPECT_FALSE(to_game_event(note("LOOT", {{"source", "Zulrah"}}), kNow));
    // Entries that are not objects add nothing to the total, so this list is worth 0 like an empty
    // one.
    EXPECT_FALSE(to_game_event(note("LOOT", {{"items", json::array({"x", 5})}}), kNow));
}

TEST(DinkEvents, LootValuesSaturate) {
    const json e = event_of(
        note("LOOT", {{"items", json::array({{{"priceEach", std::numeric_limits<std::int64_t>::max()}, {"quantity", 2}},
                                             {{"priceEach", 5}, {"quantity", 1}}})}}));
    // Twice the largest std::int64_t would overflow, so the product stops at the maximum, and
    // adding the other item's 5 leaves it there.
    EXPECT_EQ(e["value"], std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(e["name"].is_null());
    EXPECT_TRUE(e["item"].is_null());
    EXPECT_EQ(e["sourceId"], "dink:loot:Ann::" + std::to_string(kNow));
}

TEST(DinkEvents, LootCategoryIsKeptOnlyAsAShortText) {
    const json items = json::array({{{"priceEach", 1}, {"quantity", 1}}});
    // This is 64 characters but 65 bytes in UTF-8, where é takes two, so it is kept only if the
    // limit counts characters. At 65 characters the category becomes null, and the drop is still
    // made.
    const std::string sixty_four_chars = std::string(62, 'x') + "é" + "y";
    const std::vector<std::pair<json, json>> cases{
        {json("NPC"), json("NPC")},
        {json(sixty_four_chars), json(sixty_four_chars)},
        {json(std::string(65, 'x')), json()},
        {json::object({{"deep", json::array({1, 2})}}), json()},
        {json(5), json()},
    };
    for (const auto& [category, kept] : cases) {
        EXPECT_EQ(event_of(note("LOOT", {{"items", items}, {"category", category}}))["category"], kept)
            << category.dump();
    }
    EXPECT_TRUE(event_of(note("LOOT", {{"items", items}}))["category"].is_null());
}

TEST(DinkEvents, DeathEvent) {
    const json e = event_of(note("DEATH", {{"killerName", "Vorkath"},
                                           {"killerNpcId", 8061},
                                           {"valueLost", 1200},
                                           {"isPvp", false},
                                           {"location", {{"regionId", 12613}, {"instanced", true}}}}));
    EXPECT_EQ(e.dump(),
              "{\"instanced\":true,\"killer\":\"Vorkath\",\"killerNpcId\":8061,\"player\":\"Ann\",\"pvp\":false,"
              "\"raid\":\"Theatre of "
              "Blood\",\"regionId\":12613,\"source\":\"dink\",\"sourceId\":\"dink:death:Ann:1714566896000\","
              "\"ts\":1714566896000,\"type\":\"player_death\",\"valueLost\":1200}");
}

TEST(DinkEvents, TheRaidRule) {
    const std::vector<std::pair<json, json>> cases{
        {json{{"regionId", 12613}}, json("Theatre of Blood")},
        {json{{"regionId", 15700}}, json("Tombs of Amascut")},
        {json{{"regionId", 12889}}, json()},
        {json{{"regionId", 1}}, json()},
    };
    for (const auto& [location, raid] : cases) {
        const json e = event_of(note("DEATH", {{"location", location}}));
        // A region that belongs to no raid gives a null raid, yet its regionId is still passed on.
        EXPECT_EQ(e["raid"], raid) << location.dump();
        EXPECT_EQ(e["regionId"], location["regionId"]);
        EXPECT_TRUE(e["instanced"].is_null());
    }
    const json bare = event_of(note("DEATH", {{"isPvp", "true"}, {"killerName", ""}}));
    EXPECT_TRUE(bare["regionId"].is_null());
    EXPECT_TRUE(bare["raid"].is_null());
    EXPECT_TRUE(bare["instanced"].is_null());
    // The text "true" is not a JSON boolean, so pvp stays false. An empty killer name is kept as
    // empty text, whereas the absent numbers become null.
    EXPECT_EQ(bare["pvp"], false);
    EXPECT_EQ(bare["killer"], "");
    EXPECT_TRUE(bare["killerNpcId"].is_null());
    EXPECT_EQ(event_of(note("DEATH", {{"location", {{"regionId", 5}, {"instanced", false}}}}))["instanced"], false);
}

TEST(DinkEvents, PetAndCollectionHighlights) {
    EXPECT_EQ(
        event_of(note("PET")).dump(),
        "{\"category\":\"Pet\",\"duplicate\":false,\"player\":\"Ann\",\"source\":\"dink\","
        "\"sourceId\":\"dink:pet:Ann:1714566896000\",\"title\":\"Pet\",\"ts\":1714566896000,\"type\":\"highlight\"}");
    const json pet = event_of(note("PET", {{"petName", " Vorki "}, {"duplicate", true}}));
    EXPECT_EQ(pet["title"], "Vorki");
    EXPECT_EQ(pet["duplicate"], true);

    // A collection item's id holds its name and no time, so the same item for the same player gets
    // the same id whenever it arrives. A pet's id holds the time instead.
    EXPECT_EQ(event_of(note("COLLECTION", {{"itemName", " Draconic visage "}})).dump(),
              "{\"category\":\"Collection log\",\"player\":\"Ann\",\"source\":\"dink\","
              "\"sourceId\":\"dink:clog:Ann:Draconic visage\",\"title\":\"Draconic visage\",\"ts\":1714566896000,"
              "\"type\":\"highlight\"}");
    // Unlike a pet, a collection item has no fallback title, so a blank name makes no event.
    EXPECT_FALSE(to_game_event(note("COLLECTION", {{"itemName", "   "}}), kNow));
}

TEST(DinkEvents, MissingPlayerIsTheEmptyText) {
    const json e = event_of(note("DEATH", json(), ""));
    EXPECT_EQ(e["player"], "");
    EXPECT_EQ(e["sourceId"], "dink:death::" + std::to_string(kNow));
}

TEST(DinkEvents, OtherTypesMakeNoEvent) {
    // Type names are matched by exact case: kill_count is turned away although boss and count are
    // present.
    for (const char* type : {"kill_count", "LEVEL", "QUEST", ""}) {
        EXPECT_FALSE(to_game_event(note(type, {{"boss", "Vorkath"}, {"count", 1}}), kNow)) << type;
    }
}

TEST(DinkEvents, ExtraThatIsNotAnObjectReadsAsMissing) {
    json n = note("PET");
    // The array does hold an object with a pet name, but it is not searched, and the title falls
    // back as if extra were absent.
    n["extra"] = json::array({{{"petName", "Vorki"}}});
    EXPECT_EQ(event_of(n)["title"], "Pet");
}

}  // namespace
}  // namespace tickreel::dink
