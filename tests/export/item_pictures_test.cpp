// Item pictures against the fake site: the cache, one download per item, the 404 mark, the pause after a
// failure and the checks on what comes back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "export/item_pictures.h"
#include "fake_site_peer.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::itemicons {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestLog;

// The length 8 is passed explicitly and covers exactly the PNG signature; the rest is 'x' padding,
// so the result passes a signature check but isn't a decodable picture. A size below 8 would cut
// the signature short.
std::string png_of_size(std::size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.resize(size, 'x');
    return bytes;
}

// Member order matters here. The site and the cache path are built from dir, and pictures is built
// by make_state(), which reads the site, the clock and the cache path, so these must be declared
// above it. Destruction runs the other way, so the state goes before the clock it was given.
class ItemPictures : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::FakeSite site{dir.path()};
    ManualClock clock;
    // Nothing in the fixture creates this folder, so the first kept picture also shows that the
    // code under test makes its own folders.
    fs::path cache = dir / "data" / "cache" / "items";
    std::unique_ptr<ItemPictureState> pictures = make_state();

    // A second call gives a state with the same cache folder, site and clock but no memory of an
    // earlier failure. The tests use that to get past a pause without moving the clock.
    std::unique_ptr<ItemPictureState> make_state() {
        auto options = item_client_options();
        // The fake site's own authority file has to be in the options, or its certificate wouldn't
        // be accepted.
        options.ca_file = site.ca_file();
        return std::make_unique<ItemPictureState>(cache, site.origin() + "/cache/item/icon/", clock, options);
    }
    // Routes for items 1.. with their bodies and statuses.
    void answer(const std::vector<std::tuple<int, int, std::string>>& items) {
        json routes = json::array();
        for (const auto& [id, status, body] : items) {
            // The route names a file instead of holding the body, so each item gets its own file
            // and two bodies in one call can't overwrite each other.
            const fs::path file = dir / fmt::format("body-{}", id);
            testing::write_text(file, body);
            routes.push_back({{"path", fmt::format("/cache/item/icon/{}.png", id)},
                              {"status", status},
                              {"file", file.string()},
                              {"content_type", "image/png"}});
        }
        site.set_routes(routes);
    }
    // This count is how the tests tell a picture served from the cache from one that was
    // downloaded.
    std::size_t requests() const { return site.requests().size(); }
};

TEST_F(ItemPictures, FileNamesOtherThanAnItemPictureAreRefusedUntouched) {
    // Item 12 has a working route, so the count of 0 below shows that the bad names were turned
    // away before any request, not that the site had no answer.
    answer({{12, 200, png_of_size(100)}});
    // Seven digits are too many, while the six of 000012.png further down are accepted. The suffix
    // must match in case and end the name, which also keeps a .part file from being served.
    for (const char* name : {"abc.png", "1234567.png", "12.PNG", ".png", "12.png.part", "-1.png", "1 2.png"}) {
        EXPECT_FALSE(pictures->serve_item_icon(name, true)) << name;
    }
    EXPECT_EQ(requests(), 0u);
    // Item 0 is a valid id, so a refused name has to be told from it by an empty result and not by
    // the number 0.
    EXPECT_EQ(item_id_of("0.png"), 0u);
    EXPECT_EQ(item_id_of("000012.png"), 12u);
    EXPECT_TRUE(pictures->serve_item_icon("000012.png", true));
    EXPECT_TRUE(fs::exists(cache / "12.png")) << "kept under the parsed id";
}

TEST_F(ItemPictures, APictureIsDownloadedOnceThenServedFromTheCache) {
    const std::string png = png_of_size(300);
    answer({{4151, 200, png}});
    EXPECT_EQ(pictures->serve_item_icon("4151.png", true), png);
    EXPECT_EQ(testing::read_text(cache / "4151.png"), png);
    // The .part name is for a download still being written and must be gone once the picture is in
    // place.
    EXPECT_FALSE(fs::exists(cache / "4151.png.part"));
    EXPECT_EQ(pictures->serve_item_icon("4151.png", true), png);
    // This is an assertion because the next line indexes the first request.
    ASSERT_EQ(requests(), 1u);
    EXPECT_EQ(site.requests()[0]["headers"]["User-Agent"], "Tickreel/1.7.1");
    EXPECT_FALSE(pictures->serve_item_icon("4151.png", false)) << "switched off, even a cached picture is refused";
}

TEST_F(ItemPictures, TenRequestsAtOnceMakeOneDownload) {
    const std::string png = png_of_size(1000);
    answer({{7, 200, png}});
    // The vector has its full size before the threads start, so its elements don't move, and each
    // thread writes its own element without a lock.
    std::vector<std::optional<std::string>> answers(10);
    std::vector<std::thread> threads;
    // Capturing a by reference reaches the vector element it refers to, so the lambda stays valid
    // after the loop has moved on.
    for (auto& a : answers) threads.emplace_back([&] { a = pictures->serve_item_icon("7.png", true); });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, png);
    EXPECT_EQ(requests(), 1u);
}

TEST_F(ItemPictures, AnItemWithoutAPictureIsNotAskedForAgainForSixHours) {
    answer({{1, 404, ""}, {2, 200, png_of_size(50)}});
    const auto mark = TestLog::instance().mark();
    EXPECT_FALSE(pictures->serve_item_icon("1.png", true));
    EXPECT_FALSE(pictures->serve_item_icon("1.png", true));
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(pictures->serve_item_icon("2.png", true)) << "other items are still fetched";
    // 21,600,000 ms is exactly six hours, and the item is asked for again at that moment. The
    // count of 3 is the first 404, item 2 and this second 404.
    clock.advance(21'600'000);
    EXPECT_FALSE(pictures->serve_item_icon("1.png", true));
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(TestLog::instance().since(mark), "") << "a missing picture is no failure";
}

TEST_F(ItemPictures, AFailedDownloadPausesAllDownloadsAndLogsOnce) {
    answer({{1, 503, "busy"}, {2, 200, png_of_size(50)}});
    const auto mark = TestLog::instance().mark();
    EXPECT_FALSE(pictures->serve_item_icon("1.png", true));
    // Item 2 would get a good answer, so its refusal can come only from the pause that item 1
    // started.
    EXPECT_FALSE(pictures->serve_item_icon("2.png", true)) << "paused";
    EXPECT_EQ(requests(), 1u);
    // Five minutes to the millisecond end the pause, so the next call reaches the site again.
    clock.advance(300'000);
    EXPECT_FALSE(pictures->serve_item_icon("1.png", true)) << "fails again, within 10 minutes of the first line";
    EXPECT_EQ(requests(), 2u);
    const auto log = TestLog::instance().since(mark);
    EXPECT_NE(log.find("Couldn't download item picture 1 from RuneLite's site (the server answered 503); the Loadout "
                       "panel shows names instead"),
              std::string::npos)
        << log;
    // The second search begins one character after the first hit, so finding nothing means the
    // line was logged once for two failures.
    EXPECT_EQ(log.find("Couldn't download", log.find("Couldn't download") + 1), std::string::npos) << log;
    // The pause is counted from the second failure: at 299,999 ms it still holds, and one more
    // millisecond completes 300,000 and lets item 2 through.
    clock.advance(299'999);
    EXPECT_FALSE(pictures->serve_item_icon("2.png", true)) << "the second failure started the pause again";
    clock.advance(1);
    EXPECT_TRUE(pictures->serve_item_icon("2.png", true));
}

TEST_F(ItemPictures, WhatComesBackMustBeAPngOfAtMost65536Bytes) {
    struct Case {
        std::string body;
        std::optional<std::string> reason;
    };
    // The first two cases sit on either side of the size limit. The GIF text has 16 bytes, so it
    // fails on its content and not on its length, and the last case is a PNG signature one byte
    // short.
    const Case cases[] = {
        {png_of_size(65536), std::nullopt},
        {png_of_size(65537), "the download is larger than an item picture ever is"},
        {"GIF89a..........", "the download isn't a PNG picture"},
        {std::string("\x89PNG\r\n\x1a", 7), "the download isn't a PNG picture"},
    };
    int id = 1;
    for (const auto& c : cases) {
        // A refused body counts as a failed download and starts the pause, so without a new state
        // the following case would never reach the site.
        auto fresh = make_state();
        answer({{id, 200, c.body}});
        const auto mark = TestLog::instance().mark();
        const auto got = fresh->serve_item_icon(fmt::format("{}.png", id), true);
        if (!c.reason) {
            EXPECT_EQ(got, c.body);
        } else {
            EXPECT_FALSE(got);
            EXPECT_NE(TestLog::instance().since(mark).find(fmt::format("({})", *c.reason)), std::string::npos)
                << *c.reason;
            EXPECT_FALSE(fs::exists(cache / fmt::format("{}.png", id)));
        }
        // The cache folder is shared by the cases, so a new id keeps the picture kept by the first
        // case from answering for a later one.
        ++id;
    }
}

TEST_F(ItemPictures, AnUnwritableCacheStillAnswersAndLogsEachTime) {
    fs::create_directories(cache.parent_path());
    // A plain file at the folder's path makes storing fail whatever rights the test runs with,
    // whereas removing write permission wouldn't stop root.
    testing::write_text(cache, "a file where the folder should be");
    const std::string png = png_of_size(80);
    answer({{9, 200, png}});
    const auto mark = TestLog::instance().mark();
    EXPECT_EQ(pictures->serve_item_icon("9.png", true), png);
    EXPECT_EQ(pictures->serve_item_icon("9.png", true), png);
    // Nothing could be kept, so the second call downloads again. It also shows that a storage
    // failure doesn't start the download pause.
    EXPECT_EQ(requests(), 2u);
    const auto log = TestLog::instance().since(mark);
    // The expected text stops before the reason, because that wording comes from the system.
    const std::string line = "Can't keep item picture 9 in " + cache.string() + ": ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

TEST(ItemPictureBase, ATestBuildTakesTheBaseFromTheEnvironment) {
    // The base ends in two slashes, and both must go.
    testing::ScopedEnv base("TICKREEL_ITEM_ICON_BASE", "https://127.0.0.1:1/cache/item/icon//");
    EXPECT_EQ(item_icon_base(), "https://127.0.0.1:1/cache/item/icon");
}

}  // namespace
}  // namespace tickreel::itemicons
