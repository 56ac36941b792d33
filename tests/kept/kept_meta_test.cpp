// meta.json's text as written and its readers' refusals.
#include <gtest/gtest.h>

#include <string>

#include "kept/kept_meta.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

using nlohmann::json;

// A record with nearly every optional value filled in. `starred` stays false, and the segment's
// nullopt leaves no member in the text: "bytes" follows "dur" directly.
Meta golden_meta() {
    Meta meta;
    KeptSummary& s = meta.summary;
    s.id = "1700000000000";
    s.kind = KeptKind::boss;
    s.title = "Zulrah";
    s.detail = "KC 1,234 \xC2\xB7 1:05.3";
    s.icon = "zulrah";
    s.created_ms = 1700000000000;
    s.start_ms = 1699999900000;
    s.end_ms = 1699999912000;
    s.focus_ms = 1699999902000;
    s.duration_secs = 12.0;
    s.size_bytes = 3456789;
    s.boss_key = "zulrah";
    s.kc = 1234;
    s.fight_secs = 65.3;
    // Given as hits then dps, but written as dps then hits, because a nlohmann json object keeps
    // its keys sorted.
    s.stats = json{{"hits", 3}, {"dps", 1.5}};
    s.replay_kind = "boss";
    s.imported = true;
    s.share_id = "abc";
    s.share_url = "https://example.test/s/abc";
    meta.segments.push_back({"17", "17_seg_000001.ts", 1699999900000, 2.0, std::nullopt, 1000});
    meta.events.push_back(json{{"type", "boss_kc"}, {"ts", 1699999902000}, {"boss", "Zulrah"}});
    meta.audio = std::vector<std::string>{"game"};
    return meta;
}

// The record's own members have a fixed order, id first, while "stats" and the events are json
// objects and come out in key order. Reading the same text back must give an equal record, so a
// member that is written but not read fails here.
TEST(KeptMeta, TheGoldenRecordIsWrittenByteForByte) {
    const std::string expected =
        R"({"id":"1700000000000","kind":"boss","title":"Zulrah","detail":"KC 1,234 · 1:05.3","icon":"zulrah",)"
        R"("createdMs":1700000000000,"startMs":1699999900000,"endMs":1699999912000,"focusMs":1699999902000,)"
        R"("durationSecs":12.0,"sizeBytes":3456789,"starred":false,"bossKey":"zulrah","kc":1234,"fightSecs":65.3,)"
        R"("stats":{"dps":1.5,"hits":3},"replayKind":"boss","imported":true,"shareId":"abc",)"
        R"("shareUrl":"https://example.test/s/abc",)"
        R"("segments":[{"run":"17","file":"17_seg_000001.ts","pdt":1699999900000,"dur":2.0,"bytes":1000}],)"
        R"("events":[{"boss":"Zulrah","ts":1699999902000,"type":"boss_kc"}],"audio":["game"]})";
    EXPECT_EQ(meta_json(golden_meta()), expected);
    auto back = deserialize_meta(expected);
    ASSERT_TRUE(back.has_value()) << error_text(back.error());
    EXPECT_EQ(*back, golden_meta());
}

// icon, bossKey, kc and fightSecs are written as null, whereas stats, replayKind, imported,
// shareId, shareUrl and audio are left out. The two lists are written even when empty, because the
// whole-record reader refuses a text without "events".
TEST(KeptMeta, AbsentValuesAreNullOrLeftOut) {
    Meta meta;
    meta.summary.id = "5";
    meta.summary.kind = KeptKind::manual;
    EXPECT_EQ(meta_json(meta),
              R"({"id":"5","kind":"manual","title":"","detail":"","icon":null,"createdMs":0,"startMs":0,"endMs":0,)"
              R"("focusMs":0,"durationSecs":0.0,"sizeBytes":0,"starred":false,"bossKey":null,"kc":null,)"
              R"("fightSecs":null,"segments":[],"events":[]})");
    EXPECT_EQ(summary_json(meta.summary).find("segments"), std::string::npos);
    // to_value builds a json object, so its keys are sorted and bossKey comes first, unlike the
    // text of meta_json, which starts with id.
    EXPECT_EQ(to_value(golden_meta().summary).dump().substr(0, 30), R"({"bossKey":"zulrah","createdMs)");
}

// The file must hold the text of meta_json and nothing more, not even a line end.
TEST(KeptMeta, WriteFileReplacesMetaJsonWhole) {
    testing::TempDir dir;
    ASSERT_TRUE(write_meta_file(dir.path(), golden_meta()).has_value());
    EXPECT_EQ(testing::read_text(dir / "meta.json"), meta_json(golden_meta()));
}

// Gives the summary's required members plus `tail`, which must be empty or start with a comma. The
// fixed part is 128 characters long and the columns expected below count from it, so changing its
// length shifts them.
std::string with(const std::string& tail) {
    return R"({"id":"1","kind":"manual","title":"t","detail":"","createdMs":1,"startMs":1,"endMs":2,"focusMs":1,)"
           R"("durationSecs":1,"sizeBytes":5)" +
           tail + "}";
}

// A column is that of the last character read when the fault is noticed. In the first row the
// tail's comma is column 129 and the second "kind" fills 130 to 135, hence 135. A missing field is
// noticed at the closing brace: 128 characters, 14 of tail, then column 143.
TEST(KeptMeta, TheReadersRefusalsNameWhatAndWhere) {
    struct Case {
        std::string text;
        bool whole;  // the whole-record reader, else the library's summary reader
        std::string error;
    } cases[] = {
        {with(R"(,"kind":"x")"), false, "duplicate field `kind` at line 1 column 135"},
        {R"({"kind":"clip"})", false,
         "unknown variant `clip`, expected one of `boss`, `death`, `manual`, `bookmark`, `imported` at line 1 "
         "column 14"},
        {R"({"createdMs":1.5e12})", false,
         "invalid type: floating point `1500000000000.0`, expected i64 at line 1 column 19"},
        {with(R"(,"starred":null)"), false, "invalid type: null, expected a boolean at line 1 column 143"},
        {with(R"(,"segments":[])"), true, "missing field `events` at line 1 column 143"},
        {R"({"id":"1","kind":"manual"})", false, "missing field `title` at line 1 column 26"},
    };
    for (const auto& c : cases) {
        // error() is taken without a check, so each row must be a text its reader refuses.
        auto error = c.whole ? deserialize_meta(c.text).error() : read_summary(c.text).error();
        EXPECT_EQ(error_text(error), c.error) << c.text;
    }
    // The library's reader needs no "events"; the whole-record reader does.
    EXPECT_TRUE(read_summary(with("")).has_value());
    // A null "audio" is accepted, unlike the null "starred" refused above.
    EXPECT_TRUE(deserialize_meta(with(R"(,"segments":[],"events":[],"audio":null)")).has_value());
}

// The array's values stand in the order of the record's members. Eleven, up to the size, are
// enough and the rest take their defaults; with ten the size is missing and the read is refused,
// though the message speaks of all 20.
TEST(KeptMeta, TheSummaryReaderTakesTheArrayForm) {
    auto summary = read_summary(R"(["9","death","Death","Killed by Jad",null,5,1,9,5,8.5,77])");
    ASSERT_TRUE(summary.has_value()) << error_text(summary.error());
    EXPECT_EQ(summary->kind, KeptKind::death);
    EXPECT_EQ(summary->size_bytes, 77u);
    EXPECT_FALSE(summary->starred);
    auto short_one = read_summary(R"(["9","death","Death","",null,5,1,9,5,8.5])");
    EXPECT_EQ(error_text(short_one.error()),
              "invalid length 10, expected struct KeptSummary with 20 elements at line 1 column 41");
}

}  // namespace
}  // namespace tickreel::kept
