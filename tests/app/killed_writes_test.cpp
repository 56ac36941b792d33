// The real program killed (SIGKILL) at its write steps while it saves a replay, cuts a clip, deletes
// footage, changes its settings, moves its recordings, imports a friend's replay or installs an update,
// then started again: a finished save is listed, every segment is on one side of a move, and no torn file
// passes for a whole one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/killed_writes.h"
#include "import/share_site.h"
#include "support/media.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"
#include "update/update_site.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The system clock in epoch milliseconds, the scale the event times are written in; a clip test
// moves its footage up to this moment.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The least a program needs to run here. Recording is off, so the footage in a scene is what the
// test put there. `clipsDir` is absolute and built from `root`, so it holds only while the folders
// stand at the path given here. `clipSeconds` is left out on purpose of the tests below: they
// count on its unset value, 30.
void write_settings(const fs::path& root, std::uint16_t port) {
    fs::create_directories(root / "data");
    write_text(root / "data/config.json",
               json{{"port", port}, {"recordingEnabled", false}, {"clipsDir", (root / "clips").string()}}.dump());
}

// Two recorded runs (MPEG-TS and fMP4) and a few timeline events during them.
void make_footage(const fs::path& root, std::uint16_t port) {
    write_settings(root, port);
    // A failed ASSERT leaves this function alone, not the test; sweep_kills looks for a fatal
    // failure right after `prepare` and returns before any kill.
    ASSERT_TRUE(make_hls_run(root / "data/buffer", "1700000000000", false, 4));
    ASSERT_TRUE(make_hls_run(root / "data/buffer", "1700000000001", true, 4));
    std::string events;
    // The times fall 0.5, 1.5 and 2.5 s after the number that names the first run, 1700000000000.
    for (std::int64_t at : {1700000000500, 1700000001500, 1700000002500})
        events += json{{"player", "Blue Tit"}, {"ts", at}, {"type", "kill"}}.dump() + "\n";
    write_text(root / "data/events.jsonl", events);
}

// Records a wrong status without stopping the caller. A body that isn't JSON gives a discarded
// value instead of an exception, so a caller that needs an object has to check for it, as
// expect_footage_whole does.
json api_json(const Scene& scene, const std::string& path) {
    const auto answer = scene_get(scene, path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
}

// Every segment a timeline answer lists is served whole: as many bytes as its record says.
void expect_footage_whole(const Scene& scene, const json& timeline) {
    // Also stops at the discarded value api_json gives for an unreadable body, before anything is
    // looked up in it.
    ASSERT_TRUE(timeline.is_object()) << timeline;
    for (const auto& segment : timeline["segments"]) {
        const auto media = scene_get(scene, segment["url"].get<std::string>());
        EXPECT_EQ(media.status, 200) << segment;
        // A segment cut short by the kill shows here as fewer bytes than its record promises. Only
        // the length is compared; the move tests compare contents through media_in.
        EXPECT_EQ(media.body.size(), segment["bytes"].get<std::size_t>()) << segment;
    }
}

// Ids in the order the program lists them. The import test compares the whole vector, so a second
// entry fails it as much as a wrong one.
std::vector<std::string> kept_ids(const Scene& scene) {
    std::vector<std::string> ids;
    const auto list = api_json(scene, "/api/kept");
    for (const auto& item : list["items"]) ids.push_back(item["id"]);
    return ids;
}

// The recorded media under a recordings folder, by path, with a hash of its bytes.
std::map<std::string, std::size_t> media_in(const fs::path& recordings) {
    std::map<std::string, std::size_t> out;
    std::error_code ec;
    // With `ec` a folder that doesn't exist gives an empty map rather than an exception, which is
    // just what the side a move has emptied should give.
    for (fs::recursive_directory_iterator it(recordings / "buffer", ec), end; !ec && it != end; it.increment(ec)) {
        const auto extension = it->path().extension();
        // Other files in the buffer are left out, so they may differ between the two sides without
        // failing a comparison. The key is relative to the recordings folder, so the maps of two
        // different folders are equal when they hold the same files.
        if (it->is_regular_file() && (extension == ".ts" || extension == ".m4s" || extension == ".mp4"))
            out[fs::relative(it->path(), recordings).string()] = std::hash<std::string>{}(read_text(it->path()));
    }
    return out;
}

// Reads the file on disk, not the program's answer. A `recordingsDir` that is absent or null means
// the recordings are in the data folder, as in the prepared scene.
fs::path configured_recordings(const Scene& scene) {
    const auto config = json::parse(read_text(scene.data() / "config.json"));
    if (!config.contains("recordingsDir") || config["recordingsDir"].is_null()) return scene.data();
    return config["recordingsDir"].get<std::string>();
}

void report(const std::string& operation, const SweepCounts& counts) {
    std::cout << operation << ": " << counts.step_kills << " kills at write steps, " << counts.timed_kills
              << " at random moments";
    // `steps` stays 0 unless every step was tried and a run got through: if the run armed for step
    // 9 is the first to survive, it is 8. The doubling form (1, 2, 4, 8) skips steps and so can't
    // tell the number.
    if (counts.steps > 0) std::cout << " (" << counts.steps << " write steps in all)";
    std::cout << "\n";
}

// The promise tested is one-way: an answer of 200 means the replay is listed after the next start.
// Without an answer it may be listed or not, but never in part.
TEST(KilledWrites, ASavedReplayIsListedWholeOnceItsSaveWasAnswered) {
    Operation keep;
    keep.name = "saving a replay";
    keep.prepare = make_footage;
    keep.start = [](const Scene& scene) {
        const auto answer = scene_get(scene, "/api/timeline");
        if (answer.status != 200) return HttpAnswer{};  // killed at a write of its own start
        const auto timeline = json::parse(answer.body);
        const double duration = timeline["duration"];
        // The range lies strictly inside the timeline: for a duration of 8 it asks for 0.5 to 7.5.
        // The snapshot comes from the same timeline answer, so the times and the footage they
        // refer to belong together.
        return scene_post(scene, "/api/keep",
                         json{{"snapshot", timeline["snapshot"]},
                              {"start", 0.5},
                              {"end", duration - 0.5},
                              {"title", "A fight kept through a crash"}}
                             .dump());
    };
    // This operation has no `program`, so start_again_and_check always starts the program again
    // and `again` is never null here. The same holds for the recordings moves and the clip.
    keep.check = [](const Scene& scene, const KilledRun& run, const Program* again) {
        const auto ids = kept_ids(scene);
        // Status 0 stands for a program that died before answering, and also for the empty answer
        // `start` gives when the timeline couldn't be had. Any other status is a refusal, which a
        // kill doesn't explain.
        EXPECT_TRUE(run.answer.status == 200 || run.answer.status == 0) << run.answer.body;
        if (run.answer.status == 200) {
            const std::string id = json::parse(run.answer.body)["id"];
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " was answered but isn't listed\n"
                                                                        << again->log();
        }
        // Goes through every listed replay, not just the answered one: a save killed between its
        // last write and its answer may be listed too, and must then be whole.
        for (const auto& id : ids) expect_footage_whole(scene, api_json(scene, "/api/kept/" + id + "/timeline"));
        std::error_code ec;
        // Looks at the folders themselves, since a folder without its meta.json might not show in
        // the list. With `ec`, a `kept` folder that was never made means no rounds.
        for (const auto& entry : fs::directory_iterator(scene.data() / "kept", ec))
            EXPECT_TRUE(fs::exists(entry.path() / "meta.json")) << entry.path() << " is left without its meta.json";
    };
    report(keep.name, sweep_kills(keep));
}

// The part about the events is covered by the common checks of sweep_kills, which parse each line
// of events.jsonl after every run.
TEST(KilledWrites, DeletedFootageIsGoneOrWholeAndItsEventsRead) {
    Operation remove;
    remove.name = "deleting footage";
    remove.prepare = make_footage;
    // Null at both ends asks for all the footage, which is why the check expects an empty timeline
    // after a 200.
    remove.start = [](const Scene& scene) { return scene_post(scene, "/api/buffer/delete", R"({"from": null, "to": null})"); };
    remove.check = [](const Scene& scene, const KilledRun& run, const Program*) {
        const auto timeline = api_json(scene, "/api/timeline");
        EXPECT_TRUE(run.answer.status == 200 || run.answer.status == 0) << run.answer.body;
        if (run.answer.status == 200) {
            EXPECT_TRUE(timeline["segments"].empty()) << timeline;
        }
        // A kill midway may leave some segments deleted and others not. That is accepted, as long
        // as each one still listed can be served in full.
        expect_footage_whole(scene, timeline);
    };
    report(remove.name, sweep_kills(remove));
}

// A single small write to config.json, so the outcome is either the old value or the new one; a
// torn file would fail the start or the common JSON check.
TEST(KilledWrites, AChangedSettingIsKeptOnceAnswered) {
    Operation change;
    change.name = "changing a setting";
    change.prepare = write_settings;
    change.start = [](const Scene& scene) {
        return scene_post(scene, "/api/settings", R"({"clipSeconds": 45})");
    };
    change.check = [](const Scene& scene, const KilledRun& run, const Program*) {
        const auto seconds = api_json(scene, "/api/settings")["settings"]["clipSeconds"];
        if (run.answer.status == 200) {
            EXPECT_EQ(seconds, 45);
        } else {
            // Unanswered doesn't mean unwritten: the kill may fall after the file was replaced and
            // before the answer left. So 45 is as right as 30, the value of a setting the prepared
            // file doesn't name.
            EXPECT_TRUE(seconds == 45 || seconds == 30) << seconds;
        }
    };
    report(change.name, sweep_kills(change));
}

// Moves the recordings to `to` (inside the scene when relative).
Operation recordings_move(std::string name, std::function<fs::path(const Scene&)> to) {
    // The target is a function because it may depend on the scene. The lambdas below capture it by
    // value, since they outlive this call inside the returned Operation.
    Operation move;
    move.name = std::move(name);
    move.prepare = make_footage;
    move.start = [to](const Scene& scene) {
        return scene_post(scene, "/api/settings", json{{"recordingsDir", to(scene).string()}}.dump());
    };
    // The request is answered before the move is done, so its end is read from the settings. An
    // answer other than 200 counts as not over: if the program was killed, wait_for_the_end finds
    // its exit on the next round. Any state but "running" ends the wait, a failed move included;
    // the check judges the folders.
    move.finished = [](const Scene& scene, const HttpAnswer&) {
        const auto answer = scene_get(scene, "/api/settings");
        if (answer.status != 200) return false;
        const auto state = json::parse(answer.body)["move"];
        return state.is_object() && state["state"] != "running";
    };
    move.check = [to](const Scene& scene, const KilledRun&, const Program* again) {
        const fs::path here = configured_recordings(scene);
        // The side the settings don't name. If the kill left the settings at the data folder, the
        // target must be empty; if they already name the target, the data folder must be.
        const fs::path other = here == to(scene) ? scene.data() : to(scene);
        // Compared with the prepared folders, which no run touches, so lost, added and altered
        // files all show.
        EXPECT_EQ(media_in(here), media_in(scene.original / "data")) << here << "\n" << again->log();
        EXPECT_TRUE(media_in(other).empty()) << other << " still holds footage\n" << again->log();
        // Looked at once, without polling: by the time the program says where its viewer is, the
        // start must have settled an interrupted move.
        EXPECT_FALSE(fs::exists(scene.data() / "recordings-move.json"));
        expect_footage_whole(scene, api_json(scene, "/api/timeline"));
    };
    return move;
}

// The target is inside the scene's root, beside the data folder, so files can change sides by
// rename. fresh_scene removes the whole root, so nothing of one run's target reaches the next.
TEST(KilledWrites, MovedRecordingsAreWholeOnOneSideOfAMoveInTheSameFileSystem) {
    auto move = recordings_move("moving the recordings by renames", [](const Scene& s) { return s.root / "moved"; });
    report(move.name, sweep_kills(move));
}

TEST(KilledWrites, MovedRecordingsAreWholeOnOneSideOfAMoveToAnotherFileSystem) {
    // Declared before the mount, so it is destroyed after it.
    TempDir dir;
    // More room than the 2 GB the buffer keeps free, so that no footage is trimmed for room.
    ScratchFileSystem mnt(dir / "mnt", "4g");
    if (!mnt.failure().empty()) GTEST_SKIP() << "Can't mount a tmpfs here (" << mnt.failure() << ")";
    const fs::path to = dir / "mnt/Tickreel";
    auto move = recordings_move("moving the recordings by copies", [to](const Scene&) { return to; });
    // The target is outside the scene's root, where fresh_scene doesn't clear it. Without this a
    // run would begin with the footage the run before it had moved there.
    move.refresh = [to](const Scene&) {
        std::error_code ec;
        fs::remove_all(to, ec);
    };
    report(move.name, sweep_kills(move));
}

TEST(KilledWrites, AClipAnsweredIsMadeAndNoTornClipPassesForWhole) {
    Operation clip;
    clip.name = "cutting a clip";
    clip.prepare = [](const fs::path& root, std::uint16_t port) {
        write_settings(root, port);
        ASSERT_TRUE(make_hls_run(root / "data/buffer", "1700000000000", false, 32));
    };
    // Done for each run, not once in `prepare`: the request is for the last seconds before now,
    // and a long sweep would leave footage prepared at its beginning ever further behind.
    clip.refresh = [](const Scene& scene) {
        ASSERT_TRUE(end_run_at(scene.data() / "buffer", "1700000000000", wall_ms()));
    };
    clip.start = [](const Scene& scene) { return scene_post(scene, "/api/clips/last", ""); };
    // Both conditions are needed. The absence of the pending file alone would also fit a clip
    // given up on, and the log line alone a clip whose entry is still to be cleared. Each scene is
    // copied without an app.log, so the line comes from this run.
    clip.finished = [](const Scene& scene, const HttpAnswer&) {
        return !fs::exists(scene.data() / "pending-clips.json") &&
               read_text(scene.data() / "app.log").find("Saved clip ") != std::string::npos;
    };
    clip.check = [](const Scene& scene, const KilledRun& run, const Program* again) {
        // The start makes the clips that were waiting; then each is whole or has left nothing.
        EXPECT_TRUE(holds_within([&] { return !fs::exists(scene.data() / "pending-clips.json"); }, 120s))
            << again->log();
        if (run.answer.status == 202) {
            // By the run that was killed or by the start after it.
            EXPECT_NE(read_text(scene.data() / "app.log").find("Saved clip "), std::string::npos)
                << "the clip answered wasn't made\n"
                << again->log();
        }
        // One clip at most, even when the kill came after its file took its name: the start finishes that
        // one rather than cutting it again beside itself.
        int made = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(scene.root / "clips", ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const std::string name = it->path().filename().string();
            EXPECT_EQ(name.find(".part"), std::string::npos) << it->path();
            if (it->path().extension() != ".mp4") continue;
            ++made;
            const auto duration = probe_entries(it->path(), "format=duration");
            // A whole clip is about 30 s, the unset `clipSeconds`, and 25 leaves room for cuts
            // that don't fall exactly. If the probe gives no number, atof returns 0 and the check
            // fails as well.
            EXPECT_GT(std::atof(duration.c_str()), 25.0) << it->path() << " isn't a whole clip: " << duration;
        }
        EXPECT_LE(made, 1) << again->log();
        // An answer of 202 is a promise to make the clip, so none is then a failure; without the
        // answer, none and one are both right.
        if (run.answer.status == 202) EXPECT_EQ(made, 1) << again->log();
    };
    report(clip.name, sweep_kills(clip));
}

// Asks for the share by its link, accepts it, and answers with the import's last state: "done" once it
// finished, or status 0 when the program died first.
HttpAnswer import_share(const Scene& scene) {
    using import::testing_support::share_id;
    // Unlike the other requests, this one is followed to the import's end before `start` returns,
    // which is why the operation needs no `finished`.
    const auto asked = scene_post(scene, "/api/import/link",
                                 json{{"link", std::string("tickreel://c/") + share_id}}.dump());
    if (asked.status != 202) return HttpAnswer{};
    HttpAnswer job;
    // Also returns true when the program no longer answers, so that a kill ends the wait at once
    // instead of after the full limit. A true result therefore doesn't mean a state was reached:
    // callers look at `job.status`, and `job` keeps the last answer.
    const auto reached = [&](std::initializer_list<std::string_view> states) {
        return holds_within([&] {
            job = scene_get(scene, "/api/import");
            if (job.status != 200) return true;
            const std::string state = json::parse(job.body, nullptr, false).value("state", "");
            return std::find(states.begin(), states.end(), state) != states.end();
        });
    };
    if (!reached({"asking", "failed"}) || job.status != 200) return HttpAnswer{};
    if (scene_post(scene, "/api/import/accept", json{{"id", share_id}}.dump()).status != 202) return HttpAnswer{};
    // The result isn't needed, since `job` holds the last state seen. A failed or cancelled import
    // is returned as it is, for the check to judge.
    reached({"done", "failed", "cancelled"});
    return job.status == 200 ? job : HttpAnswer{};
}

TEST(KilledWrites, AnImportedReplayIsListedWholeOnlyOnceItFinished) {
    using import::testing_support::ShareSite;
    // Must live through the whole sweep: the `program` lambda refers to it, and every run fetches
    // from its site.
    ShareSite share;
    write_text(share.dir / "replay.gz", import::testing_support::gzip(import::testing_support::golden_document()));
    const fs::path video = import::testing_support::six_second_video();
    auto routes = ShareSite::share_routes(fs::file_size(video), share.dir / "replay.gz");
    routes.push_back({{"method", "GET"},
                      {"path", std::string("/c/") + import::testing_support::share_id + ".mp4"},
                      {"file", video.string()}});
    share.site.set_routes(routes);
    Operation import;
    import.name = "importing a friend's replay";
    import.prepare = write_settings;
    import.program = [&](const Scene&, bool) -> std::optional<ProgramRun> {
        // `again` is ignored: the program started after the kill gets the same site as the killed
        // one, so an import it takes up again can still reach its files.
        ProgramRun run;
        run.env["TICKREEL_SITE_ORIGIN"] = share.site.origin();
        run.env["TICKREEL_SITE_CA_FILE"] = share.site.ca_file().string();
        return run;
    };
    import.start = import_share;
    import.check = [](const Scene& scene, const KilledRun& run, const Program* again) {
        const auto job = json::parse(run.answer.body, nullptr, false);
        // The status is tested first for a reason: a killed run has an empty body, `job` is then a
        // discarded value, and calling value() on it would throw.
        const bool finished = run.answer.status == 200 && job.value("state", "") == "done";
        EXPECT_TRUE(finished || run.killed) << "an import that wasn't killed didn't finish: " << run.answer.body;
        const auto ids = kept_ids(scene);
        if (finished) {
            // Exactly the replay the import named, and nothing beside it.
            EXPECT_EQ(ids, std::vector<std::string>{job["keptId"].get<std::string>()}) << again->log();
        } else {
            // The kill may come after the replay was stored and before "done" was read, so one
            // entry is allowed, but not two.
            EXPECT_LE(ids.size(), 1u);
        }
        for (const auto& id : ids) {
            expect_footage_whole(scene, api_json(scene, "/api/kept/" + id + "/timeline"));
            EXPECT_EQ(scene_get(scene, "/api/kept/" + id + "/replay").status, 200) << id;
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(scene.data() / "kept", ec)) {
            EXPECT_TRUE(fs::exists(entry.path() / "meta.json")) << entry.path() << " is left without its meta.json";
            EXPECT_FALSE(fs::exists(entry.path() / "import.mp4.part")) << entry.path();
        }
    };
    report(import.name, sweep_kills(import));
}

// Each comparison adds 0 or 1. The folder has to exist, since the iterator is made without an
// error code and would throw.
std::size_t install_leftovers(const fs::path& bin) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(bin)) n += entry.path().filename().string().starts_with(".tickreel.update-");
    return n;
}

TEST(KilledWrites, AnInstalledUpdateLeavesTheOldProgramOrTheNewOneWhole) {
    TempDir dir;
    UpdateSite site(dir / "web");
    // The new version is a script that exits at once, so starting it after the install leaves
    // nothing running and there is no viewer to wait for.
    const fs::path package = site.package("1.8.0", "#!/bin/sh\nexit 0\n");
    site.offer("1.8.0", package, "1.8.0");
    const std::string new_bytes = read_text(package);
    // The program just built, linked rather than copied into each run's folder: an install writes a new
    // file beside it and renames that over its name, so the built one is never written.
    const auto is_the_old_program = [](const Scene& scene) {
        std::error_code ec;
        // Compares which file the name leads to, not its bytes: a hard link to the built program
        // matches, and a new file renamed over the name doesn't. A name that leads nowhere gives
        // false through `ec`.
        return fs::equivalent(scene.root / "bin/tickreel", test_program(), ec);
    };
    Operation install;
    install.name = "installing an update";
    install.prepare = [](const fs::path& root, std::uint16_t port) {
        write_settings(root, port);
        fs::create_directories(root / "bin");
        write_text(root / "bin/uninstall", "");
    };
    // The link is made in each copy and not in `prepare`, because the recursive copy in
    // fresh_scene would turn it into a separate file.
    install.refresh = [](const Scene& scene) {
        std::error_code ec;
        fs::create_hard_link(test_program(), scene.root / "bin/tickreel", ec);
        if (ec) fs::copy_file(test_program(), scene.root / "bin/tickreel");
    };
    // The old program, when it is still there, is started again without the site, so that the start
    // doesn't install the waiting version and quit.
    install.program = [&](const Scene& scene, bool again) -> std::optional<ProgramRun> {
        // Asked again only after the killed run's helpers have ended, so the answer is final. No
        // run is given once the new version is in place, and the check then gets a null `again`.
        if (!is_the_old_program(scene)) return std::nullopt;
        ProgramRun run;
        run.binary = scene.root / "bin/tickreel";
        if (again) run.env["TICKREEL_SITE_ORIGIN"] = std::nullopt;
        return run;
    };
    install.start = [](const Scene& scene) {
        if (scene_post(scene, "/api/update/check", "").status != 200) return HttpAnswer{};
        // Waits until the download is ready to install, or until status 0 shows that the program
        // is gone; the install request below then gets status 0 too.
        holds_within([&] {
            const auto status = scene_get(scene, "/api/status");
            return status.status == 0 ||
                   json::parse(status.body, nullptr, false)["update"].value("state", "") == "ready";
        });
        return scene_post(scene, "/api/update/install", "");
    };
    install.finished = [](const Scene&, const HttpAnswer&) { return false; };  // the program quits to install
    install.check = [&](const Scene& scene, const KilledRun&, const Program* again) {
        // Two outcomes are allowed: the name still leads to the old program, or it holds the
        // package byte for byte. A missing, short or mixed file is neither.
        if (!is_the_old_program(scene)) {
            EXPECT_EQ(read_text(scene.root / "bin/tickreel"), new_bytes) << "the program is torn";
        }
        if (again) {
            // Polled, since clearing up may go on after the start has announced its viewer. It is
            // asked only when the old program ran again, as the script that replaces it clears
            // nothing.
            EXPECT_TRUE(holds_within([&] { return install_leftovers(scene.root / "bin") == 0; }));
        }
    };
    report(install.name, sweep_kills(install));
}

}  // namespace
}  // namespace tickreel::testing
