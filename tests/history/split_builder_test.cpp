/*
 * Checks how a stream of game events is cut into raid runs and their rooms. The helpers build
 * single events; room_splits gets them in time order together with a current time and returns the
 * runs, with their rooms, end and claimed kill count. raid_kill_splits starts from raw JSON events
 * and a kill instead, and returns the splits to store with that kill. The tests sit on both sides
 * of the time limits that decide what belongs together.
 */
#include <gtest/gtest.h>

#include "history/split_builder.h"

namespace tickreel::splits {
namespace {

using nlohmann::json;

// A fixed start in milliseconds. Event times are written as offsets from it, and it reappears in
// the run ids.
constexpr std::int64_t T = 1'714'566'896'000;

SplitEvent enter(std::int64_t ts, std::string raid, std::optional<std::int64_t> region = std::nullopt) {
    SplitEvent e;
    e.kind = SplitKind::instance;
    e.ts = ts;
    e.encounter = std::move(raid);
    e.in_instance = true;
    e.region_id = region;
    return e;
}

SplitEvent leave(std::int64_t ts) {
    SplitEvent e;
    e.kind = SplitKind::instance;
    e.ts = ts;
    e.in_instance = false;
    return e;
}

SplitEvent npc(std::int64_t ts, std::string name, std::optional<std::int64_t> tick = std::nullopt) {
    SplitEvent e;
    e.kind = SplitKind::npc;
    e.ts = ts;
    e.name = std::move(name);
    e.tick = tick;
    return e;
}

SplitEvent kill_count(std::int64_t ts, std::string boss, std::optional<double> duration = std::nullopt) {
    SplitEvent e;
    e.kind = SplitKind::kill_count;
    e.ts = ts;
    e.boss = std::move(boss);
    e.kc = 41;
    e.duration = duration;
    return e;
}

TEST(RaidSplits, ReEnteringWithinTenMinutesOfTheLastActivityContinuesTheRun) {
    // Ten minutes exactly still continue the run. One millisecond more starts a second, and the
    // first is then marked as cut and ends at its last activity, T, rather than at the new entry.
    for (const auto& [gap, runs] : std::vector<std::pair<std::int64_t, std::size_t>>{{600'000, 1}, {600'001, 2}}) {
        const std::vector<SplitEvent> events = {enter(T, "Theatre of Blood"), enter(T + gap, "Theatre of Blood")};
        const auto found = room_splits(events, T + gap + 1'000, false);
        ASSERT_EQ(found.size(), runs) << gap;
        if (runs == 2) {
            EXPECT_TRUE(found[0].cut);
            EXPECT_EQ(found[0].end_ts, T);
        }
    }
}

TEST(RaidSplits, AKillCountUpToThreeMinutesAfterTheEndBelongsToTheRun) {
    // The three minutes count from leaving at T + 5'000, so the last count claimed is at T +
    // 185'000. The current time of T + 500'000 is past both cases, so the limit alone decides. A
    // claimed count also supplies the mode, which changes the run's key.
    for (const auto& [after, claimed] : std::vector<std::pair<std::int64_t, bool>>{{180'000, true}, {180'001, false}}) {
        const std::vector<SplitEvent> events = {enter(T, "Theatre of Blood"), leave(T + 5'000),
                                                kill_count(T + 5'000 + after, "Theatre of Blood: Hard Mode")};
        const auto found = room_splits(events, T + 500'000, false);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kc.has_value(), claimed) << after;
        EXPECT_EQ(found[0].mode_known, claimed);
        EXPECT_EQ(found[0].key, claimed ? "theatreofbloodhardmode" : "theatreofblood");
        EXPECT_TRUE(found[0].left);
    }
}

struct SecondsCase {
    std::int64_t wall_ms;
    std::optional<std::int64_t> ticks;
    double secs;
};

TEST(RaidSplits, RoomSecondsComeFromTicksWhenTheyAgreeWithTheClock) {
    // A tick is 0.6 seconds, so 100 ticks make 60.0. Against a clock of 62.9 seconds they are
    // close enough and win; against 63.1, more than three seconds off, the clock is used. Without
    // ticks the clock is rounded to a tenth: 83.45 becomes 83.5.
    const std::vector<SecondsCase> cases = {{62'900, 100, 60.0}, {63'100, 100, 63.1}, {83'450, std::nullopt, 83.5}};
    for (const auto& c : cases) {
        const std::optional<std::int64_t> first_tick = c.ticks ? std::optional<std::int64_t>(1'000) : std::nullopt;
        const std::optional<std::int64_t> second_tick = c.ticks ? std::optional(1'000 + *c.ticks) : std::nullopt;
        const std::vector<SplitEvent> events = {enter(T, "Chambers of Xeric"), npc(T + 30'000, "Tekton", first_tick),
                                                npc(T + 30'000 + c.wall_ms, "Vasa Nistirio", second_tick)};
        // Tekton's kill ends the first room, so the measured time belongs to the second, at index
        // 1.
        const auto found = room_splits(events, T + 200'000, false);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].rooms.size(), 2u);
        EXPECT_EQ(found[0].rooms[1].secs, c.secs) << c.wall_ms;
    }
}

TEST(RaidSplits, ChambersOfXericIsSplitByKills) {
    const std::vector<SplitEvent> events = {enter(T, "Chambers of Xeric"), npc(T + 60'000, "Tekton"),
                                            npc(T + 90'000, "Vespula"), npc(T + 120'000, "Abyssal portal"),
                                            leave(T + 130'000)};
    const auto found = room_splits(events, T + 200'000, false);
    ASSERT_EQ(found.size(), 1u);
    const auto& raid = found[0];
    EXPECT_EQ(raid.method, "kills");
    EXPECT_EQ(raid.id, "chambersofxeric@" + std::to_string(T));
    ASSERT_EQ(raid.rooms.size(), 2u);
    EXPECT_EQ(raid.rooms[0].name, "Tekton");
    EXPECT_EQ(raid.rooms[0].from, "raid");
    EXPECT_EQ(raid.rooms[0].secs, 60.0);
    EXPECT_TRUE(raid.rooms[0].complete);
    // Vespula's own kill at 90 seconds doesn't end the room; the Abyssal portal's at 120 does. The
    // room keeps the name Vespula and lasts 60 seconds from Tekton's kill.
    EXPECT_EQ(raid.rooms[1].name, "Vespula");
    EXPECT_EQ(raid.rooms[1].from, "kill");
    EXPECT_EQ(raid.rooms[1].after, "Tekton");
    EXPECT_EQ(raid.rooms[1].secs, 60.0);
    EXPECT_TRUE(raid.rooms[1].complete);
    // Leaving with neither Great Olm killed nor a kill count doesn't complete the raid.
    EXPECT_FALSE(raid.completed);
}

TEST(RaidSplits, ARaidKillKeepsItsCompleteRooms) {
    const std::vector<json> events = {
        {{"type", "instance"}, {"ts", T}, {"inInstance", true}, {"encounter", "Chambers of Xeric"}},
        {{"type", "npc_kill"}, {"ts", T + 60'000}, {"name", "Tekton"}},
        {{"type", "npc_kill"}, {"ts", T + 200'000}, {"name", "Great Olm"}},
        {{"type", "note"}, {"ts", T + 1}},
    };
    const json kill = {{"type", "boss_kc"}, {"ts", T + 210'000}, {"boss", "Chambers of Xeric"}, {"kc", 9}};
    auto splits = raid_kill_splits(events, kill);
    ASSERT_TRUE(splits);
    // The "note" event is passed over and Great Olm is stored as "Olm". Its 140 seconds run from
    // Tekton's kill at 60 to its own at 200, not to the kill count at 210.
    EXPECT_EQ(splits->dump(), R"({"method":"kills","raidId":"chambersofxeric@)" + std::to_string(T) +
                                  R"(","rooms":[{"from":"raid","name":"Tekton","secs":60.0},)"
                                  R"({"after":"Tekton","from":"kill","name":"Olm","secs":140.0}]})");
    // Vorkath isn't a raid, so its kill gets no splits even though the events hold a run.
    EXPECT_FALSE(raid_kill_splits(events, json{{"ts", T}, {"boss", "Vorkath"}}));
}

}  // namespace
}  // namespace tickreel::splits
