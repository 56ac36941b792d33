// The feedback form's capture, picture and discard routes through the real server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/feedback_draft.h"
#include "diagnostics/feedback_send.h"
#include "server/routes_feedback.h"
#include "server/server_fixture.h"
#include "support/media.h"

namespace tickreel::testing {
namespace {

// Checks how the feedback routes take a page picture, serve it by its token and discard a draft. A
// capture request gives the page's size; the route turns it into a scale, asks a callback for a
// JPEG and answers with a token, under which the picture can then be fetched. The tests supply
// that callback themselves, so no window is needed, and they keep a pointer to the same feedback
// object the routes use. post_capture sends an Origin that matches the server's own port and lets
// a test choose the content type.
RawReply post_capture(ServerFixture& server, const std::string& body, const std::string& type = "application/json") {
    const auto port = server.port();
    return raw_request(port, request_text("POST", "/api/feedback/capture", port,
                                          {"Origin: http://127.0.0.1:" + std::to_string(port), "Content-Type: " + type},
                                          body));
}

TEST(FeedbackRoutes, AHeldPictureIsServedByItsTokenAndDiscardTakesOnlyTheDraft) {
    TempDir dir;
    auto state = make_state(dir.path());
    // The last part is the callback that reaches the viewer. It is left empty because this test
    // puts its picture in place directly and never asks for a capture.
    server::FeedbackParts parts{
        std::make_shared<feedback::Feedback>(state, diagnostics::ReportSources{}, SystemClock::instance()),
        std::make_shared<JobPool>(),
        {}};
    const auto shot = feedback::make_screenshot(jpeg_of(640, 480));
    ASSERT_TRUE(shot);
    // Two separate pictures are set up: the latest one, held by the feedback object and served by
    // token, and the draft's, a file in the data folder. Discard must remove the second and leave
    // the first.
    parts.feedback->screenshots().set_latest(*shot);
    write_text(state->data_dir / std::string(feedback::kDraftPicture), jpeg_of(20, 20));
    // The lambda copies parts, but its members are shared pointers, so the routes see the picture
    // set above.
    ServerFixture server({[parts](server::RouteTable& table) { server::add_feedback_routes(table, parts); }});

    const auto served = server.get("/media/feedback/" + shot->token + ".jpg");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.header("content-type"), "image/jpeg");
    EXPECT_EQ(served.header("cache-control"), "no-store");
    // The bytes come back exactly as held, with no second encoding.
    EXPECT_EQ(served.body, *shot->jpeg);
    // These names are an upper-case extension, an empty token, a token that isn't held and a right
    // token without its extension. Each must give 404, so the name has to match exactly.
    for (const std::string& file : {shot->token + ".JPG", std::string(".jpg"), std::string(32, 'a') + ".jpg", shot->token})
        EXPECT_EQ(server.get("/media/feedback/" + file).status, 404) << file;

    const auto port = server.port();
    // Discard takes no body, so the request states a length of 0.
    const auto discarded = raw_request(
        port, request_text("POST", "/api/feedback/discard", port,
                           {"Origin: http://127.0.0.1:" + std::to_string(port), "Content-Length: 0"}));
    EXPECT_EQ(discarded.status, 204);
    EXPECT_FALSE(std::filesystem::exists(state->data_dir / std::string(feedback::kDraftPicture)));
    EXPECT_EQ(server.get("/media/feedback/" + shot->token + ".jpg").status, 200) << "the latest picture stays";
}

TEST(FeedbackRoutes, CaptureChecksThePageSizeThenAsksTheViewerForItsPicture) {
    TempDir dir;
    auto state = make_state(dir.path());
    auto feedback = std::make_shared<feedback::Feedback>(state, diagnostics::ReportSources{}, SystemClock::instance());
    auto jobs = std::make_shared<JobPool>();
    // The viewer's stand-in: a page picture at the scale asked for, each ask noted.
    auto asked = std::make_shared<std::vector<std::pair<double, int>>>();
    // The picture callback may run on a thread other than the test's, so adding to the list is
    // guarded.
    auto lock = std::make_shared<std::mutex>();
    // The callback works in two steps: given a time to wait, it returns either an error or a
    // function that takes the picture at a scale and quality. The sizes are cut to whole pixels,
    // so a scale of 0.01 gives 12x7 from 1280x720.
    server::FeedbackParts with_window{feedback, jobs, [asked, lock](std::chrono::milliseconds) {
                                          return Result<feedback::TakeJpeg>(
                                              [asked, lock](double scale, int quality) -> Result<std::string> {
                                                  std::lock_guard hold(*lock);
                                                  asked->emplace_back(scale, quality);
                                                  return jpeg_of(static_cast<std::uint32_t>(1280 * scale),
                                                                 static_cast<std::uint32_t>(720 * scale));
                                              });
                                      }};
    // Fails at the first step, as when the viewer can't be reached. The error text ends up after
    // the colon in the answer.
    server::FeedbackParts closed{feedback, jobs, [](std::chrono::milliseconds) -> Result<feedback::TakeJpeg> {
                                     return fail("the viewer isn't open");
                                 }};
    server::FeedbackParts no_window{feedback, jobs, {}};
    // Three servers, one for each state of the window, share one feedback object and one job pool.
    ServerFixture server({[with_window](server::RouteTable& table) { server::add_feedback_routes(table, with_window); }});
    ServerFixture shut({[closed](server::RouteTable& table) { server::add_feedback_routes(table, closed); }});
    ServerFixture headless({[no_window](server::RouteTable& table) { server::add_feedback_routes(table, no_window); }});

    const std::string shape = R"(Expected { "width", "height", "dpr" })";
    // The first four bodies fail on shape: a missing height, a height given as text, a repeated
    // width and a wrong content type. The other four have the right shape but a value out of
    // range. Their upper values lie just past the limits, since 20000 and a dpr of 8 are accepted
    // further down.
    const struct {
        std::string body;
        std::string type;
        int status;
        std::string answer;
    } refusals[] = {
        {R"({"width":1280})", "application/json", 400, shape},
        {R"({"width":1280,"height":"720"})", "application/json", 400, shape},
        {R"({"width":1280,"height":720,"width":640})", "application/json", 400, shape},
        {R"({"width":1280,"height":720})", "text/plain", 400, shape},
        {R"({"width":0.5,"height":720})", "application/json", 400, "That isn't the page's size"},
        {R"({"width":20000.5,"height":720})", "application/json", 400, "That isn't the page's size"},
        {R"({"width":1280,"height":720,"dpr":0.1})", "application/json", 400, "That isn't the page's size"},
        {R"({"width":1280,"height":720,"dpr":8.5})", "application/json", 400, "That isn't the page's size"},
    };
    for (const auto& r : refusals) {
        const auto answer = post_capture(server, r.body, r.type);
        EXPECT_EQ(answer.status, r.status) << r.body;
        EXPECT_EQ(answer.body, r.answer) << r.body;
    }
    EXPECT_TRUE(asked->empty()) << "a refused request asks for no picture";

    // An unknown key is ignored, and dpr may be left out.
    const auto taken = post_capture(server, R"({"width":1280,"height":720,"other":true})");
    ASSERT_EQ(taken.status, 200) << taken.body;
    const auto shot = nlohmann::json::parse(taken.body);
    EXPECT_EQ(shot["width"], 1280);
    EXPECT_EQ(shot["height"], 720);
    ASSERT_EQ(asked->size(), 1u);
    // The page is 1280 wide, under the 1600 pixel limit, so the scale stays at 1.0 and the picture
    // isn't enlarged. The second number is the JPEG quality.
    EXPECT_EQ(asked->front(), (std::pair<double, int>{1.0, 80}));
    EXPECT_EQ(server.get("/media/feedback/" + shot["token"].get<std::string>() + ".jpg").status, 200);

    // Cleared so that front() below is the first ask of this request and not the one before.
    asked->clear();
    EXPECT_EQ(post_capture(server, R"({"width":20000,"height":720,"dpr":8})").status, 200);
    ASSERT_FALSE(asked->empty());
    // A width of 20000 at dpr 8 is 160000 device pixels; fitting that into 1600 gives a scale of
    // 0.01. Only the first ask is checked, so the route may ask again.
    EXPECT_DOUBLE_EQ(asked->front().first, 1600.0 / 160000.0);

    // Both failures give 503 with the same opening words: one passes on the callback's own error,
    // the other is the answer when there is no callback at all.
    const auto viewer_shut = post_capture(shut, R"({"width":1280,"height":720})");
    EXPECT_EQ(viewer_shut.status, 503);
    EXPECT_EQ(viewer_shut.body, "Couldn't take a screenshot: the viewer isn't open");
    const auto no_app_window = post_capture(headless, R"({"width":1280,"height":720})");
    EXPECT_EQ(no_app_window.status, 503);
    EXPECT_EQ(no_app_window.body, "Couldn't take a screenshot: the app has no window yet");
}

}  // namespace
}  // namespace tickreel::testing
