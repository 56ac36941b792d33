/*
 * Checks the status answer the viewer polls, as a JSON object, as serialized text and once over
 * HTTP. The tests of the object and the text build a state and a set of parts in a temporary
 * directory, publish changes through the parts the way their owners would, then ask for the status
 * again. An answer is a snapshot: a change made after it was taken shows up only in the next call.
 * Comparisons on the parsed object can't see key order or how a number is written, so some tests
 * search the text instead.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "parts_builder.h"
#include "server/answer.h"
#include "server/status.h"
#include "server_fixture.h"
#include "state/app_state.h"
#include "state/storage/marks.h"
#include "state/recording.h"
#include "state/settings/config_file.h"

namespace tickreel::server {
namespace {

TEST(StatusAnswer, FreshStateIsRecordingOnWithAnEmptyBuffer) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto s = status_json(*state, testing::status_parts(testing::make_parts(dir.path())));
    EXPECT_EQ(s["stopped"], false);
    EXPECT_EQ(s["paused"], false);
    EXPECT_EQ(s["recording"], false);
    EXPECT_EQ(s["bufferSecs"], 0.0);
    // With no segment in the buffer there is no end time and no rate to work out, so both are
    // null, while the length is a plain zero.
    EXPECT_TRUE(s["newestEndMs"].is_null());
    EXPECT_TRUE(s["bitrateMbps"].is_null());
    EXPECT_EQ(s["bufferTargetSecs"], 3600);
    EXPECT_EQ(s["hotkey"], "Ctrl+Alt+R");
    // ServedAsJson compares the same literal, so a new version number has to be changed in both
    // tests.
    EXPECT_EQ(s["version"], "1.7.1");
    EXPECT_TRUE(s["sources"]["dink"]["lastMs"].is_null());
    EXPECT_EQ(s["sources"]["combatLog"]["linesParsed"], 0);
    EXPECT_EQ(s["disk"]["state"], "ok");
    // No sound status has been published yet, which gives an empty object. A published one with
    // default values gives three sources that are off, as the sound test below shows.
    EXPECT_EQ(s["audio"], nlohmann::json::object());
}

TEST(StatusAnswer, FollowsTheRecordingSwitch) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::status_parts(testing::make_parts(dir.path()));
    state->paused = true;
    EXPECT_EQ(status_json(*state, parts)["paused"], true);
    // The test doesn't reset paused itself, yet the answer below has it false: with recording
    // switched off the status says stopped, not stopped and paused.
    state::change_settings(*state, [](state::Config& live) { live.recording_enabled = false; });
    const auto s = status_json(*state, parts);
    EXPECT_EQ(s["stopped"], true);
    EXPECT_EQ(s["paused"], false);
}

TEST(StatusAnswer, ShowsTheRecorderAndTheCombatLogAsTheyPublish) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::status_parts(testing::make_parts(dir.path()));
    // The parts are const here, but the recorder is reached through a pointer, so its status can
    // still be edited in place by the callback.
    parts.recorder->update([](recorder::RecorderStatus& s) {
        s.recording = true;
        s.encoder = "libx264";
        s.width = 1280;
        s.height = 720;
        s.ffmpeg_version = "5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers";
        s.capture_note = "Part of the game window is off the screen: recording the part on it";
    });
    parts.recorder->set_last_error("Port 37717 is already in use.");
    parts.combat_log->follow("Me/combat_log-1.txt");
    // The arguments are lines parsed, parse errors and the time of the last line in milliseconds;
    // they come out as linesParsed 3, parseErrors 1 and lastLineMs.
    parts.combat_log->count_lines(3, 1, 1'710'000'000'000);
    const auto s = status_json(*state, parts);
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["encoder"], "libx264");
    EXPECT_EQ(s["width"], 1280);
    EXPECT_EQ(s["height"], 720);
    EXPECT_EQ(s["lastError"], "Port 37717 is already in use.");
    EXPECT_EQ(s["ffmpegVersion"], "5.1.6");  // the release, not the banner
    EXPECT_EQ(s["captureNote"], "Part of the game window is off the screen: recording the part on it");
    EXPECT_EQ(s["sources"]["combatLog"], (nlohmann::json{{"file", "Me/combat_log-1.txt"},
                                                         {"lastLineMs", 1'710'000'000'000},
                                                         {"linesParsed", 3},
                                                         {"parseErrors", 1}}));
}

TEST(StatusAnswer, ShowsEachSoundSourceAsTheRecorderPublishesIt) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::status_parts(testing::make_parts(dir.path()));
    using State = recorder::SoundSourceStatus::State;
    parts.recorder->update([](recorder::RecorderStatus& s) {
        // Fields left unset here must be missing from the JSON, not null or false: discord has a
        // note but no device, and silent appears for the mic alone, where it is true.
        s.sound = recorder::SoundStatus{
            .game = {.state = State::error, .error = "Can't find the game's process"},
            .discord = {.state = State::on, .note = "Discord isn't running"},
            .mic = {.state = State::on, .device = "Built-in Audio", .missing = "USB Mic", .silent = true}};
    });
    EXPECT_EQ(status_json(*state, parts)["audio"],
              nlohmann::json::parse(R"({"discord":{"note":"Discord isn't running","state":"on"},
                  "game":{"error":"Can't find the game's process","state":"error"},
                  "mic":{"device":"Built-in Audio","missing":"USB Mic","silent":true,"state":"on"}})"));
    // Replaces the whole sound status, so the notes and errors from before must be gone and a bare
    // state is left for each source.
    parts.recorder->update([](recorder::RecorderStatus& s) { s.sound = recorder::SoundStatus{}; });
    const nlohmann::json off = {{"state", "off"}};
    EXPECT_EQ(status_json(*state, parts)["audio"], (nlohmann::json{{"discord", off}, {"game", off}, {"mic", off}}));
}

// The settings file's and the event journal's troubles stay in the status while the recorder's own errors
// come and go (its first segment clears only its own); each leaves when its owner clears it or, for the
// settings file, once the file reads as settings again or is gone.
TEST(StatusAnswer, TroublesStayUntilTheirCauseIsGoneAndTheRecorderClearsOnlyItsOwn) {
    // Two ways to end the settings file's trouble: make it valid again or remove it. The whole
    // sequence runs once for each, with a fresh directory and fresh parts.
    const std::function<void(const std::filesystem::path&)> mends[] = {
        [](const std::filesystem::path& config) { testing::write_text(config, "{\"fps\": 30}"); },
        [](const std::filesystem::path& config) { std::filesystem::remove(config); },
    };
    for (const auto& mend : mends) {
        testing::TempDir dir;
        auto state = testing::make_state(dir.path());
        const auto parts = testing::status_parts(testing::make_parts(dir.path()));
        const auto config = dir.path() / "config.json";
        // The doubled comma makes the file invalid JSON. It has to be on disk before the first
        // status is taken, because a missing file counts as mended and the trouble would not show.
        testing::write_text(config, "{\"fps\": 30,,}");
        // This trouble carries a check that tells whether its cause is gone. The path is captured
        // by value, so the stored check doesn't depend on the local variable. The events.jsonl
        // trouble below has no check and stays until it is cleared by name.
        parts.recorder->set_trouble("config.json", "config.json is invalid",
                                    [config] { return state::settings_file_sound(config); });
        parts.recorder->set_trouble("events.jsonl", "Game events can't be written");
        // Builds a new status on each call, so every expectation below sees the steps before it.
        const auto last_error = [&] { return status_json(*state, parts)["lastError"]; };
        parts.recorder->set_last_error("FFmpeg stopped: no output");
        // Troubles come first, in the order they were set here, and the recorder's own error last,
        // joined by a middle dot.
        EXPECT_EQ(last_error(), "config.json is invalid · Game events can't be written · FFmpeg stopped: no output");
        parts.recorder->set_last_error(std::nullopt);
        EXPECT_EQ(last_error(), "config.json is invalid · Game events can't be written");
        parts.recorder->clear_trouble("events.jsonl");
        EXPECT_EQ(last_error(), "config.json is invalid");
        // Nothing clears config.json by name after this. The next status has to find the file
        // sound or gone by itself, and with no text left lastError is null, not an empty string.
        mend(config);
        EXPECT_TRUE(last_error().is_null()) << last_error();
    }
}

TEST(StatusAnswer, ServedAsJson) {
    auto parts = testing::make_parts("/nonexistent");
    auto heard = std::make_shared<storage::HeardFrom>();
    // Noted before the server starts, so the first request already finds the time for dink.
    heard->note_heard("dink", 1234);
    parts.heard_from = heard;
    testing::ServerFixture server{
        {[parts](RouteTable& table) { add_status_route(table, testing::status_parts(parts)); }}, parts};
    const auto reply = server.get("/api/status", {fmt::format("Origin: http://127.0.0.1:{}", server.port())});
    // Stops the test here on another status, since parsing a body that isn't JSON would throw and
    // hide the real failure.
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto answer = nlohmann::json::parse(reply.body);
    EXPECT_EQ(answer["version"], "1.7.1");
    EXPECT_EQ(answer["sources"]["dink"]["lastMs"], 1234);
}

// The served text, so the keys' order and the numbers' forms are checked as the viewer reads them.
std::string served_status(state::AppState& state, const StatusParts& parts) {
    // The response is filled without a server or socket, so the tests can read the exact body
    // text.
    httplib::Response response;
    answer_json(response, status_json(state, parts));
    return response.body;
}

TEST(StatusAnswer, HasTheFortySixKeysInByteOrderAtEveryDepth) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto text = served_status(*state, testing::status_parts(testing::make_parts(dir.path())));
    const auto answer = nlohmann::json::parse(text);
    // The parsed object iterates in sorted order whatever the text had, so this list checks the
    // exact set of keys. A key added to or dropped from the status has to be changed here too.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"audio",         "bitrateMbps",  "bookmarkHotkey",   "bookmarkHotkeyOk",
                                              "bufferBytes",   "bufferSecs",   "bufferTargetSecs", "cantRecord",
                                              "captureNote",   "clipHotkey",   "clipHotkeyOk",     "clipSeconds",
                                              "clipsDir",      "disk",         "diskFreeBytes",    "encoder",
                                              "export",        "ffmpeg",       "ffmpegVersion",    "fps",
                                              "height",        "historyStamp", "hotkey",           "hotkeyOk",
                                              "hotkeysOff",    "import",       "itemPictures",     "keptBytes",
                                              "keptCount",     "lastError",    "lateOpenFailures", "move",
                                              "newestEndMs",   "paused",       "protectingSince",  "recording",
                                              "recordingsDir", "share",        "sources",          "sourcesActive",
                                              "stopped",       "update",       "version",          "video",
                                              "width",         "windowTitle"}));
    // nlohmann's own parse keeps no order: the text itself must list every object's keys sorted.
    EXPECT_NE(text.find(R"("disk":{"floorBytes":1073741824,"freeBytes":)"), std::string::npos) << text;
    // The candidates' contents are left open: this search ends at the opening bracket and the next
    // one starts at the closing bracket.
    EXPECT_NE(text.find(R"("video":{"av1":null,"av1Candidates":[)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(],"fixed":false,"format":"h264","recording":null})"), std::string::npos) << text;
    // Negative zero equals 0.0 in a comparison, so the fresh-state test can't tell the two apart.
    // The sign shows only in the text.
    EXPECT_NE(text.find(R"("bufferSecs":-0.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("bitrateMbps":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("newestEndMs":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("export":null,"ffmpeg":{)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("historyStamp":0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("lateOpenFailures":{"count":0,"last":null},"move":null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("hotkeyOk":false,"hotkeysOff":null,)"), std::string::npos) << text;
    EXPECT_TRUE(answer["diskFreeBytes"].is_number_unsigned()) << "asked of the drive, not of the last upkeep";
    // The key is left out altogether here, unlike export or move, which are sent as null.
    EXPECT_FALSE(answer["update"].contains("blocked"));
}

TEST(StatusAnswer, BitrateFollowsTheBuffersSizeAndLength) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::status_parts(testing::make_parts(dir.path()));
    parts.buffer_index->with([](buffer::BufferIndex& index) {
        // 300 segments of 2 seconds, starting 2,000 ms apart so that they join without gaps, make
        // 600 seconds. At 1,000,000 bytes apiece that is 300,000,000 bytes, or 2,400 megabits, and
        // 2,400 / 600 = 4.0 Mbps.
        for (int i = 0; i < 300; ++i)
            index.insert_ordered(
                {"1", fmt::format("seg_{:06}.ts", i), 1'700'000'000'000 + i * 2'000, 2.0, {}, 1'000'000});
    });
    const auto text = served_status(*state, parts);
    // The text must say 4.0 and 600.0: whole values keep their decimal part.
    EXPECT_NE(text.find(R"("bitrateMbps":4.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("bufferSecs":600.0,)"), std::string::npos) << text;
}

TEST(StatusAnswer, ProtectsFromTheEncounterGoingOnAndCountsTheLibrary) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::status_parts(testing::make_parts(dir.path()));
    EXPECT_TRUE(status_json(*state, parts)["protectingSince"].is_null());
    const std::int64_t entered = state::now_ms() - 60'000;
    parts.encounters->note_instance(true, entered);
    // Protection reaches back 30 seconds before the entry. Entered 60 seconds ago, it starts about
    // 90 seconds before now.
    EXPECT_EQ(status_json(*state, parts)["protectingSince"], entered - 30'000);
    kept::KeptLibrary library;
    // Own and friends' entries go into the same totals: 1 + 1 = 2 kept, 700 + 300 = 1000 bytes.
    library.own_entries.push_back({.id = "1", .size_bytes = 700});
    library.friend_entries.push_back({.id = "2", .size_bytes = 300});
    parts.kept_library->replace(std::move(library));
    const auto s = status_json(*state, parts);
    EXPECT_EQ(s["keptCount"], 2);
    EXPECT_EQ(s["keptBytes"], 1000);
}

}  // namespace
}  // namespace tickreel::server
