// GET /icons/item/{id}.png through the real server, from a cached picture (no download needed).
#include <gtest/gtest.h>

#include "server/item_icons.h"
#include "server_fixture.h"
#include "state/app_state.h"

namespace tickreel::server {
namespace {

TEST(ItemIconRoute, ServesACachedPictureWithItsHeadersWhileSwitchedOn) {
    testing::TempDir scratch;
    auto parts = testing::make_parts(scratch.path());
    // Nothing listens at this base: only cached pictures can be answered.
    auto pictures = std::make_shared<itemicons::ItemPictureState>(
        scratch / "items", "https://127.0.0.1:9/cache/item/icon", SystemClock::instance());
    const std::string png("\x89PNG\r\n\x1a\nrest", 12);
    testing::write_file(scratch / "items" / "4151.png", png);
    testing::ServerFixture fx{
        {[&](RouteTable& table) { add_item_icon_route(table, parts.state, parts.jobs, pictures); }}, parts};
    auto reply = fx.get("/icons/item/4151.png");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, png);
    EXPECT_EQ(reply.header("content-type"), "image/png");
    EXPECT_EQ(reply.header("cache-control"), "max-age=86400");
    EXPECT_EQ(fx.get("/icons/item/4151.PNG").status, 404);
    state::change_settings(fx.state(), [](state::Config& c) { c.item_pictures = false; });
    EXPECT_EQ(fx.get("/icons/item/4151.png").status, 404);
}

}  // namespace
}  // namespace tickreel::server
