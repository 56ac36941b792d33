#include <gtest/gtest.h>

#include "import/links.h"
#include "support/test_support.h"

namespace tickreel::import {
namespace {

constexpr const char* kId = "abcdefghijKLMNOPQR01-_";

TEST(Links, ASchemeArgumentIsTheOnlyArgumentAndBeginsWithTheScheme) {
    const struct {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{"tickreel", "tickreel:hello"}, true},
        {{"tickreel", "  TickReel://c/x"}, true},
        {{"tickreel", "tickreel"}, false},
        {{"tickreel", "tickreel:x", "--minimized"}, false},
        {{"tickreel"}, false},
        {{"tickreel", "https://tickreel/c/x"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_scheme_argument(c.args), c.expected) << c.args.back();
}

TEST(Links, OnlyTheSchemeFormWithAWholeShareIdIsADeepLink) {
    const std::string id = kId;
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {"tickreel://c/" + id, true},
        {"TICKREEL://c/" + id, true},
        {"tickreel://C/" + id, false},
        {"tickreel://c/" + id + "/", false},
        {"tickreel://c/" + id.substr(1), false},
        {"tickreel:c/" + id, false},
        {"tickreel://c/abcdefghijKLMNOPQR01-!", false},
        {"tickreel:hello", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_deep_link(c.text);
        EXPECT_EQ(parsed.has_value(), c.taken) << c.text;
        if (parsed) EXPECT_EQ(*parsed, id);
    }
}

TEST(Links, ALinkIsQuotedInTheLogCutAndWithoutControlCharacters) {
    EXPECT_EQ(clean_link_for_log("tickreel:a\nb\x7f"), "tickreel:a?b?");
    EXPECT_EQ(clean_link_for_log(std::string(100, 'x')), std::string(80, 'x'));
    EXPECT_EQ(clean_link_for_log("é\xC2\x85"), "é?");
}

TEST(Links, ALinkThatIsntAShareLinkIsIgnoredAndAShareLinkCantOpenInThisBuild) {
    testing::process_log();
    EXPECT_FALSE(open_deep_link("tickreel:hello"));
    EXPECT_FALSE(testing::log_lines_containing("Ignored a link that isn't a share link (tickreel:hello)").empty());
    EXPECT_FALSE(open_deep_link(std::string("tickreel://c/") + kId));
    EXPECT_FALSE(
        testing::log_lines_containing("Didn't open the share link: Opening share links isn't available in this build")
            .empty());
}

}  // namespace
}  // namespace tickreel::import
