// A saved replay's events as the fight analyses read them: meta.json's "events" alone, and what is refused.
#include "kept/kept_meta_events.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::kept {
namespace {

// Each row is written to disk as a real meta.json, since the reader takes a directory and finds
// the file itself. A document without "events" reads as an empty list, while null, an object or a
// second "events" is refused.
TEST(MetaEvents, ReadsTheEventsAloneAndRefusesWhatIsntOneDocumentWithAListOfThem) {
    const struct {
        const char* what;
        std::string text;  // meta.json's text
        // A count of 0 is a successful read, so refusal needs a value of its own.
        int events;        // how many are read; -1: refused
    } cases[] = {
        {"the events, other members passed over", R"({"title": {"x": [1, {"y": null}]}, "events": [{"a": 1}, 2]})", 2},
        {"white space after the document", "{\"events\": [{}]}\n \t\n", 1},
        {"no events member", R"({"title": "x"})", 0},
        {"events null", R"({"events": null})", -1},
        {"events an object", R"({"events": {"a": 1}})", -1},
        {"events twice", R"({"events": [], "events": []})", -1},
        {"text after the document", R"({"events": []} x)", -1},
        {"a second document", R"({"events": []}{})", -1},
        {"not an object", R"([{"events": []}])", -1},
        {"not JSON", R"({"events": [)", -1},
        {"an empty file", "", -1},
        {"not UTF-8", "{\"events\": [\"\xff\"]}", -1},
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps one row's file from being read by the next.
        testing::TempDir dir;
        testing::write_text(dir / "meta.json", c.text);
        const auto read = MetaEvents::deserialize(dir.path());
        if (c.events < 0) {
            EXPECT_FALSE(read) << c.what;
            // A refused result holds no list, so the size check below must not be reached.
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << error_text(read.error());
        EXPECT_EQ(read->size(), static_cast<std::size_t>(c.events)) << c.what;
    }
    // A missing file is refused too, not taken for a replay with no events.
    testing::TempDir empty;
    EXPECT_FALSE(MetaEvents::deserialize(empty.path())) << "no meta.json";
}

}  // namespace
}  // namespace tickreel::kept
