/*
 * Checks the text helpers on raw UTF-8 bytes: trimming, splitting, lowering, counting and repair.
 * Some literals are split in two after a byte escape because a following letter such as A or b
 * would be read as another hex digit of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace tickreel {
namespace {

TEST(TrimDoubleQuotes, RemovesEveryQuoteAtEitherEndOnly) {
    // Trimming stops at the first character that is no quote, so the spaces around "a" protect its
    // quotes.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {R"("/mnt/games/Tickreel")", "/mnt/games/Tickreel"},
        {R"("""a""")", "a"},
        {R"("""")", ""},
        {R"( "a" )", R"( "a" )"},
        {R"(a"b)", R"(a"b)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_double_quotes(c.in), c.out) << c.in;
}

TEST(SplitTrim, KeepsEmptyPiecesAndTrimsWhiteSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::split_trim(" a , b,c ", ','), (V{"a", "b", "c"}));
    EXPECT_EQ(text::split_trim("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(text::split_trim("a,", ','), (V{"a", ""}));
    EXPECT_EQ(text::split_trim("", ','), (V{""}));
    EXPECT_EQ(text::split_trim("\t solo \n", ','), (V{"solo"}));
    // White space goes beyond ASCII here: the no-break space (C2 A0) and the ideographic space (E3
    // 80 80) are trimmed.
    EXPECT_EQ(text::split_trim("\xC2\xA0x\xE3\x80\x80,\xC3\xA9", ','), (V{"x", "\xC3\xA9"}));
}

TEST(LowerForAsciiMatch, LowersAsciiAndTheTwoLettersThatLowerToAscii) {
    // İ (C4 B0) becomes i and a combining dot (CC 87), and the Kelvin sign (E2 84 AA) becomes k,
    // while É has no ASCII lower form and stays.
    EXPECT_EQ(text::lower_for_ascii_match("Vorkath \xC4\xB0\xE2\x84\xAA \xC3\x89"), "vorkath i\xCC\x87k \xC3\x89");
    EXPECT_TRUE(text::iequals_ascii("Multipart/Form-Data", "multipart/form-data"));
    EXPECT_FALSE(text::iequals_ascii("form-data", "form-dat"));
    EXPECT_EQ(text::ascii_lower("\xC3\x89"
                                "Ab"),
              "\xC3\x89"
              "ab");
}

TEST(Scalars, CountsAndControlCharactersOverUtf8) {
    // The stray byte FF counts as one, beside a, é and €.
    EXPECT_EQ(text::count_scalars("a\xC3\xA9\xE2\x82\xAC\xFF"), 4u);
    // C2 85 is U+0085, a control character outside ASCII.
    EXPECT_TRUE(text::has_control_char("a\xC2\x85"));
    EXPECT_TRUE(text::has_control_char("a\tb"));
    EXPECT_FALSE(
        text::has_control_char("a \xC2\xA0"
                               "b"));
    EXPECT_EQ(text::lossy_utf8("a\xFF"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids.
    EXPECT_FALSE(text::valid_utf8("\xED\xA0\x80"));
}

}  // namespace
}  // namespace tickreel
