// Clips cut from a buffer FFmpeg made: by the clips thread over the real index and tools, and by the real
// program from the viewer's routes, Dink's posts and a journal left from the last run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "capture/peers.h"
#include "clips/clip_writer.h"
#include "platform/spawn.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double probed_secs(const fs::path& file) {
    const auto text = probe_entries(file, "format=duration");
    // A file that can't be probed gives -1, which fails the callers' checks of length instead of
    // throwing from stod.
    return text.empty() ? -1 : std::stod(text);
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing folder sets `ec` and gives an empty list, so tests can ask before any clip was
    // made. Subfolders aren't entered: clips in "Highlights" don't count for the folder above.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
}

// The clips thread's parts over a buffer folder, with the program's own tools.
struct ClipBench {
    TempDir dir;
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "rec", dir / "clips");
    std::shared_ptr<state::FootageGate> gate = std::make_shared<state::FootageGate>(app);
    std::shared_ptr<buffer::IndexCell> index = std::make_shared<buffer::IndexCell>(SystemClock::instance());
    std::shared_ptr<clips::PendingClips> pending = std::make_shared<clips::PendingClips>(dir / "data");
    std::shared_ptr<state::AudioStreams> streams = std::make_shared<state::AudioStreams>(dir / "data" / "streams.json");
    // Declared last, because its initializer reads the members above. The writer shares them, so a
    // test can change the gate, the index or the waiting list and the writer sees it.
    clips::ClipWriter writer{[&] {
        clips::ClipParts parts{.clock = SystemClock::instance()};
        parts.state = app;
        parts.gate = gate;
        parts.index = index;
        parts.clips = pending;
        parts.audio_streams = streams;
        parts.ffmpeg = std::make_shared<state::FfmpegCell>("ffmpeg");
        return parts;
    }()};

    fs::path buffer() const { return dir / "rec" / "buffer"; }
    // Call this after the footage is made: it replaces the empty index with one read from the
    // folder as it is now.
    void open_index() {
        index->with([&](buffer::BufferIndex& i) { i = buffer::BufferIndex::open(buffer(), SystemClock::instance()); });
    }
    // A highlight clip over the whole of what the index holds, handed to the writer as the recorder would.
    clips::PendingClip highlight_over_buffer() {
        // Both ends are dereferenced unchecked, so the index must already hold footage:
        // make_hls_run, then open_index, then this.
        const auto [from, to] = index->with([](const buffer::BufferIndex& i) {
            return std::pair{*i.oldest_start_ms(), *i.newest_end_ms()};
        });
        clips::PendingClip clip{.id = clips::next_clip_id(),
                                .title = "Pet Olmlet",
                                .start_ms = from,
                                .end_ms = to,
                                .focus_ms = from + 1000,
                                .taken = true,
                                .highlight = clips::HighlightKind::pet};
        // The clip is put on the waiting list as well as returned, with the same id in both, so
        // tests can see whether the writer took it off the list.
        pending->change([&](clips::ClipLists& lists) {
            lists.pending.push_back(clip);
            return true;
        });
        return clip;
    }
};

TEST(ClipsThread, AHighlightGoesToHighlightsWithItsSoundTracksNamed) {
    ClipBench bench;
    ASSERT_TRUE(make_hls_run(bench.buffer(), "1700000000000", false, 3, 3));
    // The names are kept under the run's id, which must be the one the footage was made with. The
    // clip's first sound track, the mix, is then named after the other two: "Game + Discord".
    bench.streams->record("1700000000000", {"mix", "game", "discord"}, std::nullopt);
    bench.open_index();
    bench.writer.write_all({bench.highlight_over_buffer()});
    const auto made = files_in(bench.dir / "clips" / "Highlights");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(probe_entries(made[0], "stream_tags=handler_name"), "VideoHandler\nGame + Discord\nGame\nDiscord\n");
    EXPECT_TRUE(bench.pending->empty());
    // The journal file is gone once the list is empty, rather than left behind as an empty list.
    EXPECT_FALSE(fs::exists(bench.dir / "data" / "pending-clips.json"));
}

TEST(ClipsThread, FragmentedFootageIsCopiedThroughItsInitFile) {
    ClipBench bench;
    ASSERT_TRUE(make_hls_run(bench.buffer(), "1700000000001", true, 3));
    bench.open_index();
    bench.writer.write_all({bench.highlight_over_buffer()});
    const auto made = files_in(bench.dir / "clips" / "Highlights");
    ASSERT_EQ(made.size(), 1u);
    // Any length from 2 to 4 s passes.
    EXPECT_NEAR(probed_secs(made[0]), 3.0, 1.0);
}

TEST(ClipsThread, AClipTakenWhileFootageIsDeletedWaitsForTheNextPass) {
    ClipBench bench;
    ASSERT_TRUE(make_hls_run(bench.buffer(), "1700000000000", false, 2));
    bench.open_index();
    const auto clip = bench.highlight_over_buffer();
    // Footage counts as being deleted for as long as `deletion` is held, so the pass below must
    // leave the clip alone.
    auto deletion = bench.gate->begin_deletion();
    bench.writer.write_all({clip});
    ASSERT_EQ(bench.pending->copy().size(), 1u);
    // The clip was handed over as taken; the writer clears that in the list, so that a later pass
    // can pick it up again.
    EXPECT_FALSE(bench.pending->copy()[0].taken);
    EXPECT_TRUE(files_in(bench.dir / "clips" / "Highlights").empty());
    // Ends the deletion. Without this the second pass would put the clip off as well.
    deletion.reset();
    bench.writer.write_all({clip});
    EXPECT_EQ(files_in(bench.dir / "clips" / "Highlights").size(), 1u);
    EXPECT_TRUE(bench.pending->empty());
}

TEST(ClipsThread, AClipWhoseFileTookItsNameBeforeAStopIsFinishedNotCutAgain) {
    ClipBench bench;
    ASSERT_TRUE(make_hls_run(bench.buffer(), "1700000000000", false, 3));
    bench.open_index();
    auto clip = bench.highlight_over_buffer();
    bench.writer.write_all({clip});
    const auto made = files_in(bench.dir / "clips" / "Highlights");
    ASSERT_EQ(made.size(), 1u);
    // As the journal holds it when the program stopped right after the rename.
    clip.named = clips::NamedClip{made[0], 0.0, 3.0};
    // The first pass took the clip off the list, so it is put back, now with the name of its
    // finished file.
    bench.pending->change([&](clips::ClipLists& lists) {
        lists.pending.push_back(clip);
        return true;
    });
    std::optional<clips::SavedClip> saved;
    // A copy of the parts, so the hook below is set for the second writer only; the list, index
    // and gate are still shared with the first.
    auto parts = bench.writer.parts();
    parts.write_replay_data = [&](const clips::SavedClip& written) { saved = written; };
    clips::ClipWriter again(parts);
    again.write_all({clip});
    // The same single path as before: a second cut would have added a file.
    EXPECT_EQ(files_in(bench.dir / "clips" / "Highlights"), made);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, made[0]);
    EXPECT_FALSE(saved->segments.empty());
    // Compared exactly, as this is the 3.0 given in clip.named above and not a length measured
    // from the file.
    EXPECT_EQ(saved->length_secs, 3.0);
    EXPECT_TRUE(bench.pending->empty());
}

void write_config(const fs::path& data, std::uint16_t port, const fs::path& clips, const std::string& extra = "") {
    fs::create_directories(data);
    // `extra` goes in right before the closing brace, so it has to begin with a comma. The doubled
    // braces are fmt's way of writing single ones.
    write_text(data / "config.json", fmt::format(R"({{"port": {}, "recordingEnabled": false, "clipsDir": "{}"{}}})",
                                                 port, clips.string(), extra));
}

// The path of the n-th "Saved clip" line of the log.
std::string saved_clip_path(const std::string& log, int n = 1) {
    // The dot doesn't match a line break, so a match stays within one line of the log. With fewer
    // than `n` such lines the result is an empty string.
    static const std::regex line(R"(Saved clip (.*\.mp4) \(\d+ s\))");
    int seen = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        if (++seen == n) return (*it)[1];
    }
    return "";
}

TEST(ClipsProgram, TheViewerSavesTheLastSecondsAtOnceWithoutACapture) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_config(data, port, dir / "clips");
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 40));
    // Moves the end of the run to now, so that the last 30 s asked for below lie within the 40 s
    // of footage. It has to happen before the program starts and reads the folder.
    ASSERT_TRUE(end_run_at(data / "buffer", "1700000000000", state::now_ms()));

    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto answer = http_post(port, "/api/clips/last", "");
    // The answer comes before the clip is cut, so the test goes on to wait for the log line.
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.body, R"({"secs":30})");
    ASSERT_TRUE(program.wait_for_log("Saved clip ")) << program.log();
    const auto log = program.log();
    EXPECT_NE(log.find("Saving the last 30 s, from the viewer"), std::string::npos);
    const fs::path clip = saved_clip_path(log);
    // The path was taken from a line with any number of seconds; putting the line together again
    // checks that it says 30.
    EXPECT_NE(log.find("Saved clip " + clip.string() + " (30 s)"), std::string::npos) << log;
    EXPECT_TRUE(
        std::regex_match(clip.filename().string(), std::regex(R"(Tickreel \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.mp4)")))
        << clip;
    EXPECT_EQ(clip.parent_path(), dir / "clips");
    EXPECT_NEAR(probed_secs(clip), 30.0, 1.1);
    // The clip leaves the waiting list once its replay data is written too.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(data / "pending-clips.json"); }, 60s));
    EXPECT_EQ(program.terminate(), 0);
}

TEST(ClipsProgram, RefusesWithoutFootageOrWithoutFFmpeg) {
    TempDir dir;
    const auto empty = dir / "empty";
    const auto port = free_port();
    write_config(empty, port, dir / "clips");
    {
        // The inner scope ends this program before the second one starts with its own data folder
        // and port.
        Program program(empty, dir / "run");
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        const auto answer = http_post(port, "/api/clips/last", "");
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.body, "Nothing is being recorded yet (Start recording first)");
        EXPECT_EQ(program.terminate(), 0);
    }
    const auto data = dir / "data";
    const auto port2 = free_port();
    write_config(data, port2, dir / "clips");
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 2));
    // An unreadable journal must not keep the program from starting: it is logged, set aside with
    // ".bad" added to its name, and the start goes on.
    write_text(data / "pending-clips.json", "not json");
    // PATH names a folder that doesn't exist, so no ffmpeg is found there. There is footage this
    // time, which leaves the missing engine as the reason for the refusal.
    Program program(data, dir / "run2", {"--headless"}, std::nullopt, {.env = {{"PATH", (dir / "nothing").string()}}});
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto answer = http_post(port2, "/api/clips/last", "");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "The video engine isn't there yet");
    EXPECT_NE(program.log().find("Ignoring pending-clips.json: "), std::string::npos) << program.log();
    EXPECT_TRUE(fs::exists(data / "pending-clips.json.bad"));
    EXPECT_EQ(program.terminate(), 0);
}

TEST(ClipsProgram, AWaitingClipIsCutOnTheFirstPassAfterARestart) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    write_config(data, port, dir / "clips");
    // Read once, so that the footage and the waiting clip end at the same millisecond.
    const std::int64_t now = state::now_ms();
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 12));
    ASSERT_TRUE(end_run_at(data / "buffer", "1700000000000", now));
    // The journal has to be there before the program starts. The clip covers the last 10 s of 12 s
    // of footage, so nothing more needs to be recorded before it can be cut.
    write_text(
        data / "pending-clips.json",
        fmt::format(R"([{{"highlight":null,"also":[],"title":"","startMs":{},"endMs":{},"focusMs":{},"secs":10}}])",
                    now - 10'000, now, now));
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("Saved clip ")) << program.log();
    EXPECT_NE(program.log().find("1 clips were still waiting for their footage when the app stopped; making them now"),
              std::string::npos);
    EXPECT_NEAR(probed_secs(saved_clip_path(program.log())), 10.0, 1.1);
    EXPECT_EQ(program.terminate(), 0);
    // Looked at after the program has ended, when nothing can change the file any more.
    EXPECT_FALSE(fs::exists(data / "pending-clips.json"));
}

TEST(ClipsProgram, DinkPostsOfADropAndAPetMakeOneHighlightClip) {
    TempDir dir;
    const auto data = dir / "data";
    const auto port = free_port();
    // The necklace below is worth 5000 × 1, above the limit of 1000, so the drop counts as a
    // highlight.
    write_config(data, port, dir / "clips", R"(, "highlightDrops": true, "highlightDropValue": 1000)");
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 30));
    ASSERT_TRUE(end_run_at(data / "buffer", "1700000000000", state::now_ms()));
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const nlohmann::json loot{{"type", "LOOT"},
                              {"playerName", "Ann"},
                              {"extra",
                               {{"source", "Vorkath"},
                                {"items", {{{"name", "Dragonbone necklace"}, {"priceEach", 5000}, {"quantity", 1}}}}}}};
    const nlohmann::json pet{{"type", "PET"}, {"playerName", "Ann"}, {"extra", {{"petName", "Vorki"}}}};
    EXPECT_EQ(http_post(port, "/dink", loot.dump()).status, 204);
    EXPECT_EQ(http_post(port, "/dink", pet.dump()).status, 204);
    ASSERT_TRUE(program.wait_for_log("Saved clip ")) << program.log();
    const auto log = program.log();
    // Which line is logged depends on timing: the second post either widens a clip that is still
    // waiting or finds its moment covered by one already made. Both are right, as long as one file
    // comes out.
    const bool merged = log.find("takes in another moment") != std::string::npos;
    const bool already = log.find("is in a highlight clip already") != std::string::npos;
    EXPECT_TRUE(merged || already) << log;
    EXPECT_EQ(program.terminate(), 0);
    // Counted after the program has ended, so a second clip can't turn up after the check.
    EXPECT_EQ(files_in(dir / "clips" / "Highlights").size(), 1u);
}

}  // namespace
}  // namespace tickreel::testing
