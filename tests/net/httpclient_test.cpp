/*
 * Exercises the HTTPS client against a FakeSite built anew for each fixture test: a test gives the
 * site its routes, sends requests through fetch or send, then checks the answer, the error text or
 * the requests the site recorded. The client accepts the site only because options() hands over
 * the site's CA file; with plain ClientOptions the connection is refused. fetch gathers the whole
 * body, while send gives the head and the body chunks to callbacks that can stop the transfer. The
 * tests without the fixture cover the install id rule and where the site origin comes from.
 */
#include "net/httpclient.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "support/test_support.h"

namespace tickreel::httpclient {
namespace {

using nlohmann::json;

class HttpClientTest : public ::testing::Test {
protected:
    // Declared before site, which is built from its path. Members are destroyed in reverse order,
    // so the folder outlives the site.
    testing::TempDir dir;
    testing::FakeSite site{dir.path()};

    // Starts from the defaults and adds only the site's CA file; a test that needs a cap or a
    // timeout changes its own copy.
    ClientOptions options() const {
        ClientOptions o;
        o.ca_file = site.ca_file();
        return o;
    }
    std::string url(const std::string& path) const { return site.origin() + path; }
};

TEST_F(HttpClientTest, SendsTheUserAgentAndTheInstallIdOnce) {
    site.set_routes(json::array({{{"path", "/share/check"}, {"body", "ok"}}}));
    const std::string id = "0123456789abcdef0123456789abcdef";
    auto answer = fetch(with_install_id(get(url("/share/check")), id), options());
    ASSERT_TRUE(answer) << error_text(answer.error());
    EXPECT_EQ(answer->head.status, 200);
    EXPECT_EQ(answer->body, "ok");
    auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The version is spelled out here, so it has to change together with the one the client sends.
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Tickreel/1.7.1");
    EXPECT_EQ(requests[0]["headers"]["X-Install-Id"], id);
}

TEST(InstallId, RuleAndHeaderValues) {
    // Lengths 16 and 64 are the accepted bounds, with 15 and 65 just outside them. A dot or a
    // space fails even where the length fits.
    EXPECT_TRUE(valid_install_id("0123456789abcdef"));
    EXPECT_TRUE(valid_install_id(std::string(64, 'A')));
    EXPECT_FALSE(valid_install_id("0123456789abcde"));  // 15
    EXPECT_FALSE(valid_install_id(std::string(65, 'A')));
    EXPECT_FALSE(valid_install_id("0123456789abcdef.x"));
    EXPECT_FALSE(valid_install_id("0123456789 abcdef"));

    auto request = with_install_id(get("https://example.invalid/"), "0123456789abcdef");
    ASSERT_FALSE(request.error);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"X-Install-Id", "0123456789abcdef"}));

    // The id holds a line break that would otherwise start a second header. The request keeps an
    // error instead of the header, and fetch reports a failure for it.
    auto broken = with_install_id(get("https://example.invalid/"), "abc\r\nX-Evil: 1");
    EXPECT_TRUE(broken.error);
    EXPECT_TRUE(broken.headers.empty());
    EXPECT_FALSE(fetch(broken, {}));
    // A request that already failed passes through unchanged.
    auto again = with_install_id(broken, "0123456789abcdef");
    EXPECT_TRUE(again.headers.empty());
}

TEST_F(HttpClientTest, StatusLineAndLengthReachTheCaller) {
    site.set_routes(json::array({
        {{"path", "/sized"}, {"body", "12345"}},
        {{"path", "/streamed"}, {"body", "12345"}, {"chunked", true}},
    }));
    // A 404 is still an answer, so fetch succeeds and the caller has to ask success() about the
    // status.
    auto missing = fetch(get(url("/nothing-here")), options());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->head.status_text(), "404 Not Found");
    EXPECT_FALSE(missing->head.success());

    auto sized = fetch(get(url("/sized")), options());
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->head.content_length, 5u);
    auto streamed = fetch(get(url("/streamed")), options());
    ASSERT_TRUE(streamed);
    // A chunked answer states no length up front, so content_length is empty rather than 0, though
    // all five bytes arrive.
    EXPECT_EQ(streamed->head.content_length, std::nullopt);
    EXPECT_EQ(streamed->body, "12345");
}

TEST_F(HttpClientTest, ACertificateFromAnUntrustedAuthorityIsRefused) {
    site.set_routes(json::array({{{"path", "/"}, {"body", "x"}}}));
    // Without the site's CA file the handshake fails on the certificate, so no request gets as far
    // as the site's list.
    auto answer = fetch(get(url("/")), ClientOptions{});
    ASSERT_FALSE(answer);
    EXPECT_NE(error_text(answer.error()).find("certificate"), std::string::npos) << error_text(answer.error());
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttps) {
    site.set_routes(json::array({
        {{"path", "/to-http"}, {"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/x"}}}},
        {{"path", "/to-https"}, {"status", 302}, {"headers", {{"Location", url("/there")}}}},
        {{"path", "/there"}, {"body", "arrived"}},
    }));
    // The target is plain http, so the client has to fail here, neither following the redirect nor
    // returning the 302 as an answer.
    auto refused = fetch(get(url("/to-http")), options());
    ASSERT_FALSE(refused);
    EXPECT_NE(error_text(refused.error()).find("http"), std::string::npos) << error_text(refused.error());
    auto followed = fetch(get(url("/to-https")), options());
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->body, "arrived");
    EXPECT_EQ(followed->head.status_text(), "200 OK");
    EXPECT_FALSE(fetch(get("http://127.0.0.1:9/plain"), options()));
}

TEST_F(HttpClientTest, BodiesAreCappedAndNeverDecompressed) {
    site.set_routes(json::array({
        {{"path", "/big"}, {"body", std::string(2000, 'x')}},
        {{"path", "/gz"}, {"body", "not really gzip"}, {"headers", {{"Content-Encoding", "gzip"}}}},
    }));
    auto o = options();
    // The body has 2000 bytes against a cap of 1000: the whole fetch fails instead of returning
    // the first 1000.
    o.body_cap = 1000;
    auto big = fetch(get(url("/big")), o);
    ASSERT_FALSE(big);
    EXPECT_EQ(error_text(big.error()), "the answer is larger than 1000 bytes");
    // The body isn't valid gzip, so decoding would fail or change it. Getting the same text back
    // shows that the bytes pass through as sent, whatever Content-Encoding says.
    auto gz = fetch(get(url("/gz")), options());
    ASSERT_TRUE(gz) << error_text(gz.error());
    EXPECT_EQ(gz->body, "not really gzip");
    EXPECT_FALSE(site.requests().back()["headers"].contains("Accept-Encoding"));
}

TEST_F(HttpClientTest, ASilentServerEndsTheTransferAfterTheReadTimeout) {
    site.set_routes(json::array({{{"path", "/stall"}, {"body", std::string(100, 'x')}, {"stall_after", 10}}}));
    auto o = options();
    // One second keeps the wait short, and the same number appears in the expected error text.
    o.read_timeout = std::chrono::seconds(1);
    std::string got;
    // The 10 bytes sent before the stall have already gone to the callback when send fails, so a
    // caller can be left holding part of a body.
    auto head = send(get(url("/stall")), o, {}, [&](std::string_view chunk) -> Status {
        got.append(chunk);
        return {};
    });
    ASSERT_FALSE(head);
    EXPECT_EQ(got, std::string(10, 'x'));
    EXPECT_NE(error_text(head.error()).find("no data came for 1 s"), std::string::npos) << error_text(head.error());
}

TEST_F(HttpClientTest, ACallbackFailureStopsTheTransferWithThatFailure) {
    site.set_routes(json::array({{{"path", "/x"}, {"body", "abc"}}}));
    // The head callback fails as soon as the status is known, and send returns that failure with
    // its text unchanged.
    auto head = send(get(url("/x")), options(),
                     [](const Head& h) -> Status { return fail("stopped at " + h.status_text()); }, {});
    ASSERT_FALSE(head);
    EXPECT_EQ(error_text(head.error()), "stopped at 200 OK");
}

TEST(SiteOrigin, APlaceholderBuildTakesTheOriginFromTheEnvironment) {
    // Test builds carry the placeholder origin.
    {
        // This setting ends with the block, before the variable is set again below.
        testing::ScopedEnv unset("TICKREEL_SITE_ORIGIN", std::nullopt);
        auto origin = site_origin();
        ASSERT_FALSE(origin);
        EXPECT_EQ(origin.error().message,
                  "This version of the app can't update itself (it has no download location yet).");
    }
    testing::ScopedEnv set("TICKREEL_SITE_ORIGIN", "https://127.0.0.1:4443/");
    testing::ScopedEnv ca("TICKREEL_SITE_CA_FILE", "/tmp/ca.pem");
    // The trailing slash is dropped, so a path such as /share/check can be appended without
    // doubling it.
    EXPECT_EQ(site_origin(), "https://127.0.0.1:4443");
    EXPECT_EQ(site_ca_file(), std::filesystem::path("/tmp/ca.pem"));
}

}  // namespace
}  // namespace tickreel::httpclient
