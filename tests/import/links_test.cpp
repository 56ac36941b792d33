/*
 * Checks the three ways a share link is recognised and how one is written to the log. A program
 * argument only has to begin with the scheme, while a deep link must also carry a whole share id,
 * so "tickreel:hello" passes the first check and fails the second. A pasted link may be the deep
 * link or the site's own address. Both parsers return the bare id, so later code never handles the
 * link's text.
 */
#include <gtest/gtest.h>

#include "import/links.h"

namespace tickreel::import {
namespace {

// A whole id: 22 characters, with letters of both cases, digits, '-' and '_' among them.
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
    // The scheme may be in either case but "/c/" may not, and nothing may follow the id, not even
    // a slash.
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
    // U+0085 is a control character stored in two bytes. It becomes one '?', while the two-byte é
    // stays, so the replacement works on characters and not on bytes.
    EXPECT_EQ(clean_link_for_log("é\xC2\x85"), "é?");
}

TEST(Links, APastedLinkIsTheSiteFormOrTheSchemeFormWithBlanksAround) {
    const std::string id = kId;
    const std::string origin = "https://site.example";
    // Blanks are trimmed at both ends, the no-break space included, but not inside: 64 spaces
    // followed by an x still make the link wrong. Unlike the scheme, the origin must match in
    // case.
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {origin + "/c/" + id, true},
        {"  " + origin + "/c/" + id + "\n", true},
        {"\u00a0" + origin + "/c/" + id, true},
        {"tickreel://c/" + id, true},
        {origin + "/c/" + id + "/", false},
        {origin + "/c/" + id + "?x=1", false},
        {origin + "/C/" + id, false},
        {"HTTPS://site.example/c/" + id, false},
        {"https://other.example/c/" + id, false},
        {origin + "/c/../x", false},
        {origin + "/c/" + id.substr(1), false},
        {origin + "/c/" + id + "x", false},
        {origin + "/c/abcdefghijKLMNOPQR01+_", false},
        {"   ", false},
        {origin + "/c/" + id + std::string(64, ' ') + "x", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_pasted_link(c.text, origin);
        EXPECT_EQ(parsed.has_value(), c.taken) << c.text;
        if (parsed) EXPECT_EQ(*parsed, id);
    }
}

TEST(Links, ADeepLinkOfMoreThan64BytesIsRefusedBeforeItsSchemeIsLookedAt) {
    const std::string link = std::string("tickreel://c/") + kId;
    EXPECT_TRUE(parse_deep_link(link));
    // The link is 13 + 22 = 35 bytes, so 30 more make 65, one past the limit. The next two links
    // stay under 64 bytes and are refused for the text after the id.
    EXPECT_FALSE(parse_deep_link(link + std::string(65 - link.size(), 'x')));
    EXPECT_FALSE(parse_deep_link(link + "%20--headless"));
    EXPECT_FALSE(parse_deep_link(link + "?x=1"));
}

}  // namespace
}  // namespace tickreel::import
