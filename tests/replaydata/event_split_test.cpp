/*
 * Checks how a flat list of replay events is split into tick rows, six state tracks and the events
 * that remain. Rows are arrays with fixed positions, so a missing field has to become null rather
 * than shift the ones after it. State tracks are sorted by time, while ticks and remaining events
 * keep their input order.
 */
#include <gtest/gtest.h>

#include "replaydata/event_split.h"

namespace tickreel::replaydata {
namespace {

using nlohmann::json;

ReplayTracks split(const json& list) {
    std::vector<json> events(list.begin(), list.end());
    return split_replay_events(events);
}

TEST(EventSplit, EmptyInputGivesSixEmptyTracks) {
    auto out = split(json::array());
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(out.ticks.empty());
    EXPECT_EQ(out.states.dump(),
              R"({"attacks":[],"damageTaken":[],"equipment":[],"inventory":[],"prayers":[],"spec":[]})");
}

TEST(EventSplit, RoutesEachKindToItsPlace) {
    auto out = split(json::parse(R"([
        {"type":"tick","ts":1,"tick":5,"hp":90,"maxHp":99,"prayer":40,"maxPrayer":70,"extra":1},
        {"type":"tick","ts":2,"tick":6,"maxHp":99},
        {"type":"damage_taken","ts":5000,"tick":7,"amount":12,"hitsplat":"block"},
        {"type":"attack","ts":10,"tick":8,"anim":422,"target":"Zulrah"},
        {"type":"npc_attack","ts":11},
        {"type":"Tick","ts":12},
        {"type":3,"ts":13},
        "text",
        {"type":"prayers","ts":14,"active":["piety"]},
        {"type":"boss_kc","ts":15}
    ])"));
    // The second tick has no hp, so null holds its place, and the unknown field extra is dropped.
    EXPECT_EQ(json(out.ticks).dump(), "[[1,5,90,99,40,70],[2,6,null,99,null,null]]");
    EXPECT_EQ(out.states["damageTaken"].dump(), R"([[5000,7,12,"block"]])");
    EXPECT_EQ(out.states["attacks"].dump(), R"([[10,8,422,"Zulrah"]])");
    EXPECT_EQ(out.states["prayers"].dump(), R"([[14,["piety"],null]])");
    // Types must match exactly: Tick with a capital, a numeric type and a bare string all stay
    // among the events, unchanged.
    ASSERT_EQ(out.events.size(), 5u);
    EXPECT_EQ(out.events[0]["type"], "npc_attack");
    EXPECT_EQ(out.events[1]["type"], "Tick");
    EXPECT_EQ(out.events[2]["type"], 3);
    EXPECT_EQ(out.events[3], "text");
    EXPECT_EQ(out.events[4]["type"], "boss_kc");
}

TEST(EventSplit, TrackRowsSortStablyByWholeTsAndTicksKeepInputOrder) {
    auto out = split(json::parse(R"([
        {"type":"spec","ts":300,"energy":10},
        {"type":"spec","ts":100,"energy":20},
        {"type":"spec","ts":200,"energy":30},
        {"type":"spec","ts":100,"energy":40},
        {"type":"spec","energy":50},
        {"type":"spec","ts":50.5,"energy":60},
        {"type":"tick","ts":9},
        {"type":"tick","ts":3}
    ])"));
    // The row without a ts comes first, and the two at 100 keep their input order, 2 before 4.
    // Energy is divided by ten, so 10 becomes 1.
    EXPECT_EQ(out.states["spec"].dump(), "[[null,5],[50.5,6],[100,2],[100,4],[200,3],[300,1]]");
    EXPECT_EQ(json(out.ticks).dump(), "[[9,null,null,null,null,null],[3,null,null,null,null,null]]");
}

}  // namespace
}  // namespace tickreel::replaydata
