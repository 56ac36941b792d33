// The share service client against the fake site: the limits answer, the refusal sentences, asking for
// the limits at most once a minute, and deleting a link.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "share/service.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

using nlohmann::json;

TEST(ShareService, ALimitsAnswerNamesWholeBytesAndSecondsInRange) {
    using Limits = std::optional<KeptLimits>;
    // The smallest size taken is 1048576 bytes, and one byte less is refused. 1.5e8 is a whole
    // number but written as a floating-point one, so it is refused too. A missing or null duration
    // becomes 1800 seconds, while one that is present but out of range or of the wrong type voids
    // the whole answer instead of falling back.
    const struct {
        const char* answer;
        Limits limits;
    } cases[] = {
        {R"({"maxBytes":1048576})", KeptLimits{1048576, 1800}},
        {R"({"maxBytes":104857600,"maxDurationSec":null})", KeptLimits{104857600, 1800}},
        {R"({"maxBytes":104857600,"maxDurationSec":90.5})", KeptLimits{104857600, 90.5}},
        {R"({"maxBytes":1048575})", std::nullopt},
        {R"({"maxBytes":1.5e8})", std::nullopt},
        {R"({"maxBytes":104857600,"maxDurationSec":9})", std::nullopt},
        {R"({"maxBytes":104857600,"maxDurationSec":14401})", std::nullopt},
        {R"({"maxBytes":104857600,"maxDurationSec":"60"})", std::nullopt},
        {R"([104857600])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_limits_answer(json::parse(c.answer));
        EXPECT_EQ(got.has_value(), c.limits.has_value()) << c.answer;
        // Values are compared only when both sides have them; a mismatch in presence has already
        // been reported by the check above.
        if (got && c.limits) {
            EXPECT_EQ(got->max_bytes, c.limits->max_bytes) << c.answer;
            EXPECT_EQ(got->max_secs, c.limits->max_secs) << c.answer;
        }
    }
}

TEST(ShareService, ARefusalShowsTheServicesMessageElseItsStatus) {
    const std::string long_message(400, 'm');
    const struct {
        long status;
        std::string body;
        std::string sentence;
    } cases[] = {
        {413, "", "The video is too big to share (at most 100 MB)."},
        {429, "", "Too many clips shared from here for now; try again later."},
        {503, "<html>", "The share server isn't available right now. Please try again later."},
        {500, "", "The share server answered 500. Please try again later."},
        {302, "", "The share server answered 302. Please try again later."},
        {400, R"({"message":"  Not today  "})", "  Not today  "},
        {400, R"({"message":"   "})", "The share server answered 400. Please try again later."},
        {400, R"({"message":42})", "The share server answered 400. Please try again later."},
        {400, json{{"message", long_message}}.dump(), std::string(300, 'm')},
    };
    // The last argument is the size limit that the 413 sentence names: 104857600 / 1048576 = 100
    // MB.
    for (const auto& c : cases) EXPECT_EQ(word_service_refusal(c.status, c.body, 104857600), c.sentence) << c.body;
}

// The order of the members matters. The site needs its folder first, the two environment variables
// take their values from the running site, and the share state uses the clock. Destruction runs in
// reverse, so none of them outlives what it was built from.
class ShareServiceSite : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TempDir data;
    testing::FakeSite site{dir.path()};
    testing::ScopedEnv origin{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    ManualClock clock;
    ShareState share{data.path(), clock};

    // Matches the path without its query, so a check with a size and one without are both found;
    // "target" still tells them apart.
    std::vector<json> requests_to(const std::string& path) {
        std::vector<json> out;
        for (auto& r : site.requests()) {
            if (r["path"] == path) out.push_back(r);
        }
        return out;
    }
};

// The first 413 carries no limits, so the client asks once more without the size to learn them.
// The refusal then names the 52428800 bytes from the second answer, which is 50 MB.
TEST_F(ShareServiceSite, A413WithoutLimitsIsAskedAgainWithoutTheSizeAndNamesTheLimitLearnt) {
    site.set_routes(json::array({
        {{"method", "GET"}, {"target", "/api/share/check?size=209715200"}, {"status", 413}, {"body", "{}"}},
        {{"method", "GET"}, {"target", "/api/share/check"}, {"status", 413}, {"body", R"({"maxBytes":52428800})"}},
    }));
    // 200u << 20 is 209'715'200, the size expected in the first request's query.
    const auto checked = check_with_service(share, site.origin(), "0123456789abcdef", 200u << 20);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The video is too big to share (at most 50 MB).");
    const auto checks = requests_to("/api/share/check");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]["target"], "/api/share/check?size=209715200");
    EXPECT_EQ(checks[1]["target"], "/api/share/check");
}

TEST_F(ShareServiceSite, LimitsAreAskedOnceAMinuteAndKeptOnceWhenTheyChange) {
    testing::TempDir state_dir;
    state::AppState app(state_dir.path(), state::Config{}, state_dir / "rec", state_dir / "clips");
    site.set_routes(json::array({
        {{"method", "GET"}, {"path", "/api/share/check"}, {"body", R"({"maxBytes":1048576})"}},
    }));
    const auto mark = testing::TestLog::instance().mark();
    EXPECT_EQ(ask_limits(share, app).max_bytes, 1048576u);
    EXPECT_EQ(ask_limits(share, app).max_secs, 1800);
    // The manual clock hasn't moved between the two calls, so the second is answered from the
    // limits already held.
    EXPECT_EQ(requests_to("/api/share/check").size(), 1u);
    // Exactly 60'000 ms is enough for the service to be asked again.
    clock.advance(60'000);
    ask_limits(share, app);
    EXPECT_EQ(requests_to("/api/share/check").size(), 2u);
    const auto log = testing::TestLog::instance().since(mark);
    const std::string line = "The share server takes videos of up to 1 MB and 30 minutes";
    EXPECT_NE(log.find(line), std::string::npos);
    // The first and last match are at the same place, so the line was logged once although the
    // service was asked twice: the second answer changed nothing.
    EXPECT_EQ(log.find(line), log.rfind(line));
    // The limits are stored with the origin they came from. The service stated no duration, so the
    // default of 1800 seconds is written out.
    EXPECT_EQ(testing::read_text(data / "share-limits.json"),
              fmt::format(R"({{"base":"{}","maxBytes":1048576,"maxSecs":1800.0}})", site.origin()));
    EXPECT_EQ(load_kept_limits(data.path()).max_bytes, 1048576u);
}

TEST_F(ShareServiceSite, DeletingFollowsNoRedirectAndTakesAGoneShareAsDeleted) {
    const std::string id = "AbCdEfGhIjKlMnOpQrStUv";
    const Link link{id, site.origin() + "/c/" + id, "", "", "secret-token", "a.mp4", 0, false};
    site.set_routes(json::array({{{"method", "DELETE"}, {"path", "/api/share/" + id}, {"status", 404}}}));
    // No value means success. A 404 says the share is already gone, which is what the deletion
    // wanted.
    EXPECT_EQ(delete_link(link), std::nullopt);
    const auto deletes = requests_to("/api/share/" + id);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["headers"]["Authorization"], "Bearer secret-token");
    // The delete token alone authorises the request; the install id isn't sent along.
    EXPECT_FALSE(deletes[0]["headers"].contains("X-Install-Id"));

    site.set_routes(json::array({{{"method", "DELETE"},
                                  {"path", "/api/share/" + id},
                                  {"status", 302},
                                  {"headers", {{"Location", site.origin() + "/elsewhere"}}}}}));
    // A redirect is reported like any other unexpected status. Following it would send a request
    // to /elsewhere, which the next check rules out.
    EXPECT_EQ(delete_link(link), "The share server answered 302. Please try again later.");
    EXPECT_TRUE(requests_to("/elsewhere").empty());

    // The stored address has to fit before a deletion goes ahead: first the origin is wrong, then
    // the origin is right but the id in the path isn't the link's own.
    auto plain = link;
    plain.url = "http://127.0.0.1:9/c/" + id;
    EXPECT_EQ(delete_link(plain), "That link's address isn't one the app made");
    plain.url = site.origin() + "/c/other";
    EXPECT_EQ(delete_link(plain), "That link's address isn't one the app made");
}

}  // namespace
}  // namespace tickreel::share
