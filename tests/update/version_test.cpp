/*
 * Pins the two version comparisons: is_newer, which orders versions and has a third answer for
 * texts it can't read, and same_version, which also works on such texts. Both run over tables of
 * pairs with no other setup.
 */
#include <gtest/gtest.h>

#include "update/version.h"

namespace tickreel::update {
namespace {

TEST(Version, IsNewerFollowsSemanticVersionPrecedenceWithBuildMetadata) {
    // Numbers compare as numbers, so 1.10.0 is over 1.9.9 and beta.11 over beta.2, and a word
    // outranks a number: beta over 2. Build metadata counts here, though Semantic Versioning
    // ignores it: +b is over +a, and +a over none. A "v", a space, a missing part or a leading
    // zero gives NotComparable, not No.
    const struct {
        const char* a;
        const char* b;
        Newer newer;
    } cases[] = {
        {"1.7.2", "1.7.1", Newer::Yes},
        {"1.7.1", "1.7.1", Newer::No},
        {"1.8.0-beta.1", "1.8.0", Newer::No},
        {"1.8.0", "1.8.0-beta.1", Newer::Yes},
        {"1.7.1+b", "1.7.1+a", Newer::Yes},
        {"1.7.1+a", "1.7.1", Newer::Yes},
        {"1.10.0", "1.9.9", Newer::Yes},
        {"1.8.0-beta.11", "1.8.0-beta.2", Newer::Yes},
        {"1.8.0-beta", "1.8.0-2", Newer::Yes},
        {"1.8.0-beta.1", "1.8.0-beta", Newer::Yes},
        {"1.6.0", "1.7.1", Newer::No},
        {"v1.7.2", "1.7.1", Newer::NotComparable},
        {"", "1.7.1", Newer::NotComparable},
        {" 1.7.2", "1.7.1", Newer::NotComparable},
        {"1.7", "1.7.1", Newer::NotComparable},
        {"1.07.2", "1.7.1", Newer::NotComparable},
        {"1.8.0-01", "1.7.1", Newer::NotComparable},
        {"1.8.0-", "1.7.1", Newer::NotComparable},
        {"1.8.0+", "1.7.1", Newer::NotComparable},
        {"banana", "1.7.1", Newer::NotComparable},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " against " << c.b;
}

TEST(Version, SameVersionComparesAllFivePartsElseTheTexts) {
    // "1.7" isn't a full version, so it equals only the same text and not "1.7.0". Likewise
    // "01.8.0" differs from "1.8.0", though the numbers are equal.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"1.7.1", "1.7.1", true},         {"1.7.1", "1.7.1+build", false}, {"1.7", "1.7", true},
        {"1.7", "1.7.0", false},          {"1.8.0", "1.8.1", false},       {"1.8.0-rc1", "1.8.0", false},
        {"1.8.0+b.1", "1.8.0+b.1", true}, {"v1.8.0", "v1.8.0", true},      {"v1.8.0", "1.8.0", false},
        {"01.8.0", "1.8.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tickreel::update
