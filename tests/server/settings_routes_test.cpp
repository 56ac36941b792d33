// GET and POST /api/settings through the real server, with config.json in a temp data folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/routes_settings.h"
#include "server/server_fixture.h"
#include "state/app_state.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SettingsRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        process_log();
        server_ = std::make_unique<ServerFixture>(
            std::vector<server::RouteGroup>{[](server::RouteTable& table) { server::add_settings_routes(table, {}); }});
        write_text(config(), "{\"port\": 37717}\n");
    }

    fs::path config() const { return server_->dir() / "data" / "config.json"; }

    RawReply post(const json& body) {
        return raw_request(server_->port(),
                           request_text("POST", "/api/settings", server_->port(),
                                        {"Content-Type: application/json",
                                         "Origin: http://127.0.0.1:" + std::to_string(server_->port())},
                                        body.dump()));
    }

    std::unique_ptr<ServerFixture> server_;
};

TEST_F(SettingsRoutes, GetShowsTheFoldersInUseAndNoMove) {
    auto reply = server_->get("/api/settings", {"Origin: http://127.0.0.1:" + std::to_string(server_->port())});
    ASSERT_EQ(reply.status, 200);
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["settings"]["recordingsDir"], (server_->dir() / "recordings").string());
    EXPECT_EQ(answer["settings"]["clipsDir"], (server_->dir() / "clips").string());
    EXPECT_EQ(answer["settings"].size(), 35u);
    EXPECT_TRUE(answer["move"].is_null());
    EXPECT_EQ(answer["defaults"]["recordingsDir"], (server_->dir() / "data").string());
    EXPECT_EQ(answer["restartRequired"], json::array());
}

TEST_F(SettingsRoutes, RestartRequiredListsFpsBeforeTheClipHotkeyWhateverTheBodysOrder) {
    auto reply = post({{"settings", {{"clipHotkey", "Ctrl+Alt+K"}, {"fps", 60}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["restartRequired"], json::array({"fps", "clipHotkey"}));
    EXPECT_NE(read_text(config()).find("\"fps\": 60"), std::string::npos);
    EXPECT_FALSE(log_lines_containing("Settings changed: {").empty());
}

TEST_F(SettingsRoutes, AHotkeyChangedOnlyInLetterCaseNeedsNoRestart) {
    auto reply = post({{"hotkey", "ctrl+alt+r"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["restartRequired"], json::array());
}

TEST_F(SettingsRoutes, ABrokenConfigFileIsAnswered500AndNothingChanges) {
    write_text(config(), "{\"port\": 37717,");
    auto reply = post({{"fps", 60}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.starts_with("config.json has an error")) << reply.body;
    EXPECT_EQ(state::read_settings(server_->state()).fps, 30);
    EXPECT_EQ(read_text(config()), "{\"port\": 37717,");
}

TEST_F(SettingsRoutes, RefusedFoldersChangeNothing) {
    const auto next = server_->dir() / "next";
    const struct {
        json body;
        int status;
        std::string sentence;
    } cases[] = {
        {{{"recordingsDir", 5}}, 400, "Expected a folder (a full path), or null for the default"},
        {{{"clipsDir", true}}, 400, "Expected a folder (a full path), or null for the default"},
        {{{"clipsDir", "relative/clips"}}, 400, "\"relative/clips\" isn't a full path"},
        // A clips folder in the buffer of the folder the recordings are about to move to.
        {{{"recordingsDir", next.string()}, {"clipsDir", (next / "buffer" / "clips").string()}},
         400,
         (next / "buffer" / "clips").string() + " is in " + (next / "buffer").string()},
        {{{"recordingsDir", next.string()}}, 503, "Moving the recordings isn't available in this build"},
    };
    for (const auto& c : cases) {
        auto reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        EXPECT_TRUE(reply.body.starts_with(c.sentence)) << reply.body;
    }
    EXPECT_EQ(state::read_folder(server_->state().clips_dir), server_->dir() / "clips");
    EXPECT_EQ(read_text(config()), "{\"port\": 37717}\n");
}

TEST_F(SettingsRoutes, ANewClipsFolderIsUsedAtOnceAndSaved) {
    const auto clips = server_->dir() / "elsewhere" / "clips";
    auto reply = post({{"clipsDir", clips.string()}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(state::read_folder(server_->state().clips_dir), clips);
    EXPECT_EQ(json::parse(reply.body)["settings"]["clipsDir"], clips.string());
    EXPECT_EQ(json::parse(read_text(config()))["clipsDir"], clips.string());
    EXPECT_FALSE(log_lines_containing("Clips now go to " + clips.string()).empty());
}

}  // namespace
}  // namespace tickreel::testing
