// Base64 both ways: every length of tail round-trips, and a text that isn't padded base64 reads as nothing.
#include <gtest/gtest.h>

#include "base/base64.h"

namespace tickreel {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    const std::string bytes("\x00\xff\x10hello\x80", 9);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto text = to_base64(bytes.substr(0, n));
        EXPECT_EQ(from_base64(text), bytes.substr(0, n)) << text;
    }
    EXPECT_EQ(to_base64("f"), "Zg==");
    EXPECT_EQ(from_base64("Zm9v"), "foo");
}

TEST(Base64, RefusesWhatIsntPaddedBase64) {
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", "Zm-v", "Z===", "Zg==Zg==", "Zh==", "Zm9=", "====", "Zm 9v"}) {
        EXPECT_EQ(from_base64(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tickreel
