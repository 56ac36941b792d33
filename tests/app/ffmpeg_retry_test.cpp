// The viewer's Retry for FFmpeg in a program started without a display.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;

TEST(FfmpegRetry, AHeadlessProgramTakesTheFfmpegInstalledSinceItStarted) {
    TempDir dir;
    const auto port = free_port();
    fs::create_directories(dir / "data");
    write_text(dir / "data/config.json",
               R"({"port": )" + std::to_string(port) + R"(, "recordingEnabled": false, "clipsDir": ")" +
                   (dir / "clips").string() + R"("})");
    // The footage is made by the test process with its own PATH, before the program gets a
    // restricted one.
    ASSERT_TRUE(make_hls_run(dir / "data/buffer", "1700000000000", false, 2));
    ASSERT_TRUE(end_run_at(dir / "data/buffer", "1700000000000", state::now_ms()));
    fs::create_directories(dir / "bin");
    ProgramRun run;
    // The folder is still empty, so the program can't find FFmpeg through PATH when it starts.
    run.env["PATH"] = (dir / "bin").string();
    run.env["TICKREEL_SITE_ORIGIN"] = std::nullopt;  // nothing to download from
    Program program(dir / "data", dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto before = nlohmann::json::parse(http_get(port, "/api/status").body);
    ASSERT_EQ(before.at("ffmpeg").at("state"), "failed") << before.dump();
    // This same request is sent again after the retry; the refusal here shows that the later
    // success comes from the retry.
    const auto refused = http_post(port, "/api/clips/last", "");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "The video engine isn't there yet");

    // The player installs FFmpeg and presses Retry.
    write_text(dir / "bin/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n");
    // The script needs its execute bits to be run as a command. It calls /usr/bin/ffmpeg by full
    // path because the program's PATH holds only this folder, where the bare name would start the
    // script again.
    fs::permissions(dir / "bin/ffmpeg", fs::perms(0755));
    // The answer carries the result of the set-up, so the request is given up to 60 s.
    const auto answer = http_post(port, "/api/ffmpeg/retry", "{}", "application/json", std::chrono::seconds(60));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Comparing parsed JSON ignores spacing but still fails on an additional field.
    EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json::parse(R"({"ffmpeg":{"state":"ready"}})"))
        << answer.body << "\n"
        << program.log();
    // The logged path must be the script's, which shows that the program took the one on its PATH
    // and not /usr/bin/ffmpeg directly.
    EXPECT_NE(program.log().find("Found FFmpeg at " + (dir / "bin/ffmpeg").string()), std::string::npos)
        << program.log();
    // The clips use the FFmpeg the set-up took.
    const auto saving = http_post(port, "/api/clips/last", "");
    // 202 means only that the clip was accepted, so the log line is awaited as proof that it was
    // written.
    EXPECT_EQ(saving.status, 202) << saving.body;
    EXPECT_TRUE(program.wait_for_log("Saved clip " + (dir / "clips").string())) << program.log();
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
