/*
 * Runs whole imports of a shared replay against a local share site: the look-up, the question to
 * the user, the download, the cutting into segments and the saved folder. Download holds the site,
 * a temporary folder, a hand-driven clock and the slot that imports. A test first calls serve to
 * set the site's answers, then asked_and_accepted, then finished to wait for the end. The work
 * goes on in the background, so tests wait for a state before they act on it or check it. A failed
 * or cancelled import must leave no folder behind.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/read.h"
#include "replaydata/clean_copy.h"
#include "kept/kept_meta.h"
#include "share_site.h"

namespace tickreel::import {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string video_path = std::string("/c/") + share_id + ".mp4";

struct Download {
    ShareSite share;
    testing::TempDir dir;
    ManualClock clock;
    // Declared last so that it is destroyed first, while the folder and the clock it was built
    // with still exist.
    std::unique_ptr<testing_support::Slot> slot;

    Download() {
        testing::write_text(share.dir / "replay.gz", gzip(golden_document()));
        slot = std::make_unique<testing_support::Slot>(dir.path(), clock);
    }

    // The share's answers with `video` as the video's GET route; the HEAD gives `head_bytes`.
    void serve(json video, std::optional<std::uint64_t> head_bytes) {
        auto routes = ShareSite::share_routes(head_bytes, share.dir / "replay.gz");
        // The argument is a copy, so the path can be added here and the tests describe just the
        // answer itself.
        video["path"] = video_path;
        routes.push_back(video);
        share.site.set_routes(routes);
    }

    std::optional<ImportJob> asked_and_accepted() {
        if (!slot->imports->start_import(share_id)) return std::nullopt;
        auto asking = slot->settled_look_up();
        // If the look-up ends in another state, that job is returned unaccepted, so a caller that
        // expects a download has to check the state as well.
        if (!asking || asking->state != ImportState::asking) return asking;
        auto accepted = slot->imports->accept(share_id);
        if (!accepted) return std::nullopt;
        return *accepted;
    }

    std::optional<ImportJob> finished() const {
        return slot->wait_for([](const ImportJob& j) { return is_finished(j.state); });
    }
};

std::uint64_t video_size() { return fs::file_size(six_second_video()); }

TEST(FriendsReplay, IsDownloadedCutIntoSegmentsAndSavedWithItsCleanCopy) {
    testing::process_log();
    Download d;
    d.serve({{"file", six_second_video().string()}}, video_size());
    auto accepted = d.asked_and_accepted();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->state, ImportState::downloading);
    // Accepting answers the open question, so a second call finds none and gets a 409.
    auto again = d.slot->imports->accept(share_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().status, 409);
    EXPECT_EQ(again.error().sentence, "Nothing asks about that link anymore");

    auto done = d.finished();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->state, ImportState::done) << done->error.value_or("");
    ASSERT_TRUE(done->kept_id);
    EXPECT_EQ(done->received, video_size());
    const auto folder = d.slot->app->kept_dir.read() / *done->kept_id;
    // The part of the id before its first hyphen prefixes the names of the video files.
    const std::string run = done->kept_id->substr(0, done->kept_id->find('-'));
    EXPECT_TRUE(fs::exists(folder / (run + "_init.mp4")));
    EXPECT_TRUE(fs::exists(folder / (run + "_seg_000000.m4s")));
    // Working files carry the prefix "import." and must be gone once the job is done.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with("import.")) << e.path();

    // The expected replay.json is built from a fresh reading of the same document: what gets saved
    // is the clean copy written from the parsed data, not the bytes received.
    auto golden = read_replay_data(golden_document(), std::nullopt);
    ASSERT_TRUE(golden);
    EXPECT_EQ(testing::read_text(folder / "replay.json"), replaydata::replaycheck::write_clean_copy(*golden));
    const auto meta = json::parse(testing::read_text(folder / "meta.json"));
    EXPECT_EQ(meta["kind"], "imported");
    EXPECT_EQ(meta["replayKind"], "boss");
    EXPECT_EQ(meta["imported"], true);
    EXPECT_EQ(meta["shareId"], share_id);
    EXPECT_EQ(meta["shareUrl"], d.share.site.origin() + "/c/" + share_id);
    EXPECT_EQ(meta["audio"], json::array({"game"}));
    EXPECT_NEAR(meta["durationSecs"].get<double>(), 6.0, 0.2);
    EXPECT_EQ(meta["segments"][0]["pdt"], 0);
    EXPECT_TRUE(d.slot->library->with([&](const kept::KeptLibrary& l) { return kept::find_entry(l, *done->kept_id); }));
    EXPECT_FALSE(
        testing::log_lines_containing(fmt::format("Imported the share {} as kept/{}", share_id, *done->kept_id))
            .empty());
    EXPECT_EQ(d.slot->imports->imports_running(), 0u);
}

TEST(FriendsReplay, EachHostileDownloadEndsWithItsSentenceAndLeavesNoFolder) {
    const std::uint64_t size = video_size();
    // The playlist points at a real video, so a tool that followed it would find something
    // playable. It has to be refused for being a playlist.
    const auto hls = [&] {
        // A playlist that names a local file, dressed up as the video.
        return json{{"body", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\n" + six_second_video().string() +
                                 "\n#EXT-X-ENDLIST\n"}};
    }();
    // The sizes choose which check speaks. Closing one byte early cuts the download short. A
    // chunked answer declares no length, so the excess over the announced size shows only as it
    // arrives. With no size from the HEAD, 1'100'000 bytes run into the limit of 1'048'576; that
    // is rounded up to 2 MB so the sentence doesn't claim 1 MB is over 1 MB. The usual limit,
    // 629'145'600, is 600 times 1'048'576. A redirect is reported as the answer, not followed.
    const struct {
        std::string name;
        json video;
        std::optional<std::uint64_t> head_bytes;
        std::uint64_t max_bytes;
        std::string error;
    } cases[] = {
        {"one byte short",
         {{"file", six_second_video().string()}, {"close_after", size - 1}, {"declared_length", size}},
         size,
         629'145'600,
         "The download was cut short. Please try again."},
        {"more than announced",
         {{"file", six_second_video().string()}, {"chunked", true}},
         size - 1,
         629'145'600,
         "The video is bigger than the share site said"},
        {"other length than the look-up's",
         {{"file", six_second_video().string()}},
         size + 5,
         629'145'600,
         "The video isn't the size the share site said"},
        {"over the limit while arriving",
         {{"body", std::string(1'100'000, 'v')}, {"chunked", true}},
         std::nullopt,
         1'048'576,
         "This clip is too big to import (2 MB; at most 1 MB)."},
        {"redirect",
         {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/x.mp4"}}}},
         size,
         629'145'600,
         "The share site answered 302 Found. Please try again later."},
        {"expired", {{"status", 410}}, size, 629'145'600, "This link has expired or was deleted."},
        {"a playlist, not a video", hls, std::nullopt, 629'145'600, "The video doesn't go with its replay data"},
        {"nothing at all", {{"body", ""}}, std::nullopt, 629'145'600, "The download was cut short. Please try again."},
    };
    for (const auto& c : cases) {
        Download d;
        // Built here instead of through serve, because each case brings its own size limit.
        auto routes = ShareSite::share_routes(c.head_bytes, d.share.dir / "replay.gz", c.max_bytes);
        auto video = c.video;
        video["path"] = video_path;
        routes.push_back(video);
        d.share.site.set_routes(routes);
        auto accepted = d.asked_and_accepted();
        ASSERT_TRUE(accepted) << c.name;
        auto job = d.finished();
        ASSERT_TRUE(job) << c.name;
        EXPECT_EQ(job->state, ImportState::failed) << c.name;
        EXPECT_EQ(job->error.value_or(""), c.error) << c.name;
        EXPECT_TRUE(d.slot->entry_folders().empty()) << c.name;
        for (const auto& request : d.share.site.requests()) EXPECT_NE(request["path"], "/x.mp4") << c.name;
    }
}

TEST(FriendsReplay, ADownloadThatPausesNinetySecondsOnTheClockStalls) {
    Download d;
    d.serve({{"file", six_second_video().string()}, {"stall_after", 1000}, {"declared_length", video_size()}},
            video_size());
    ASSERT_TRUE(d.asked_and_accepted());
    // The clock may move only once the bytes before the pause are counted, so that the whole 90
    // seconds fall into the pause: 89'000 ms and then the last 1'000.
    ASSERT_TRUE(d.slot->wait_for([](const ImportJob& j) { return j.received >= 1000; }));
    d.clock.advance(89'000);
    d.clock.advance(1'000);
    auto job = d.finished();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->error.value_or(""), "The download stalled. Please try again.");
    EXPECT_TRUE(d.slot->entry_folders().empty());
}

TEST(FriendsReplay, CancellingDuringTheDownloadLeavesNoFolderAndTheJobCancelled) {
    Download d;
    d.serve({{"file", six_second_video().string()}, {"stall_after", 1000}, {"declared_length", video_size()}},
            video_size());
    ASSERT_TRUE(d.asked_and_accepted());
    ASSERT_TRUE(d.slot->wait_for([](const ImportJob& j) { return j.received >= 1000; }));
    // The site has stopped sending, so the download can't finish by itself before the cancel takes
    // effect.
    d.slot->imports->cancel_import();
    d.slot->imports.reset();  // waits for the download's end
    EXPECT_TRUE(d.slot->entry_folders().empty());
    // The app outlives its importer, so its count of running imports can still be read and must be
    // back at zero.
    EXPECT_EQ(d.slot->app->importing.load(), 0u);
}

TEST(FriendsReplay, AReplayJsonThatCantBeWrittenIsToldByTheSystemsWordsAlone) {
    Download d;
    // The site holds back the video until this file exists, which gives the test time to change
    // the new folder first.
    const auto go = d.dir / "answer";
    d.serve({{"file", six_second_video().string()}, {"answer_when", go.string()}}, video_size());
    ASSERT_TRUE(d.asked_and_accepted());
    // The folder is made before the video's answer comes: a folder in the way of replay.json fails its save.
    ASSERT_TRUE(d.slot->wait_for([&](const ImportJob&) { return !d.slot->entry_folders().empty(); }));
    // A file can't be written over a folder, so saving fails with error 21. The message leaves out
    // the path, and the clean-up has to remove this folder along with the rest.
    fs::create_directory(d.slot->entry_folders().front() / "replay.json");
    testing::write_text(go, "");
    auto job = d.finished();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, ImportState::failed);
    EXPECT_EQ(job->error.value_or(""), "Can't save it in the Saved library: Is a directory (os error 21)");
    EXPECT_TRUE(d.slot->entry_folders().empty());
}

}  // namespace
}  // namespace tickreel::import
