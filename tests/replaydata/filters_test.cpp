/*
 * Checks the filters that decide which values may enter a clip's document. Each takes a JSON value
 * and gives back the form to keep, or nothing when it is refused; the tests turn both into text so
 * one table can hold them. The later tests use a read context, which carries the clip's time
 * window, the short ids given so far and the count of skipped sections from one call to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "replaydata/filters.h"

namespace tickreel::replaydata {
namespace {

// A kept value as its compact JSON text, or "refused".
std::string shown(const Kept& kept) { return kept ? json::dump(*kept) : "refused"; }

// Here n counts pieces, not bytes: 100 of a two-byte letter make 200 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(KeepText, CountsUtf16UnitsAndRefusesPathsAndVariables) {
    // Length is counted in UTF-16 units: 50 emoji of two units fill a limit of 100, and 51 are
    // refused. A drive is a single letter before :/, so ABC:/x passes. A percent pair needs a name
    // between its signs, and a dollar sign a letter, underscore or brace after it. A tilde path is
    // refused at the start of the text, but not in "a ~/b". Control and text-direction characters
    // are replaced, not refused.
    struct Case {
        std::string text;
        std::size_t most;
        bool allow_empty;
        std::string kept;
    } cases[] = {
        {repeat("\xC3\xA9", 100), 100, false, "\"" + repeat("\xC3\xA9", 100) + "\""},
        {repeat("\xF0\x9F\x98\x80", 50), 100, false, "\"" + repeat("\xF0\x9F\x98\x80", 50) + "\""},
        {repeat("\xF0\x9F\x98\x80", 51), 100, false, "refused"},
        {"", 100, false, "refused"},
        {"", 100, true, "\"\""},
        {"see https://x.y", 100, false, "refused"},
        {"a\\b", 100, false, "refused"},
        {"C:/Users/me", 100, false, "refused"},
        {"(D:/games)", 100, false, "refused"},
        {"at x:/y", 100, false, "refused"},
        {"ABC:/x", 100, false, "\"ABC:/x\""},
        {"ends with a:", 100, false, "\"ends with a:\""},
        {"%USERPROFILE%", 100, false, "refused"},
        {"in %APP_DATA% here", 100, false, "refused"},
        {"100% sure", 100, false, "\"100% sure\""},
        {"%%", 100, false, "\"%%\""},
        {"%1%", 100, false, "\"%1%\""},
        {"% a%", 100, false, "\"% a%\""},
        {"/home/me/clips", 100, false, "refused"},
        {"saved in /root/x", 100, false, "refused"},
        {"/run/media/me/usb", 100, false, "refused"},
        {"~/Videos", 100, false, "refused"},
        {"$HOME/x", 100, false, "refused"},
        {"${USER}", 100, false, "refused"},
        {"$_x", 100, false, "refused"},
        {"costs $5", 100, false, "\"costs $5\""},
        {"a ~/b", 100, false, "\"a ~/b\""},
        {"tab\there", 100, false, "\"tab\xEF\xBF\xBDhere\""},
        {"x\xE2\x80\xAEy", 3, false, "\"x\xEF\xBF\xBDy\""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(keep_text(Value(c.text), c.most, c.allow_empty)), c.kept) << c.text;
    // A number isn't turned into text.
    EXPECT_EQ(shown(keep_text(Value(5), 100, true)), "refused");
}

TEST(KeepIntInRange, TakesWholeNumbersOnly) {
    // Both ends of the range belong to it. A float passes if it has no fraction and is written as
    // an integer; digits in a string don't pass.
    struct Case {
        Value value;
        std::string kept;
    } cases[] = {
        {999999, "999999"}, {1000000, "refused"}, {-1, "refused"},      {12.0, "12"},
        {12.5, "refused"},  {"12", "refused"},    {nullptr, "refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(keep_int_in_range(c.value, 0, 999999)), c.kept) << c.value;
    // A float is taken up to 2^53 - 1, past which doubles can't hold every whole number, so 1e16
    // is refused even with the widest range. Real integers are exact and may go down to INT64_MIN.
    EXPECT_EQ(shown(keep_int_in_range(Value(1e16), INT64_MIN, INT64_MAX)), "refused");
    EXPECT_EQ(shown(keep_int_in_range(Value(9007199254740991.0), 0, INT64_MAX)), "9007199254740991");
    // 2^63 is one more than INT64_MAX; cast to a signed type unchecked, it would turn negative.
    EXPECT_EQ(shown(keep_int_in_range(Value(std::uint64_t{1} << 63), 0, INT64_MAX)), "refused");
    EXPECT_EQ(shown(keep_int_in_range(Value(INT64_MIN), INT64_MIN, 0)), "-9223372036854775808");
}

TEST(KeepNumberInRange, KeepsTheNumberAsItCame) {
    // Unlike the integer filter, this one leaves 100.0 with its decimal.
    struct Case {
        Value value;
        std::string kept;
    } cases[] = {{100, "100"}, {0.5, "0.5"}, {100.0, "100.0"}, {100.01, "refused"}, {"1", "refused"}};
    for (const auto& c : cases) EXPECT_EQ(shown(keep_number_in_range(c.value, 0, 100)), c.kept) << c.value;
}

TEST(WordAndNameFilters, AreExact) {
    const std::string_view words[] = {"melee"};
    EXPECT_EQ(shown(keep_word_in(Value("melee"), words)), "\"melee\"");
    EXPECT_EQ(shown(keep_word_in(Value("Melee"), words)), "refused");
    // Names are put in upper case rather than refused for lower case, but a space or a 41st
    // character refuses them.
    EXPECT_EQ(shown(keep_upper_name(Value("venom"))), "\"VENOM\"");
    EXPECT_EQ(shown(keep_upper_name(Value("poison 2"))), "refused");
    EXPECT_EQ(shown(keep_upper_name(Value(std::string(41, 'a')))), "refused");
    EXPECT_EQ(shown(keep_upper_name(Value(std::string(40, 'a')))), "\"" + std::string(40, 'A') + "\"");
    EXPECT_EQ(shown(zip_kept(Value(1), Value(2))), "[1,2]");
    // A pair is kept whole or not at all, so a refused half takes the other with it.
    EXPECT_EQ(shown(zip_kept(Value(1), std::nullopt)), "refused");
}

TEST(TextTests, AcceptTheirShapes) {
    // An NPC key is two runs of digits around one hyphen; six digits pass and seven don't. A raid
    // id is a small r with digits after it, where four pass and five don't.
    struct Case {
        bool (*test)(std::string_view);
        std::string text;
        bool passes;
    } cases[] = {
        {is_npc_key, "1234-5", true},     {is_npc_key, "123456-123456", true},
        {is_npc_key, "1234567-1", false}, {is_npc_key, "12-", false},
        {is_npc_key, "-12", false},       {is_npc_key, "1-2-3", false},
        {is_npc_key, "a1-2", false},      {is_icon_slug, "vorkath", true},
        {is_icon_slug, "Vorkath", false}, {is_icon_slug, std::string(41, 'a'), false},
        {is_boss_key, "cox-cm", false},   {is_boss_key, "zulrah", true},
        {is_raid_id, "r1", true},         {is_raid_id, "r1234", true},
        {is_raid_id, "r12345", false},    {is_raid_id, "r", false},
        {is_raid_id, "R1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.passes) << c.text;
}

TEST(RelativeTimes, KeepTheWindowAndRoundHalfAwayFromZero) {
    const std::int64_t s = 1'700'000'000'000;
    auto ctx = ReadContext::for_clip(s, 60);
    // The window ends 10 minutes after the clip: 60000 + 600000. It opens 3 hours before the
    // start, and both edges are kept.
    EXPECT_EQ(ctx.window_end_ms, 660'000);
    struct Case {
        double at;
        std::string kept;
    } cases[] = {
        {double(s - 10'800'000), "-10800000"}, {double(s + 660'000), "660000"}, {double(s - 10'800'001), "refused"},
        {double(s + 660'001), "refused"},      {double(s) + 1000.4, "1000"},    {double(s) + 1000.5, "1001"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(to_relative_ms(ctx, Value(c.at))), c.kept) << c.at;
    auto small = ReadContext::for_clip(1000, 60);
    // 500.5 - 1000 is -499.5, which rounds away from zero to -500; rounding halves upward would
    // give -499.
    EXPECT_EQ(shown(to_relative_ms(small, Value(500.5))), "-500");
    EXPECT_EQ(shown(to_relative_ms(small, Value("1000"))), "refused");
    const double day = 86'400'000;
    // The history filter reaches back years rather than hours: 7000 days are kept and 7321 are
    // refused.
    EXPECT_EQ(shown(to_relative_history_ms(small, Value(1000 - 7000 * day))), "-604800000000");
    EXPECT_EQ(shown(to_relative_history_ms(small, Value(1000 - 7321 * day))), "refused");
}

TEST(ShortIds, NumberKillsAndRaidsInOrderOfFirstSight) {
    ReadContext ctx;
    std::string kills;
    // The second x gets k1 again, so events of one kill still match after their ids are shortened.
    for (const char* id : {"x", "y", "x"}) kills += shown(shorten_kill_id(ctx, Value(id))) + " ";
    EXPECT_EQ(kills, "\"k1\" \"k2\" \"k1\" ");
    EXPECT_EQ(ctx.kill_ids.size(), 2u);
    EXPECT_EQ(shown(shorten_kill_id(ctx, Value(""))), "refused");

    // Raids are numbered in list order, and a repeated id keeps its number. The numeric id and the
    // bare 7 are passed over, while an empty id takes a number here, though the kill filter
    // refuses one.
    Value panel = {{"raids", {{{"id", "b"}}, {{"id", "a"}}, {{"id", "b"}}, {{"id", ""}}, {{"id", 5}}, 7}}};
    number_raids(ctx, &panel);
    EXPECT_EQ(ctx.raid_ids.at("b"), "r1");
    EXPECT_EQ(ctx.raid_ids.at("a"), "r2");
    EXPECT_EQ(ctx.raid_ids.at(""), "r3");
    EXPECT_EQ(ctx.raid_ids.size(), 3u);
}

TEST(ReadOrSkip, CountsARefusedSectionOnce) {
    ReadContext ctx;
    SectionReader refuse = [](ReadContext&, const Value&) -> ReadResult { return Kept(); };
    SectionReader keep = [](ReadContext&, const Value& v) -> ReadResult { return Kept(v); };
    Value null_section;
    // A section that is absent or null gives null without a count, even with a reader that refuses
    // everything. The count rises when there was something to read and the reader refused it.
    EXPECT_EQ(*read_or_skip(ctx, nullptr, refuse), Value());
    EXPECT_EQ(*read_or_skip(ctx, &null_section, refuse), Value());
    EXPECT_EQ(ctx.skipped, 0u);
    Value panel = {{"a", 1}};
    EXPECT_EQ(*read_or_skip(ctx, &panel, refuse), Value());
    EXPECT_EQ(ctx.skipped, 1u);
    EXPECT_EQ(*read_or_skip(ctx, &panel, keep), panel);
}

}  // namespace
}  // namespace tickreel::replaydata
