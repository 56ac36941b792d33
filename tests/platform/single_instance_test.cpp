/*
 * Checks that one running program at a time holds a runtime folder. The first claim returns an
 * instance; a later claim on the same folder passes its arguments and working folder to the first,
 * sets the handed flag and succeeds with a null pointer. The claim lasts as long as the instance
 * that holds it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "platform/single_instance.h"
#include "support/test_support.h"

namespace tickreel::platform {
namespace {

TEST(SingleInstance, ALaterStartIsHandedToTheFirstWithItsArguments) {
    testing::TempDir dir;
    auto runtime = dir / "tickreel";
    // Starts as true, so the check below shows that claim itself writes false.
    bool handed = true;
    auto first = SingleInstance::claim(runtime, {{"tickreel"}, "/"}, handed);
    ASSERT_TRUE(first) << error_text(first.error());
    ASSERT_FALSE(handed);
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    // The folder didn't exist before, so claim has made it, open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::mutex lock;
    std::condition_variable cv;
    std::optional<SecondStart> got;
    (*first)->serve([&](SecondStart s) {
        std::lock_guard g(lock);
        got = std::move(s);
        cv.notify_all();
    });

    bool second_handed = false;
    auto second = SingleInstance::claim(runtime, {{"tickreel", "--minimized"}, "/home/p"}, second_handed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second_handed);
    EXPECT_EQ(second->get(), nullptr);
    std::unique_lock g(lock);
    // The condition is tested before waiting, so a callback that has already run isn't missed. The
    // 30 seconds are only an upper bound.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return got.has_value(); }));
    EXPECT_EQ(got->args, (std::vector<std::string>{"tickreel", "--minimized"}));
    EXPECT_EQ(got->cwd, "/home/p");
}

TEST(SingleInstance, TheClaimIsFreeAgainOnceTheFirstEnds) {
    testing::TempDir dir;
    bool handed = false;
    {
        // The end of this block destroys the instance and so frees the claim.
        auto first = SingleInstance::claim(dir / "rt", {{"tickreel"}, "/"}, handed);
        ASSERT_TRUE(first);
    }
    auto again = SingleInstance::claim(dir / "rt", {{"tickreel"}, "/"}, handed);
    ASSERT_TRUE(again);
    EXPECT_FALSE(handed);
    EXPECT_NE(again->get(), nullptr);
}

TEST(SingleInstance, RefusesAFolderOfAnotherUser) {
    // Giving a folder to another user with chown takes root.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
    testing::TempDir dir;
    auto runtime = dir / "rt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chown(runtime.c_str(), 12345, 12345), 0);
    bool handed = false;
    // The mode is 0700 as claim would make it, so the foreign owner alone has to be reason enough
    // to refuse.
    EXPECT_FALSE(SingleInstance::claim(runtime, {{"tickreel"}, "/"}, handed));
}

}  // namespace
}  // namespace tickreel::platform
