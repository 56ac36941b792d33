// The feedback form's picture and discard routes through the real server.
#include <gtest/gtest.h>

#include <memory>

#include "diagnostics/feedback_draft.h"
#include "diagnostics/feedback_send.h"
#include "server/routes_feedback.h"
#include "server/server_fixture.h"
#include "support/media.h"

namespace tickreel::testing {
namespace {


TEST(FeedbackRoutes, AHeldPictureIsServedByItsTokenAndDiscardTakesOnlyTheDraft) {
    TempDir dir;
    auto state = make_state(dir.path());
    server::FeedbackParts parts{std::make_shared<feedback::Feedback>(state, diagnostics::ReportSources{}),
                                std::make_shared<JobPool>(), {}};
    const auto shot = feedback::make_screenshot(jpeg_of(640, 480));
    ASSERT_TRUE(shot);
    parts.feedback->screenshots().set_latest(*shot);
    write_text(state->data_dir / std::string(feedback::kDraftPicture), jpeg_of(20, 20));
    ServerFixture server({[parts](server::RouteTable& table) { server::add_feedback_routes(table, parts); }});

    const auto served = server.get("/media/feedback/" + shot->token + ".jpg");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.header("content-type"), "image/jpeg");
    EXPECT_EQ(served.header("cache-control"), "no-store");
    EXPECT_EQ(served.body, *shot->jpeg);
    for (const std::string& file : {shot->token + ".JPG", std::string(".jpg"), std::string(32, 'a') + ".jpg", shot->token})
        EXPECT_EQ(server.get("/media/feedback/" + file).status, 404) << file;

    const auto port = server.port();
    const auto discarded = raw_request(
        port, request_text("POST", "/api/feedback/discard", port,
                           {"Origin: http://127.0.0.1:" + std::to_string(port), "Content-Length: 0"}));
    EXPECT_EQ(discarded.status, 204);
    EXPECT_FALSE(std::filesystem::exists(state->data_dir / std::string(feedback::kDraftPicture)));
    EXPECT_EQ(server.get("/media/feedback/" + shot->token + ".jpg").status, 200) << "the latest picture stays";
}

}  // namespace
}  // namespace tickreel::testing
