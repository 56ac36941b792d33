#include <gtest/gtest.h>

#include "update/version.h"

namespace tickreel::update {
namespace {

TEST(Version, SameVersionComparesSemanticVersionsElseTexts) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"1.8.0", "1.8.0", true},      {"1.8.0", "1.8.0+build5", true}, {"1.8.0", "1.8.1", false},
        {"1.8.0-rc1", "1.8.0", false}, {"v1.8.0", "v1.8.0", true},      {"v1.8.0", "1.8.0", false},
        {"01.8.0", "1.8.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_version(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tickreel::update
