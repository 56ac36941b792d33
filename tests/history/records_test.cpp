/*
 * Checks the JSON forms of kills and deaths: the line written to the history, the value form for
 * use inside other JSON, and the readers that turn both back into records. Lines have a fixed key
 * order and write absent fields as null, so whole texts can be compared. The readers need a few
 * fields, fill in defaults for the rest and name the problem when a value has the wrong type.
 */
#include <gtest/gtest.h>

#include "history/records.h"
#include "json/writer.h"

namespace tickreel::history {
namespace {

// Sets each field that the line prints except `raid`, which keeps its default of false. The
// numbers agree with each other: the time minus the start is 83'000 ms, the 83.0 seconds given.
Kill full_kill() {
    Kill k;
    k.id = "vorkath@1714566896000";
    k.ts = 1714566896000;
    k.boss_key = "vorkath";
    k.boss = "Vorkath";
    k.icon = "vorkath";
    k.secs = 83.0;
    k.source = "game";
    k.start = 1714566813000;
    k.kc = 512;
    k.pb = true;
    k.game_pb = 80.4;
    k.deaths = 1;
    k.splits = json::Value{{"rooms", json::Value::array()}};
    k.kept_id = "20240501-123456-ab12";
    k.from = "live";
    return k;
}

TEST(KillRecords, KillAndDeathLinesKeepTheirKeyOrder) {
    EXPECT_EQ(to_json_line(full_kill()),
              R"({"v":1,"type":"kill","id":"vorkath@1714566896000","ts":1714566896000,"bossKey":"vorkath",)"
              R"("boss":"Vorkath","icon":"vorkath","raid":false,"secs":83.0,"source":"game","start":1714566813000,)"
              R"("kc":512,"pb":true,"gamePb":80.4,"deaths":1,"splits":{"rooms":[]},"keptId":"20240501-123456-ab12",)"
              R"("from":"live"})");
    Kill bare;
    bare.id = "a@1";
    bare.ts = 1;
    bare.boss_key = "a";
    bare.boss = "A";
    // JSON has no infinity, so this must come out as null, just like a time that was not given.
    bare.secs = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_json_line(bare),
              R"({"v":1,"type":"kill","id":"a@1","ts":1,"bossKey":"a","boss":"A","icon":null,"raid":false,)"
              R"("secs":null,"source":null,"start":null,"kc":null,"pb":false,"gamePb":null,"deaths":0,"splits":null,)"
              R"("keptId":null,"from":""})");
    Death d;
    d.id = "death@5";
    d.ts = 5;
    d.boss = "Zulrah";
    d.from = "buffer";
    EXPECT_EQ(to_json_line(d), R"({"v":1,"type":"death","id":"death@5","ts":5,"bossKey":null,"boss":"Zulrah",)"
                               R"("icon":null,"keptId":null,"from":"buffer"})");
}

// The value form sorts its keys, so "boss" comes before "bossKey", unlike in the line. Comparing
// the two lines after the round trip covers the printed fields at once, including the cleared
// `secs`.
TEST(KillRecords, TheValueFormPrintsInByteOrderAndReadsBack) {
    Kill k = full_kill();
    k.secs.reset();
    const auto value = to_value(k);
    EXPECT_TRUE(json::dump(value).starts_with(R"({"boss":"Vorkath","bossKey":"vorkath","deaths":1,"from":"live",)"));
    EXPECT_TRUE(value["secs"].is_null());
    auto back = kill_of_value(value);
    ASSERT_TRUE(back);
    EXPECT_EQ(to_json_line(*back), to_json_line(k));
}

struct ReadCase {
    std::string line;
    std::string failure;  // empty: reads
};

TEST(KillRecords, TheKillReaderTable) {
    const std::string head = R"({"v":1,"type":"kill","id":"a","ts":1,"bossKey":"vorkath")";
    // Null is accepted for an optional field such as `secs` but refused for `raid`, which may be
    // left out yet not be null. A time of 1.7e12 is refused although it is a whole number, because
    // it is written as a floating point one. Unknown keys such as `note` are skipped with whatever
    // they contain.
    const std::vector<ReadCase> cases = {
        {head + R"(,"boss":"Vorkath"})", ""},
        {head + "}", "missing field `boss`"},
        {head + R"(,"boss":"V","secs":75})", ""},
        {head + R"(,"boss":"V","secs":null})", ""},
        {R"({"id":"a","ts":1.7e12,"bossKey":"v","boss":"V"})", "invalid type: floating point"},
        {head + R"(,"boss":"V","raid":null})", "invalid type: null, expected a boolean"},
        {head + R"(,"boss":"V","deaths":-1})", "invalid value: integer `-1`"},
        {head + R"(,"boss":"V","note":{"x":[1]}})", ""},
    };
    for (const auto& c : cases) {
        auto kill = read_kill(c.line);
        if (c.failure.empty()) {
            // The message is built just when the check fails, so error() isn't called on a kill
            // that was read.
            EXPECT_TRUE(kill) << c.line << ": " << error_text(kill.error());
        } else {
            ASSERT_FALSE(kill) << c.line;
            EXPECT_NE(kill.error().message.find(c.failure), std::string::npos) << kill.error().message;
        }
    }
    auto plain = read_kill(head + R"(,"boss":"Vorkath"})");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->raid);
    EXPECT_FALSE(plain->pb);
    EXPECT_EQ(plain->deaths, 0u);
    EXPECT_EQ(plain->from, "");
    EXPECT_FALSE(plain->icon || plain->secs || plain->source || plain->start || plain->kc || plain->game_pb ||
                 plain->splits || plain->kept_id);
    // A whole number is accepted where a fraction is expected: 75 reads as 75.0.
    EXPECT_EQ(read_kill(head + R"(,"boss":"V","secs":75})")->secs, 75.0);
}

TEST(KillRecords, ADeathReadsFromItsIdAndTimeAlone) {
    auto death = read_death(R"({"id":"death@9","ts":9})");
    ASSERT_TRUE(death);
    EXPECT_FALSE(death->boss_key || death->boss || death->icon || death->kept_id);
    EXPECT_EQ(death->from, "");
    // The time has no default, so a death without one is refused.
    EXPECT_FALSE(read_death(R"({"id":"death@9"})"));
}

}  // namespace
}  // namespace tickreel::history
