// GET /api/folder-info and /api/recordings-size through the real server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "server/routes_storage.h"
#include "server_fixture.h"
#include "state/folders/folders.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Member order matters here: `parts` is built from the folder `data` owns, and the lambda given to
// `fx` reads `parts`, so both must exist before the server does.
class StorageRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    testing::TestParts parts = testing::make_parts(data.path());
    testing::ServerFixture fx{{[this](RouteTable& table) { add_storage_routes(table, parts.state, parts.jobs); }},
                              parts};

    testing::RawReply get(const std::string& target) {
        return fx.get(target, {fmt::format("Origin: http://127.0.0.1:{}", fx.port())});
    }
};

// The query `%20%22%22%20` decodes to a space, two quotes and a space and gets the same answer as
// an empty path, so quotes and spaces around a path count for nothing.
TEST_F(StorageRoutes, FolderTextsThatAreNoFullPathAreRefused) {
    const struct {
        std::string query;
        std::string answer;
    } cases[] = {
        {"", "Failed to deserialize query string: missing field `path`"},
        {"?path=", "Pick a folder"},
        {"?path=%20%22%22%20", "Pick a folder"},
        {"?path=rec", "\"rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {"?path=games/rec", "\"games/rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {"?path=/a&path=/b", "Failed to deserialize query string: duplicate field `path`"},
    };
    for (const auto& c : cases) {
        auto reply = get("/api/folder-info" + c.query);
        EXPECT_EQ(reply.status, 400) << c.query;
        EXPECT_EQ(reply.body, c.answer) << c.query;
    }
}

TEST_F(StorageRoutes, FolderInfoTellsExistenceFreeSpaceAndDrive) {
    testing::write_file(fx.dir() / "afile", "x");
    // Read before the requests, so the disk may change in between; the comparison below therefore
    // allows a difference of 64 MB.
    const auto free_here = folders::free_bytes(fx.dir());
    ASSERT_TRUE(free_here);
    // The first path is tidied as text although `deep/er` doesn't exist: `/./deep/er/../missing`
    // is shown as `deep/missing`. A plain file counts as no existing folder, and a closing slash
    // is dropped.
    const struct {
        std::string path;
        std::string shown;
        bool exists;
    } cases[] = {
        {fx.dir().string() + "/./deep/er/../missing", (fx.dir() / "deep/missing").string(), false},
        {(fx.dir() / "afile").string(), (fx.dir() / "afile").string(), false},
        {fx.dir().string() + "/", fx.dir().string(), true},
    };
    for (const auto& c : cases) {
        auto reply = get("/api/folder-info?path=" + c.path);
        ASSERT_EQ(reply.status, 200) << reply.body;
        auto info = json::parse(reply.body);
        EXPECT_EQ(info["path"], c.shown);
        EXPECT_EQ(info["exists"], c.exists) << c.path;
        EXPECT_TRUE(info["freeBytes"].is_number_unsigned());
        EXPECT_NEAR(info["freeBytes"].get<double>(), static_cast<double>(*free_here), 64e6);
        EXPECT_EQ(info["sameDrive"], true);
        EXPECT_EQ(reply.body.find("\"exists\""), 1u);  // keys in byte order
    }
    // The proc file system is mounted apart from the data folder, so a path inside it gives the
    // other value of `sameDrive`.
    EXPECT_EQ(json::parse(get("/api/folder-info?path=/proc/self").body)["sameDrive"], false);
}

TEST_F(StorageRoutes, RecordingsSizeCountsAHardLinkedSegmentOnce) {
    // Asked before the test writes any recording, so the answer must be zero and no error.
    EXPECT_EQ(get("/api/recordings-size").body, R"({"bytes":0})");
    const fs::path recordings = fx.dir() / "recordings";
    testing::write_file(recordings / "buffer/run/a.ts", std::string(100, 'a'));
    testing::write_file(recordings / "kept/k1/meta.json", "{}");
    // Both names lead to the same 100 bytes on disk. With the 2 bytes of `meta.json` the sum is
    // 102; counting by name would give 202.
    fs::create_hard_link(recordings / "buffer/run/a.ts", recordings / "kept/k1/a.ts");
    EXPECT_EQ(get("/api/recordings-size").body, R"({"bytes":102})");
}

}  // namespace
}  // namespace tickreel::server
