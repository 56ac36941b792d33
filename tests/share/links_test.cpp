// shares.json: expiry, adding, listing and removing links, and an unreadable file set aside.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "share/links.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

namespace fs = std::filesystem;

// Milliseconds since the Unix epoch, in late May 2026. It lies after the 2020 expiry used below
// and before the 2099 default, so which links have expired doesn't depend on the real clock.
constexpr std::int64_t kNow = 1'780'000'000'000;

Link link_of(std::string id, std::string expires = "2099-01-01T00:00:00Z", std::int64_t created = kNow) {
    return {id,
            "https://site/c/" + id,
            "https://site/c/" + id + ".mp4",
            std::move(expires),
            "token-" + id,
            id + ".mp4",
            created,
            false};
}

std::vector<std::string> ids(const std::vector<Link>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(l.id);
    return out;
}

TEST(ShareLinks, ExpiryReadsRfc3339WithItsOffsetElseThirtyDaysFromCreation) {
    // 02:00 at an offset of +02:00 is midnight UTC on 1 January 2026, or 1'767'225'600 seconds.
    // Ignoring the offset would give a value two hours later.
    EXPECT_EQ(get_link_expiry_ms(link_of("a", "2026-01-01T02:00:00+02:00")), 1'767'225'600'000);
    // "soon" is no timestamp, so the expiry falls back to the creation time plus 30 days: 30 *
    // 86'400'000 = 2'592'000'000 ms.
    EXPECT_EQ(get_link_expiry_ms(link_of("a", "soon", 1000)), 1000 + 2'592'000'000);
}

TEST(ShareLinks, AnAddDropsExpiredLinksAndAnOldCopyOfItsIdAndGoesLast) {
    testing::TempDir dir;
    LinksFile file(dir.path());
    ASSERT_TRUE(file.add_link(link_of("a"), kNow));
    // Added with a clock of 0, at which 2020 is still ahead, so the link is stored; the next add,
    // at kNow, drops it.
    ASSERT_TRUE(file.add_link(link_of("old", "2020-01-01T00:00:00Z"), 0));
    ASSERT_TRUE(file.add_link(link_of("b"), kNow));
    // Adding "a" again replaces the entry at the front and puts it at the end, hence the order b,
    // a.
    ASSERT_TRUE(file.add_link(link_of("a"), kNow));
    EXPECT_EQ(ids(read_links(file.path()).links), (std::vector<std::string>{"b", "a"}));
    struct stat st {};
    ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
    // Only the owner may read or write the file, which holds the delete token of each link.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ShareLinks, AListDropsLinksThatExpireNow) {
    testing::TempDir dir;
    LinksFile file(dir.path());
    ASSERT_TRUE(file.add_link(link_of("a"), 0));
    // The unreadable expiry counts 30 days from creation, so this link expires at exactly kNow. An
    // expiry equal to the current time already counts as expired.
    ASSERT_TRUE(file.add_link(link_of("ends-now", "soon", kNow - 2'592'000'000), 0));
    EXPECT_EQ(ids(file.list_links(kNow)), (std::vector<std::string>{"a"}));
    // Listing also writes the shortened list back to the file.
    EXPECT_EQ(ids(read_links(file.path()).links), (std::vector<std::string>{"a"}));
}

TEST(ShareLinks, TheFileIsPrettyPrintedAndLeavesReplayOutWhenFalse) {
    auto shared = link_of("a");
    auto with_replay = link_of("b");
    with_replay.replay = true;
    EXPECT_EQ(links_text({}), "[]");
    const auto text = links_text({shared, with_replay});
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"url\": \"https://site/c/a\",\n")) << text;
    EXPECT_EQ(text.find("\"replay\": false"), std::string::npos);
    EXPECT_NE(text.find("\"replay\": true"), std::string::npos);
    testing::TempDir dir;
    testing::write_file(dir / "shares.json", text);
    const auto read = read_links(dir / "shares.json");
    ASSERT_EQ(read.links.size(), 2u);
    // A missing "replay" reads as false, so leaving it out loses nothing.
    EXPECT_FALSE(read.links[0].replay);
    EXPECT_TRUE(read.links[1].replay);
}

TEST(ShareLinks, AnUnreadableFileIsSetAsideBeforeTheNextAdd) {
    testing::TempDir dir;
    // Valid JSON, but the entry gives no creation time; unreadable covers more than broken syntax.
    const std::string unreadable =
        R"([{"id":"x","url":"u","videoUrl":"v","expires":"e","deleteToken":"t","file":"f"}])";
    testing::write_file(dir / "shares.json", unreadable);
    LinksFile file(dir.path());
    EXPECT_TRUE(read_links(file.path()).unreadable);
    EXPECT_TRUE(file.list_links(kNow).empty());
    ASSERT_TRUE(file.add_link(link_of("a"), kNow));
    // The old bytes survive both the listing and the add, so its delete token can still be
    // recovered by hand.
    EXPECT_EQ(testing::read_text(dir / "shares.unreadable.json"), unreadable);
    EXPECT_EQ(ids(read_links(file.path()).links), (std::vector<std::string>{"a"}));
}

TEST(ShareLinks, RemovingAnIdThatIsNotThereWritesNothing) {
    testing::TempDir dir;
    LinksFile file(dir.path());
    ASSERT_TRUE(file.add_link(link_of("a"), kNow));
    const auto before = fs::last_write_time(file.path());
    fs::remove(file.path());
    testing::write_file(file.path(), links_text({link_of("a")}));
    // With the earlier time put back, a rewrite shows up even if it produces the same text,
    // because writing would stamp the current time.
    fs::last_write_time(file.path(), before);
    file.remove_link("nope");
    EXPECT_EQ(fs::last_write_time(file.path()), before);
    file.remove_link("a");
    EXPECT_TRUE(read_links(file.path()).links.empty());
}

}  // namespace
}  // namespace tickreel::share
