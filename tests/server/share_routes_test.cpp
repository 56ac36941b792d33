// The share routes against the program's own server, real FFmpeg and the fake share site: a clip shared
// from start to link, the refusals of the start route in their order, the service's failures, cancelling,
// the sound check and the shares list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "parts_builder.h"
#include "server/routes_share.h"
#include "server/status.h"
#include "server_fixture.h"
#include "share/links.h"
#include "state/folders/folder_cell.h"
#include "support/media.h"
#include "support/test_log.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The id and the token that the fake site hands out. The token is the right to delete the link, so
// the tests search the log and the replies for it.
constexpr const char* kShareId = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* kToken = "delete-token-7f3a9c";
constexpr const char* kClipName = "Tickreel 2026-03-01 20-15-03 Vorkath.mp4";

// Runs the share routes against a fake site on this machine. A test scripts the site's answers
// with set_routes, starts a share with post, follows the job through the status route and then
// looks at what the site received.
class ShareRoutes : public ::testing::Test {
protected:
    testing::TempDir site_dir;
    testing::FakeSite site{site_dir.path()};
    // The site has to be running before its origin is known, and both variables have to be set
    // before the server starts, so the order of these members matters.
    testing::ScopedEnv origin_env{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca_env{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    testing::TempDir data;
    std::shared_ptr<share::ShareParts> sharing = std::make_shared<share::ShareParts>();
    // Runs after data and sharing are there and before fx copies the parts. The share state is
    // given the same data folder as the server, so shares.json and config.json end up side by
    // side.
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        sharing->state = p.state;
        sharing->share = std::make_shared<share::ShareState>(p.state->data_dir, SystemClock::instance());
        p.share = sharing;
        return p;
    }();
    testing::ServerFixture fx{{[this](RouteTable& table) {
                                  add_share_routes(table, {sharing, parts.jobs, parts.snapshots, parts.ffmpeg});
                                  add_status_route(table, testing::status_parts(parts));
                              }},
                              parts};
    // Taken once the server is up, so log() holds what was written from then on and nothing from
    // earlier tests.
    std::size_t log_mark = testing::TestLog::instance().mark();

    void SetUp() override {
        // The sound check has an FFmpeg cell of its own, apart from parts.ffmpeg, so a test can
        // swap the program for the copy alone.
        sharing->sound.ffmpeg = ffmpeg_at("ffmpeg");
        sharing->sound.audio_streams = parts.audio_streams;
        // make_state names the clips folder but doesn't create it.
        fs::create_directories(clips());
    }
    // A job may still be running when a test ends early. It has to stop while the site, the
    // folders and the server it uses still exist.
    void TearDown() override { sharing->share->jobs().stop_within(5s); }

    static std::shared_ptr<state::FfmpegCell> ffmpeg_at(const fs::path& path) {
        auto cell = std::make_shared<state::FfmpegCell>();
        cell->set_ffmpeg_path(path);
        return cell;
    }

    fs::path clips() { return folders::read_folder(fx.state().clips_dir); }
    std::string log() { return testing::TestLog::instance().since(log_mark); }
    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    // The default body is an empty JSON object and not nothing, so request_text writes a
    // Content-Length for it.
    testing::RawReply post(const std::string& target, const std::string& body = "{}") {
        return testing::raw_request(
            fx.port(),
            testing::request_text("POST", target, fx.port(), {origin(), "Content-Type: application/json"}, body),
            60'000);  // the sound check and the fit run FFmpeg, slow on a busy machine
    }
    void set_sharing(bool on) {
        // The server's threads read the settings too, so the change is made under their lock.
        std::unique_lock hold(fx.state().settings_lock);
        fx.state().settings.share_enabled = on;
    }
    json share_status() { return json::parse(fx.get("/api/share/status", {origin()}).body); }

    // Follows the job until it ends; the "state/step" of every change seen on the way.
    json follow(std::vector<std::string>& seen) {
        // The status is asked for about every 10 ms, so a step shorter than that can be missed. A
        // test that needs to see one makes the site answer late.
        for (;;) {
            auto job = share_status()["job"];
            // A job without a step gives just its state, as in "checking"; one with a step gives
            // both, as in "preparing/sound".
            const std::string now =
                job["state"].get<std::string>() + (job["step"].is_null() ? "" : "/" + job["step"].get<std::string>());
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            // The bytes sent may reach the total but not pass it. ADD_FAILURE notes the breach and
            // lets the loop go on to the job's end.
            if (job["sent"].get<std::uint64_t>() > job["total"].get<std::uint64_t>()) ADD_FAILURE() << job;
            // These three are the states of a running job; any other one ends the loop.
            if (job["state"] != "checking" && job["state"] != "preparing" && job["state"] != "uploading") return job;
            std::this_thread::sleep_for(10ms);
        }
    }
    json follow() {
        std::vector<std::string> seen;
        return follow(seen);
    }

    // The site's answer to a good upload. Its links are on the site's own origin, which the app
    // insists on: an answer with another origin is refused in a test below.
    json created() const {
        return {{"id", kShareId},
                {"url", site.origin() + "/c/" + kShareId},
                {"videoUrl", site.origin() + "/c/" + std::string(kShareId) + ".mp4"},
                {"expires", "2099-01-01T00:00:00Z"},
                {"deleteToken", kToken}};
    }
    // 104857600 bytes are 100 times 1048576, the "100 MB" that the app names when the site finds
    // an upload too big.
    json check_route(int status = 200, json body = {{"maxBytes", 104857600}}) const {
        return {{"method", "GET"}, {"path", "/api/share/check"}, {"status", status}, {"body", body.dump()}};
    }
    json upload_route(json extra = json::object()) const {
        json route = {{"method", "POST"},
                      {"path", "/api/share"},
                      {"status", 201},
                      {"body", created().dump()},
                      {"save_body", (site_dir.path() / "upload.bin").string()}};
        // Keys in extra replace those above, so a case can change the status or the body alone and
        // keep the rest of a good answer.
        route.update(extra);
        return route;
    }
    json delete_route(int status = 200) const {
        return {{"method", "DELETE"}, {"path", std::string("/api/share/") + kShareId}, {"status", status}};
    }
    std::vector<json> requests_to(const std::string& path) const {
        std::vector<json> out;
        for (auto& r : site.requests()) {
            // The path is compared without the query, which is in "target".
            if (r["path"] == path) out.push_back(r);
        }
        return out;
    }
    bool tmp_has_share_files() {
        std::error_code ec;
        // With an error code given, a missing temp folder makes an empty listing and not an
        // exception, and so counts as holding no files.
        for (const auto& e : fs::directory_iterator(fx.state().tmp_dir, ec)) {
            if (e.path().filename().string().starts_with("share-")) return true;
        }
        return false;
    }
};

// The parts of a multipart body: the boundary's pieces, each part's head and bytes.
struct Part {
    std::string head;
    std::string bytes;
};
// Walks the body from boundary to boundary by the exact bytes, so a stray or missing line break
// fails the test, where a lenient parser would let it pass.
std::vector<Part> split_multipart(const std::string& body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string marker = "--" + boundary + "\r\n";
    std::size_t at = 0;
    // The closing boundary has "--" where the marker has a line break, so the loop stops there.
    while (body.compare(at, marker.size(), marker) == 0) {
        at += marker.size();
        const auto head_end = body.find("\r\n\r\n", at);
        const auto next = body.find("\r\n--" + boundary, head_end);
        // The 4 skips the blank line after the head. With the head ending at 100 and the next
        // boundary found at 150, the bytes start at 104 and are 46 long.
        parts.push_back({body.substr(at, head_end - at), body.substr(head_end + 4, next - head_end - 4)});
        // Steps over the line break before the boundary, so that the next comparison starts at its
        // dashes.
        at = next + 2;
    }
    // What is left has to be the closing boundary and its line break, with nothing after it.
    EXPECT_EQ(body.substr(at), "--" + boundary + "--\r\n");
    return parts;
}

TEST_F(ShareRoutes, AClipSharedWithoutVoicesUploadsACopyWithTheGameSoundAlone) {
    const auto clip = clips() / kClipName;
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game", "Discord"}));
    // The late answer keeps the job in "uploading" for 1.5 s, long enough for the polling to see
    // it.
    site.set_routes(json::array({check_route(), upload_route({{"delay_ms", 1500}})}));

    auto started = post("/api/share/start", json{{"path", clip.string()}}.dump());
    ASSERT_EQ(started.status, 202) << started.body;
    EXPECT_EQ(started.body, R"({"id":1})");
    std::vector<std::string> seen;
    const auto job = follow(seen);
    ASSERT_EQ(job["state"], "done") << job;
    EXPECT_EQ(seen.front(), "checking");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "uploading"), seen.end());
    // The time of creation can't be known beforehand, so it is taken from the job itself; all
    // other fields are compared in full, and a deleteToken among them would fail the test.
    EXPECT_EQ(job["link"], json({{"created", job["link"]["created"]},
                                 {"expires", "2099-01-01T00:00:00Z"},
                                 {"file", kClipName},
                                 {"id", kShareId},
                                 {"replay", false},
                                 {"url", site.origin() + "/c/" + kShareId}}));
    EXPECT_EQ(job["sent"], job["total"]);

    const auto checks = requests_to("/api/share/check");
    ASSERT_EQ(checks.size(), 1u);
    // The site is asked about the size of the saved clip, before the smaller copy is made.
    EXPECT_EQ(checks[0]["target"], fmt::format("/api/share/check?size={}", fs::file_size(clip)));
    const std::string install_id = checks[0]["headers"]["X-Install-Id"];
    EXPECT_TRUE(std::regex_match(install_id, std::regex("[0-9a-f]{32}")));
    // The id in the header is the one kept in config.json, so later shares from this install can
    // use it again.
    EXPECT_NE(testing::read_text(fx.state().data_dir / "config.json").find(install_id), std::string::npos);

    const auto uploads = requests_to("/api/share");
    ASSERT_EQ(uploads.size(), 1u);
    const auto& headers = uploads[0]["headers"];
    const std::string type = headers["Content-Type"];
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=tickreel-"));
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("tickreel-[0-9a-f]{24}")));
    EXPECT_EQ(headers["X-Install-Id"], install_id);
    // An Expect header would make the client wait for the site's go-ahead before sending the body.
    EXPECT_FALSE(headers.contains("Expect"));
    const std::string body = testing::read_text(site_dir.path() / "upload.bin");
    EXPECT_EQ(headers["Content-Length"], std::to_string(body.size()));
    // The job counts the whole body, with the boundaries, the part heads and the picture, so its
    // total is more than the size of the video.
    EXPECT_EQ(job["total"], body.size());
    const auto parts_sent = split_multipart(body, boundary);
    ASSERT_EQ(parts_sent.size(), 2u);
    EXPECT_EQ(parts_sent[0].head,
              "Content-Disposition: form-data; name=\"video\"; filename=\"clip.mp4\"\r\nContent-Type: video/mp4");
    EXPECT_EQ(parts_sent[1].head,
              "Content-Disposition: form-data; name=\"thumb\"; filename=\"thumb.jpg\"\r\nContent-Type: image/jpeg");
    // FF D8 are the two bytes a JPEG file begins with.
    EXPECT_TRUE(parts_sent[1].bytes.starts_with("\xff\xd8"));
    const auto copy = data.path() / "copy.mp4";
    testing::write_file(copy, parts_sent[0].bytes);
    // One picture track and one sound track titled Game are left of the three: the Discord track
    // isn't in the file that was sent.
    EXPECT_EQ(testing::probe_entries(copy, "stream=codec_type,codec_name:stream_tags=handler_name"),
              "h264,video,VideoHandler\naac,audio,Game\n");

    const auto shares = fx.state().data_dir / "shares.json";
    struct stat st {};
    ASSERT_EQ(::stat(shares.c_str(), &st), 0);
    // shares.json holds the delete tokens, so nobody but its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(testing::read_text(shares).find(kToken), std::string::npos);
    // The token was just found in shares.json; it mustn't be in the log, nor in the status that is
    // read below.
    EXPECT_EQ(log().find(kToken), std::string::npos);
    EXPECT_EQ(log().find(install_id), std::string::npos);
    // Copy(0) means that the first sound track was taken over as it is; a share with voices logs a
    // Mix instead.
    EXPECT_NE(log().find("Made the copy to share: Copy(0)"), std::string::npos);
    EXPECT_NE(log().find(fmt::format("Shared {} as {}/c/{}", kClipName, site.origin(), kShareId)), std::string::npos);
    const auto status = fx.get("/api/status", {origin()}).body;
    EXPECT_EQ(status.find(kToken), std::string::npos);
    EXPECT_EQ(status.find(".mp4\",\"videoUrl"), std::string::npos);
    EXPECT_EQ(json::parse(status)["share"]["job"]["id"], 1);
    EXPECT_FALSE(tmp_has_share_files());
}

TEST_F(ShareRoutes, TheStartRefusesInOrderWithItsSentences) {
    const auto clip = clips() / "a.mp4";
    // 2 MiB of the letter x, twice the limit the site gives below. It isn't a video either, so the
    // 413 shows that the size is judged before the content.
    testing::write_file(clip, std::string(2u << 20, 'x'));
    testing::write_file(clips() / "empty.mp4", "");
    testing::write_file(fx.dir() / "outside.mp4", "x");
    const std::string bad = R"(Expected { "path": <a saved clip or exported MP4> })";
    const auto path_body = [](const fs::path& p) { return json{{"path", p.string()}}.dump(); };
    // The rows follow the order of the checks: the body, the ending, the folder, the content and
    // the size. a.mov is never created, so its refusal shows that the ending is judged without
    // looking for the file.
    const struct {
        std::string body;
        int status;
        std::string sentence;
    } cases[] = {
        {"not json", 400, bad},
        {R"({"voices":[]})", 400, bad},
        {R"({"path":"a","path":"b"})", 400, bad},
        {R"({"path":"a.mp4","allSound":"yes"})", 400, bad},
        {path_body(clips() / "a.mov"), 400, "Only MP4 videos can be shared (a saved clip, or an MP4 export)"},
        {path_body(fx.dir() / "outside.mp4"), 400, "Only clips and exports in the clips folder can be shared"},
        {path_body(clips() / "empty.mp4"), 400, "That isn't a video file"},
        {path_body(clip), 413,
         "This video is 2 MB; shared clips can be at most 1 MB. Save a shorter part of it (or export it smaller) and "
         "share that."},
    };
    site.set_routes(json::array({check_route(200, {{"maxBytes", 1048576}, {"maxDurationSec", 1800}})}));
    // The limits learnt here hold for the minute: the big file's start asks nothing more.
    EXPECT_EQ(post("/api/share/limits").body, R"({"maxBytes":1048576,"maxSecs":1800.0})");
    for (const auto& c : cases) {
        const auto reply = post("/api/share/start", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.sentence) << c.body;
    }
    // The one request is that of the limits route; neither the refusals nor the 413 asked the site
    // again.
    EXPECT_EQ(requests_to("/api/share/check").size(), 1u);
    EXPECT_NE(testing::read_text(fx.state().data_dir / "share-limits.json").find("\"maxBytes\":1048576"),
              std::string::npos);
    // A refused start leaves no job behind, so the page has nothing to show as failed.
    EXPECT_TRUE(json::parse(fx.get("/api/status", {origin()}).body)["share"]["job"].is_null());

    set_sharing(false);
    // The same file was refused with 400 above. With sharing off it gets 403, so the switch is
    // checked before the path.
    EXPECT_EQ(post("/api/share/start", path_body(fx.dir() / "outside.mp4")).status, 403);
    EXPECT_EQ(post("/api/share/start", path_body(clip)).body,
              "Sharing is turned off (Settings → Saved & clips → Share links)");
    set_sharing(true);
    {
        // The server runs in this same process, so unsetting the variable reaches it at once. The
        // block's end brings the origin back.
        testing::ScopedEnv no_site("TICKREEL_SITE_ORIGIN", std::nullopt);
        const auto reply = post("/api/share/start", path_body(clip));
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, "Sharing isn't available in this build of the app (it has no site to upload to)");
    }
}

TEST_F(ShareRoutes, ASecondStartWhileOneRunsIsRefusedAndALaterOneGetsTheNextNumber) {
    const auto clip = clips() / kClipName;
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}));
    auto slow = check_route();
    // Two seconds in the check keep the first job running while the second start is tried.
    slow["delay_ms"] = 2000;
    site.set_routes(json::array({slow, upload_route()}));
    ASSERT_EQ(post("/api/share/start", json{{"path", clip.string()}}.dump()).body, R"({"id":1})");
    const auto second = post("/api/share/start", json{{"path", clip.string()}}.dump());
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "Another clip is being shared; wait for it to finish");
    EXPECT_EQ(follow()["state"], "done");
    // The refused start used up no number, so this job is 2 and not 3.
    EXPECT_EQ(post("/api/share/start", json{{"path", clip.string()}}.dump()).body, R"({"id":2})");
    EXPECT_EQ(follow()["state"], "done");
}

TEST_F(ShareRoutes, TheServicesFailuresEndTheJobWithTheirSentencesAndKeepNothing) {
    const auto clip = clips() / kClipName;
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}));
    // A link that leads away from the site's own origin is treated as an answer that wasn't
    // understood, even though its fields are all there.
    auto other_origin = created();
    other_origin["url"] = std::string("https://example.com/c/") + kShareId;
    // Without a token the link could never be deleted again, so an empty one counts as a bad
    // answer too.
    auto empty_token = created();
    empty_token["deleteToken"] = "";
    const std::string not_understood = "The share server's answer wasn't understood. Please try again later.";
    // The site fails in the check in the first case and in the upload in the others: a reason of
    // its own, a size it refuses, an answer that claims 2 MiB, a foreign link, no token, and a
    // connection dropped after 1000 bytes. The dropped one is compared up to the bracket, as the
    // rest depends on the network error.
    const struct {
        json check;
        json upload;
        std::string sentence;
    } cases[] = {
        {check_route(503), upload_route(), "The share server isn't available right now. Please try again later."},
        {check_route(), upload_route({{"status", 400}, {"body", R"({"message":"Clips of bosses only"})"}}),
         "Clips of bosses only"},
        {check_route(), upload_route({{"status", 413}, {"body", "too big"}}),
         "The video is too big to share (at most 100 MB)."},
        {check_route(), upload_route({{"body", "x"}, {"declared_length", 2u << 20}}), not_understood},
        {check_route(), upload_route({{"body", other_origin.dump()}}), not_understood},
        {check_route(), upload_route({{"body", empty_token.dump()}}), not_understood},
        {check_route(), upload_route({{"drop_after", 1000}}), "The upload failed ("},
    };
    for (const auto& c : cases) {
        // The new routes replace those of the case before, and the job before has ended by then,
        // so no case meets another's answers.
        site.set_routes(json::array({c.check, c.upload}));
        ASSERT_EQ(post("/api/share/start", json{{"path", clip.string()}}.dump()).status, 202);
        const auto job = follow();
        EXPECT_EQ(job["state"], "failed") << c.upload;
        EXPECT_TRUE(job["error"].get<std::string>().starts_with(c.sentence)) << job["error"];
        // shares.json is created with the first link that is kept, so its absence after each case
        // shows that no failed share left one.
        EXPECT_FALSE(fs::exists(fx.state().data_dir / "shares.json"));
        EXPECT_FALSE(tmp_has_share_files());
    }
    EXPECT_TRUE(log().find("Check the internet connection and try again.") != std::string::npos);
}

TEST_F(ShareRoutes, TheSoundCheckTellsTheVoicesAndASharedMixHoldsBoth) {
    const auto separate = clips() / kClipName;
    // The voices are told from the track titles: two tracks can be shared apart, "Game + Discord"
    // in one track can't, and the last title leaves it open whether there are any.
    ASSERT_TRUE(testing::make_titled_clip(separate, {"Game", "Discord"}));
    const auto together = clips() / "together.mp4";
    ASSERT_TRUE(testing::make_titled_clip(together, {"Game + Discord"}));
    const auto unknown = clips() / "unknown.mp4";
    ASSERT_TRUE(testing::make_titled_clip(unknown, {"Sound (may include voices)"}));
    const auto sound_only = clips() / "sound.mp4";
    // An MP4 with a sound track and no picture: the ending is right, but it can't be shared as a
    // video.
    ASSERT_EQ(testing::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "1", "-c:a",
                                    "aac", "-f", "mp4", sound_only.string()}),
              0);
    const struct {
        fs::path clip;
        int status;
        std::string answer;
    } cases[] = {
        {together, 200, R"({"voices":["discord"],"together":true,"unknown":false})"},
        {separate, 200, R"({"voices":["discord"],"together":false,"unknown":false})"},
        {unknown, 200, R"({"voices":[],"together":false,"unknown":true})"},
        {sound_only, 422, "That file can't be read as a video"},
    };
    for (const auto& c : cases) {
        const auto reply = post("/api/share/sound", json{{"path", c.clip.string()}}.dump());
        EXPECT_EQ(reply.status, c.status) << c.clip;
        EXPECT_EQ(reply.body, c.answer) << c.clip;
    }

    site.set_routes(json::array({check_route(), upload_route()}));
    // Naming discord asks for its voices to be kept, which means mixing two tracks into one.
    ASSERT_EQ(post("/api/share/start", json{{"path", separate.string()}, {"voices", {"discord"}}}.dump()).status, 202);
    ASSERT_EQ(follow()["state"], "done");
    const auto uploads = requests_to("/api/share");
    const std::string type = uploads.at(0)["headers"]["Content-Type"];
    // at(0) is the video, the first part of the upload; the picture comes second.
    const auto sent =
        split_multipart(testing::read_text(site_dir.path() / "upload.bin"), type.substr(type.find('=') + 1));
    testing::write_file(data.path() / "mix.mp4", sent.at(0).bytes);
    // One sound track holds both sources and its title says so, so a later sound check of this
    // file would still find the voices.
    EXPECT_EQ(testing::probe_entries(data.path() / "mix.mp4", "stream=codec_type:stream_tags=handler_name"),
              "video,VideoHandler\naudio,Game + Discord\n");
    // The numbers are the places of the two sound tracks in the clip, the game first.
    EXPECT_NE(log().find("Made the copy to share: Mix([0, 1])"), std::string::npos);
}

TEST_F(ShareRoutes, TheLimitsRouteAsksOnceAMinute) {
    // The site leaves out a longest duration here, and the answer still has maxSecs 1800: that is
    // what applies when the site names none.
    site.set_routes(json::array({check_route(200, {{"maxBytes", 1048576}})}));
    EXPECT_EQ(post("/api/share/limits").body, R"({"maxBytes":1048576,"maxSecs":1800.0})");
    EXPECT_EQ(post("/api/share/limits").body, R"({"maxBytes":1048576,"maxSecs":1800.0})");
    // The second request was answered from what the first one learnt.
    EXPECT_EQ(requests_to("/api/share/check").size(), 1u);
    const auto status = json::parse(fx.get("/api/share/status", {origin()}).body);
    // The whole object is compared, so a field added to this status has to be added here.
    EXPECT_EQ(
        status,
        json({{"available", true}, {"enabled", true}, {"job", nullptr}, {"maxBytes", 1048576}, {"maxSecs", 1800.0}}));
}

TEST_F(ShareRoutes, ACancelAfterTheLastByteDeletesTheNewLinkOnceTheSiteAnswers) {
    const auto clip = clips() / kClipName;
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}));
    // The site takes the whole body and then waits 3 s. In that gap all bytes are sent but the job
    // has neither link nor token, and the cancel has to fall into it.
    site.set_routes(json::array({check_route(), upload_route({{"delay_ms", 3000}}), delete_route()}));
    ASSERT_EQ(post("/api/share/start", json{{"path", clip.string()}}.dump()).status, 202);
    for (;;) {
        const auto job = share_status()["job"];
        if (job["state"] == "uploading" && job["sent"] == job["total"]) break;
        // A job that ended before the gap was seen would keep this loop going for good, so the
        // test stops here.
        ASSERT_EQ(job["state"] != "done" && job["state"] != "failed", true) << job;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(post("/api/share/cancel").status, 204);
    // The player sees the cancel at once, although the upload is still waiting for its answer.
    EXPECT_EQ(share_status()["job"]["state"], "cancelled");
    // The delete can't come before the site's answer, which brings the token. The wait is bounded
    // at about 10 s, and the count below fails if no request came.
    for (int i = 0; i < 1000 && requests_to(std::string("/api/share/") + kShareId).empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // Waits for the job's thread to end, so that the list, the log and the status read below are
    // final.
    sharing->share->jobs().stop_within(10s);
    const auto deletes = requests_to(std::string("/api/share/") + kShareId);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["method"], "DELETE");
    EXPECT_EQ(deletes[0]["headers"]["Authorization"], std::string("Bearer ") + kToken);
    // The link was taken back, so it mustn't stay in the player's list.
    EXPECT_TRUE(share::read_links(fx.state().data_dir / "shares.json").links.empty());
    EXPECT_NE(log().find(fmt::format("Deleted the share link {} again: its share was cancelled", kShareId)),
              std::string::npos);
    // The late answer from the site mustn't turn a cancelled job into a finished one.
    EXPECT_EQ(share_status()["job"]["state"], "cancelled");
}

TEST_F(ShareRoutes, ACancelDuringTheCopyEndsFfmpegAndLeavesNoCopy) {
    const auto clip = clips() / kClipName;
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game", "Discord"}));
    // A stand-in FFmpeg that probes with the real one and, for the copy, writes a start of it and waits.
    const auto stand_in = data.path() / "ffmpeg";
    const auto pid_file = data.path() / "copy.pid";
    // The copy is told from other calls by -movflags. "${@: -1}" is the last argument, the file to
    // write, and needs bash; its braces are doubled for fmt. exec makes sleep take over the
    // shell's process, so the number written down stays that of the process to be ended.
    testing::write_file(stand_in, fmt::format("#!/bin/bash\ncase \"$*\" in *-movflags*)\n"
                                              "  echo partial > \"${{@: -1}}\"; echo $$ > {}; exec sleep 600 ;;\n"
                                              "esac\nexec ffmpeg \"$@\"\n",
                                              pid_file.string()));
    fs::permissions(stand_in, fs::perms::owner_all);
    // The share routes keep the sharing object and not the cell, so the new cell is the one the
    // next job uses.
    sharing->sound.ffmpeg = ffmpeg_at(stand_in);
    site.set_routes(json::array({check_route(), upload_route()}));
    // Asking for the voices needs a mix, so the job goes through its "sound" step, where the
    // script waits.
    ASSERT_EQ(post("/api/share/start", json{{"path", clip.string()}, {"voices", {"discord"}}}.dump()).status, 202);
    while (!fs::exists(pid_file) || testing::read_text(pid_file).empty()) std::this_thread::sleep_for(10ms);
    // The shell creates the file before echo fills it, which is why the loop above waits for text
    // and not just for the file.
    const int pid = std::stoi(testing::read_text(pid_file));
    EXPECT_EQ(share_status()["job"]["step"], "sound");
    EXPECT_EQ(post("/api/share/cancel").status, 204);
    EXPECT_EQ(share_status()["job"]["state"], "cancelled");
    ASSERT_TRUE(sharing->share->jobs().stop_within(60s));
    // Signal 0 is not delivered; kill just tells whether the process exists. A result other than 0
    // means that it has ended and has been waited for.
    EXPECT_NE(::kill(pid, 0), 0);
    // The script had written "partial" to the copy's file before it waited, so there was something
    // to clean up.
    EXPECT_FALSE(tmp_has_share_files());
    EXPECT_TRUE(requests_to("/api/share").empty());
    EXPECT_NE(log().find(fmt::format("Share of {} cancelled", kClipName)), std::string::npos);
}

TEST_F(ShareRoutes, LinksAreListedNewestFirstDeletedOnTheSiteAndOpenedInTheBrowser) {
    // Puts a link straight into the list, with no upload, so the test sets its age and its origin
    // itself.
    const auto add = [&](const std::string& id, std::int64_t created, const std::string& url) {
        share::Link link{id, url, url + ".mp4", "2099-01-01T00:00:00Z", "token-" + id, id + ".mp4", created, false};
        ASSERT_TRUE(sharing->share->links().add_link(link, 0));
    };
    const std::string older = "OlderOlderOlderOlder01", newer = "NewerNewerNewerNewer01",
                      plain = "PlainPlainPlainPlain01";
    // They are added out of order: with the times 1000, 2000 and 1500 the list has to read newer,
    // plain, older.
    add(older, 1000, site.origin() + "/c/" + older);
    add(newer, 2000, site.origin() + "/c/" + newer);
    add(plain, 1500, "http://127.0.0.1:9/c/" + plain);
    const auto listed = json::parse(fx.get("/api/shares", {origin()}).body)["links"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], newer);
    EXPECT_EQ(listed[2]["id"], older);
    // The list goes to the page, which deletes by id; the token stays with the server.
    EXPECT_FALSE(listed[0].contains("deleteToken"));

    // When the site can't delete, the entry has to stay, or its token would be lost with it. The
    // second try below works because the link is still listed.
    site.set_routes(json::array({{{"method", "DELETE"}, {"path", "/api/share/" + newer}, {"status", 500}}}));
    auto reply = post("/api/shares/" + newer + "/delete");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, "The share server answered 500. Please try again later.");
    site.set_routes(json::array({{{"method", "DELETE"}, {"path", "/api/share/" + newer}, {"status", 200}}}));
    reply = post("/api/shares/" + newer + "/delete");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"deleted":true})");
    EXPECT_EQ(json::parse(fx.get("/api/shares", {origin()}).body)["links"].size(), 2u);
    reply = post("/api/shares/nope/delete");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "That link isn't in this PC's list (it may have expired already)");

    // xdg-open stands in as a script that writes down its arguments.
    const auto bin = data.path() / "bin";
    fs::create_directories(bin);
    const auto opened = data.path() / "opened.txt";
    // The script writes to another name and renames it, so the file is complete as soon as it
    // exists. It notes the number of arguments as well, to show that the link arrives as one.
    testing::write_file(bin / "xdg-open", fmt::format("#!/bin/sh\necho \"$#:$1\" > {}.tmp && mv {}.tmp {}\n",
                                                      opened.string(), opened.string(), opened.string()));
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The script's folder comes first in PATH and so hides a real xdg-open; the other programs are
    // still found behind it.
    testing::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    // This link isn't on the site's origin, so it is refused and no browser is started. Had it
    // been opened, the file would hold its address.
    EXPECT_EQ(post("/api/shares/" + plain + "/open").status, 400);
    EXPECT_EQ(post("/api/shares/" + older + "/open").status, 204);
    // The 204 can arrive before the script has run, so the file is waited for, about 10 s at most.
    for (int i = 0; i < 1000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(testing::read_text(opened), fmt::format("1:{}/c/{}\n", site.origin(), older));
    EXPECT_EQ(post("/api/shares/nope/open").status, 404);
}

}  // namespace
}  // namespace tickreel::server
