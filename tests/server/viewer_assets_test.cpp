/*
 * Tests the viewer page that is built into the program, from the table of embedded files up to the
 * replies of a real server. The first tests call the lookup, the Accept-Encoding parser and the
 * policy text directly. The route tests then fetch the same files over HTTP and compare each body
 * with its source: the embedded Brotli bytes when the client accepts them, the build folder's file
 * when it doesn't. The build folder must therefore hold the same build that was embedded.
 */
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/viewer_assets.h"
#include "server_fixture.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

using testing::ServerFixture;

// The page as it was built, which the uncompressed replies must match byte for byte.
const std::filesystem::path kDist = std::filesystem::path(TICKREEL_BINARY_DIR) / "viewer-dist";

// The coding's name is matched whole and in either case, with spaces around it ignored, so brotli
// doesn't count as br. A quality of zero refuses it however it is written: q=0.000 is a no, while
// q=0.5 is a yes.
TEST(ViewerAssets, AcceptEncodingTable) {
    struct Case {
        const char* header;
        bool br;
    };
    const Case cases[] = {
        {"gzip, deflate, br", true}, {"br", true},           {"BR;q=0.5", true}, {"gzip, br;q=0", false},
        {"br; q=0.000", false},      {"gzip", false},        {"", false},        {"brotli", false},
        {" br ;q=1 , gzip", true},   {"gzip;q=0, br", true},
    };
    for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << c.header;
}

TEST(ViewerAssets, EmbedsThePagesFiveFiles) {
    std::set<std::string> kinds;
    ASSERT_EQ(embedded_viewer_files().size(), 5u);
    for (const auto& file : embedded_viewer_files()) {
        // A compressed copy has to be strictly smaller than the plain file.
        EXPECT_LT(file.brotli.size(), file.size) << file.path;
        kinds.insert(file.content_type);
    }
    // Five files give four types because the set drops repeats: two of the files share one.
    EXPECT_EQ(kinds, (std::set<std::string>{"text/html; charset=utf-8", "text/javascript; charset=utf-8",
                                            "text/css; charset=utf-8", "image/svg+xml"}));
    ASSERT_NE(find_viewer_file("/"), nullptr);
    EXPECT_STREQ(find_viewer_file("/")->path, "/index.html");
    EXPECT_NE(find_viewer_file("/app-icon.svg"), nullptr);
    EXPECT_NE(find_viewer_file("/first-timeline.js"), nullptr);
    EXPECT_EQ(find_viewer_file("/assets/nothing.js"), nullptr);
}

TEST(ViewerAssets, PolicyAllowsOnlyOwnFilesAndLoopback) {
    const std::string csp = kViewerContentSecurityPolicy;
    // The semicolon is part of the search, so the directive must end right after 'self' and a
    // further source would fail the test. The connect-src line below works the same way.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:*;"), std::string::npos);
    EXPECT_EQ(csp.find("ipc"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

class ViewerRoutes : public ::testing::Test {
protected:
    ServerFixture server{{add_viewer_routes}};
};

TEST_F(ViewerRoutes, ServesBrotliWhenAcceptedWithPolicyAndNosniff) {
    const auto reply = server.get("/", {"Accept-Encoding: gzip, deflate, br"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-encoding"), "br");
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.header("content-security-policy"), kViewerContentSecurityPolicy);
    const auto* file = find_viewer_file("/index.html");
    // The body is compared as compressed bytes. It is built from pointer and length because such
    // data can contain zero bytes.
    EXPECT_EQ(reply.body, std::string(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size()));
}

TEST_F(ViewerRoutes, ServesThePagesFilesAsBuiltWithoutBrotli) {
    for (const auto& file : embedded_viewer_files()) {
        // No Accept-Encoding header is given here, so the reply must be the plain file with no
        // content-encoding.
        const auto reply = server.get(file.path);
        ASSERT_EQ(reply.status, 200) << file.path;
        EXPECT_FALSE(reply.has("content-encoding")) << file.path;
        EXPECT_EQ(reply.header("content-type"), file.content_type);
        // The leading slash is cut off because joining an absolute path to kDist would replace
        // kDist altogether.
        EXPECT_EQ(reply.body, testing::read_text(kDist / std::string(file.path).substr(1))) << file.path;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    }
}

// Paths under /assets/ are taken from the embedded table instead of being written out here, so the
// test holds when a build changes those names. Each must stand in the page in double quotes.
TEST_F(ViewerRoutes, PageLoadsItsScriptAndStyleFromTheEmbeddedPaths) {
    const auto page = server.get("/").body;
    int found = 0;
    for (const auto& file : embedded_viewer_files()) {
        const std::string path = file.path;
        if (path.starts_with("/assets/")) {
            EXPECT_NE(page.find("\"" + path + "\""), std::string::npos) << path;
            ++found;
        }
    }
    // Guards the loop above, which would pass without checking a thing if no path began with
    // /assets/.
    EXPECT_EQ(found, 2);
    EXPECT_NE(page.find("<title>Tickreel</title>"), std::string::npos);
}

TEST_F(ViewerRoutes, UnknownAssetIsNotFound) {
    EXPECT_EQ(server.get("/assets/index-nothing.js").status, 404);
    // The bare folder path, with no file name after it, is not found either.
    EXPECT_EQ(server.get("/assets/").status, 404);
}

}  // namespace
}  // namespace tickreel::server
