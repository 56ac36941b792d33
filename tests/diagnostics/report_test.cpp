#include "diagnostics/report.h"

#include <gtest/gtest.h>

#include "capture/encoders.h"
#include "diagnostics/report_fixture.h"
#include "diagnostics/report_lines.h"
#include "diagnostics/report_sections.h"
#include "platform/diskspace.h"

namespace tickreel::diagnostics {
namespace {

using testing::ReportFixture;

std::vector<std::string> labels_in_order(const std::string& report) {
    std::vector<std::string> labels;
    std::size_t at = 0;
    while (at < report.size()) {
        const auto end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line == "Recent errors") break;
        const auto colon = line.find(':');
        if (!line.empty() && line[0] != ' ' && colon != std::string::npos && colon < 18)
            labels.push_back(line.substr(0, colon));
    }
    return labels;
}

TEST(Report, StartsWithItsHeaderAndNoteThenTheLabelsInOrder) {
    ReportFixture f;
    testing::ScopedZone zone("Europe/Paris");
    const std::string report = f.report();
    EXPECT_TRUE(
        report.starts_with("Tickreel diagnostics, made 2025-12-06 06:46:40 +01:00\n"
                           "Character names, webhook addresses, the user name, the PC's name and audio "
                           "device ids are taken out, and\n"
                           "so are people's names in microphones' names (Jane's AirPods becomes <name>'s "
                           "AirPods).\n\nApp:              1.7.1, "))
        << report.substr(0, 400);
    EXPECT_EQ(labels_in_order(report), (std::vector<std::string>{"App",
                                                                 "Install",
                                                                 "System",
                                                                 "GPUs",
                                                                 "FFmpeg",
                                                                 "Encoder",
                                                                 "Video format",
                                                                 "Recording",
                                                                 "Capture",
                                                                 "Sound",
                                                                 "Microphone",
                                                                 "Microphones",
                                                                 "Buffer",
                                                                 "Buffer limits",
                                                                 "Saved library",
                                                                 "Disk",
                                                                 "Folders",
                                                                 "RuneLite folder",
                                                                 "Reading its files",
                                                                 "Heard from",
                                                                 "Hotkeys",
                                                                 "Updates",
                                                                 "Settings"}));
    EXPECT_NE(report.find("\nReading its files:not now\n"), std::string::npos);
}

TEST(Report, LabelsArePaddedTo18Characters) {
    std::string out;
    write_labelled_pair(out, "Buffer limits", "x");
    write_labelled_pair(out, "Reading its files", "yes");
    write_labelled_pair(out, "App", "1.7.1");
    write_labelled_pair(out, "Microphones", "\"Jämför\"");
    write_value_line(out, "more");
    EXPECT_EQ(out,
              "Buffer limits:    x\nReading its files:yes\nApp:              1.7.1\nMicrophones:      \"Jämför\"\n"
              "                  more\n");
    std::string wide;
    write_labelled_pair(wide, "Ünïcödé label x", "v");
    EXPECT_EQ(wide, "Ünïcödé label x:  v\n");
}

TEST(Report, TimeAgoWords) {
    const std::int64_t now = 1'000'000'000'000;
    const struct {
        bool known;
        std::int64_t ago;
        const char* text;
    } cases[] = {
        {true, 0, "just now"},           {true, 9'999, "just now"},
        {true, -5'000, "just now"},      {true, 10'000, "10 s ago"},
        {true, 59'999, "59 s ago"},      {true, 60'000, "1 min ago"},
        {true, 3'599'999, "59 min ago"}, {true, 3'600'000, "1 h ago"},
        {true, 172'799'999, "47 h ago"}, {true, 172'800'000, "2 days ago"},
        {false, 60'000, "never"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_ago(c.known, now - c.ago, now), c.text) << c.ago;
    EXPECT_EQ(time_ago(true, 0, now), "never");
    EXPECT_EQ(time_ago(true, -1, now), "never");
    EXPECT_EQ(time_ago(true, 1, INT64_MIN), "just now");
}

TEST(Report, SystemAndGraphicsAdaptersComeFromTheTrees) {
    ReportFixture f;
    EXPECT_EQ(f.value_of("System"), "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
    EXPECT_EQ(f.lines_of("GPUs"), (std::vector<std::string>{"GPUs:             none that the system lists"}));
    f.gpus.add({.card = 0, .vendor = "0x8086", .device = "0x46a6", .driver = "i915", .vram = "1072693248"});
    f.gpus.add({.card = 1,
                .vendor = "0x1002",
                .device = "0x73bf",
                .driver = "amdgpu",
                .vram = "1073741824",
                .boot_vga = true});
    f.gpus.add({.card = 2, .vendor = "0x10de", .device = "0x2484", .vram = "8589934592"});
    f.gpus.add({.card = 3, .vendor = "0x10de", .device = "0x2484", .vram = "12884901888"});
    f.gpus.add({.card = 4, .vendor = "0x10de", .device = "0x9999"});
    f.gpus.add_module_version("amdgpu", "6.1.0");
    EXPECT_EQ(f.lines_of("GPUs"),
              (std::vector<std::string>{
                  "GPUs:             Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] "
                  "(1 GB, driver amdgpu 6.1.0); the capture's frames are on this one",
                  "                  Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics] (1023 MB, driver i915)",
                  "                  NVIDIA Corporation GA104 [GeForce RTX 3070] (8 GB)",
                  "                  NVIDIA Corporation GA104 [GeForce RTX 3070] (12 GB)",
                  "                  NVIDIA Corporation device 9999 (memory not known)"}));
    EXPECT_EQ(f.value_of("Encoder"), "none yet (setting \"auto\"; tries h264_vaapi, h264_nvenc, h264_qsv, libx264)")
        << "AMD's candidates, for the boot adapter";

    std::filesystem::remove(f.dir / "etc/os-release");
    std::filesystem::remove(f.dir / "proc/sys/kernel/osrelease");
    EXPECT_EQ(f.value_of("System"), "Linux");
}

TEST(Report, FfmpegAndEncoderLines) {
    ReportFixture f;
    const struct {
        state::FfmpegSetupState setup;
        const char* text;
    } cases[] = {
        {state::FfmpegSetupState::started_download(), "being downloaded (0%)"},
        {{.kind = state::FfmpegSetupState::Kind::Downloading, .percent = 41.5}, "being downloaded (42%)"},
        {state::FfmpegSetupState::failed("the archive is damaged"), "not there: the archive is damaged"},
        {state::FfmpegSetupState::ready(), "not checked yet"},
    };
    for (const auto& c : cases) {
        f.ffmpeg->set_setup(c.setup);
        EXPECT_EQ(f.value_of("FFmpeg"), c.text);
    }
    f.ffmpeg->set_ffmpeg_path("/usr/bin/ffmpeg");
    f.recorder->update([](recorder::RecorderStatus& s) {
        s.ffmpeg_version = "5.1.6-0+deb12u1";
        s.encoder = "libx264";
    });
    EXPECT_EQ(f.value_of("FFmpeg"), "5.1.6-0+deb12u1, /usr/bin/ffmpeg");
    std::string all;
    for (const auto& name : encoders::h264_candidates(encoders::kNoGpu)) all += (all.empty() ? "" : ", ") + name;
    EXPECT_EQ(f.value_of("Encoder"), "libx264 (setting \"auto\"; tries " + all + ")");
    state::change_settings(*f.parts.state, [](state::Config& c) { c.encoder = "h264_nvenc"; });
    EXPECT_EQ(f.value_of("Encoder"), "libx264 (setting \"auto\")");
    EXPECT_EQ(f.value_of("Video format"), "H.264; AV1 not tested yet");
}

TEST(Report, RecordingCaptureSoundAndStatus) {
    ReportFixture f;
    EXPECT_EQ(f.value_of("Recording"), "on, not recording now; no RuneLite window");
    EXPECT_EQ(f.value_of("Capture"), "nothing being captured at 30 fps (wider than 3840 px is scaled down)");
    f.recorder->update([](recorder::RecorderStatus& s) { s.sound.reset(); });
    EXPECT_EQ(f.value_of("Sound"), "not known yet");
    EXPECT_EQ(f.value_of("Status"), "(no line)");
    f.parts.state->standing_still = true;
    f.recorder->update([](recorder::RecorderStatus& s) {
        s.window_title = "RuneLite";
        s.recording = false;
        s.width = 0;
        s.height = 720;
        using State = recorder::SoundSourceStatus::State;
        s.sound = recorder::SoundStatus{.game = {.state = State::on},
                                        .discord = {.state = State::off, .note = "Discord isn't running"},
                                        .mic = {.state = State::error, .error = "it's gone", .note = "n"}};
        s.last_error = "FFmpeg stopped";
    });
    EXPECT_EQ(f.value_of("Recording"),
              "on, not recording now; RuneLite's window is open; standing still for a move or "
              "an update");
    EXPECT_EQ(f.value_of("Capture"), "nothing being captured at 30 fps (wider than 3840 px is scaled down)");
    EXPECT_EQ(f.value_of("Sound"), "game on; Discord off (Discord isn't running); microphone error (it's gone)");
    EXPECT_EQ(f.value_of("Status"), "FFmpeg stopped");
    f.recorder->update([](recorder::RecorderStatus& s) {
        s.width = 1280;
        s.sound = recorder::SoundStatus{};
    });
    EXPECT_EQ(f.value_of("Capture"), "1280x720 at 30 fps (wider than 3840 px is scaled down)");
    EXPECT_EQ(f.value_of("Sound"), "game off; Discord off; microphone off");
}

TEST(Report, MicrophoneLines) {
    ReportFixture f;
    EXPECT_EQ(f.value_of("Microphone"), "off (set to System default)");
    EXPECT_EQ(f.value_of("Microphones"), "not listed while My microphone is off");
    state::change_settings(*f.parts.state, [](state::Config& c) { c.record_mic = true; });
    EXPECT_EQ(f.value_of("Microphone"), "System default (none)");
    EXPECT_EQ(f.value_of("Microphones"), "none connected");
    f.microphones = std::vector<audio::MicEntry>{{"alsa_input.usb-1", "Headset", false, false},
                                                 {"alsa_input.pci-2", "Built-in", true, false},
                                                 {"alsa_input.gone", "Old mic", false, true}};
    EXPECT_EQ(f.value_of("Microphone"), "System default (\"Built-in\")");
    EXPECT_EQ(f.value_of("Microphones"), "\"Headset\", \"Built-in\" (System default)");
    const struct {
        const char* device;
        const char* text;
    } chosen[] = {
        {"alsa_input.usb-1", "chosen device (\"Headset\")"},
        {"alsa_input.gone", "chosen device (\"Old mic\", not connected: the system default is recorded meanwhile)"},
        {"alsa_input.none", "chosen device (?)"},
    };
    for (const auto& c : chosen) {
        state::change_settings(*f.parts.state, [&](state::Config& conf) { conf.mic_device = c.device; });
        EXPECT_EQ(f.value_of("Microphone"), c.text);
    }
    f.recorder->update([](recorder::RecorderStatus& s) {
        s.sound = recorder::SoundStatus{
            .mic = {.state = recorder::SoundSourceStatus::State::on, .device = "Headset", .silent = true}};
    });
    EXPECT_EQ(f.value_of("Microphone"),
              "chosen device (?); recording \"Headset\"; nothing but digital silence for a minute");
    f.microphones = std::unexpected(Error("Can't use the sound server", {"Connection refused"}));
    EXPECT_EQ(f.value_of("Microphones"), "can't list them (Can't use the sound server: Connection refused)");
}

TEST(Report, BufferLimitsAndLibrary) {
    ReportFixture f;
    EXPECT_EQ(f.value_of("Buffer"), "0 of 60 min, 0.0 GB");
    EXPECT_EQ(f.value_of("Buffer limits"), "no size limit; smart buffer on; drive fine (not known)");
    EXPECT_EQ(f.value_of("Saved library"), "0 replays, 0.0 GB (limit 20 GB)");
    const struct {
        double gb;
        const char* text;
    } limits[] = {{0, "no size limit"}, {50, "at most 50 GB"}, {12.5, "at most 12.5 GB"}};
    for (const auto& c : limits) {
        state::change_settings(*f.parts.state, [&](state::Config& conf) {
            conf.buffer_max_gb = c.gb;
            conf.smart_buffer = false;
        });
        EXPECT_EQ(f.value_of("Buffer limits"), std::string(c.text) + "; smart buffer off; drive fine (not known)");
    }
    kept::KeptLibrary library;
    library.own_entries.resize(12, kept::KeptSummary{.size_bytes = 1ull << 28});
    library.friend_entries.resize(2, kept::KeptSummary{.size_bytes = 1ull << 28});
    f.library->replace(library);
    state::change_settings(*f.parts.state, [](state::Config& c) { c.kept_max_gb = 0; });
    EXPECT_EQ(f.value_of("Saved library"), "14 replays (2 friends'), 3.5 GB (no limit)");
}

TEST(Report, DrivesAreGroupedByFileSystem) {
    ReportFixture f;
    platform::ScopedDiskSpaceSource space([](const std::filesystem::path&) {
        return platform::DiskSpace{129'385'611'264, 511'410'798'592};
    });
    const auto drive = platform::drive_of(f.dir.path());
    ASSERT_TRUE(drive);
    EXPECT_EQ(f.lines_of("Disk"),
              (std::vector<std::string>{"Disk:             " + drive->mount_point.string() +
                                        " (recordings, clips, data): 120.5 GB free of 476.3 GB (25 %)"}));
    std::filesystem::remove(f.dir / "recordings");
    EXPECT_EQ(
        f.lines_of("Disk"),
        (std::vector<std::string>{
            "Disk:             " + (f.dir / "recordings").string() + " (recordings): not there",
            "                  " + drive->mount_point.string() + " (clips, data): 120.5 GB free of 476.3 GB (25 %)"}));
    EXPECT_EQ(f.lines_of("Folders"),
              (std::vector<std::string>{"Folders:          data " + (f.dir / "data").string(),
                                        "                  recordings " + (f.dir / "recordings").string(),
                                        "                  clips " + (f.dir / "clips").string()}));
}

TEST(Report, RuneLiteAndHeardFromLines) {
    ReportFixture f;
    EXPECT_EQ(f.value_of("Reading its files"), "not now");
    f.parts.state->sources_active = true;
    EXPECT_EQ(f.value_of("Reading its files"), "yes");
    const std::int64_t now = f.clock.wall_ms();
    f.heard->note_heard("dink", now - 120'000);
    f.heard->note_heard("dink:boss_kc", now - 3 * 3'600'000);
    f.heard->note_heard("combatlogger", now - 30'000);
    f.heard->note_heard("lootlogger", now - 3 * 86'400'000);
    f.ticks->cache.put_result("run-a", {{"region", {{"x", 1}}}});
    f.ticks->cache.put_result("run-b", {{"region", {{"x", 1}}}, {"edges", nlohmann::json::array()}});
    f.ticks->cache.put_result("run-c", {{"region", 5}});
    EXPECT_EQ(
        f.lines_of("Heard from"),
        (std::vector<std::string>{"Heard from:       Dink: any post 2 min ago, kill count 3 h ago, death never",
                                  "                  Rivira Voveze: last line 30 s ago, 0 lines read, 0 not understood",
                                  "                  Screenshot: any never, your death never",
                                  "                  Loot Logger: 3 days ago",
                                  "                  Report Button (Game Ticks): its counter found in 1 recordings"}));
    f.combat_log->follow("Gold Finch/");
    f.combat_log->count_lines(40, 2, now - 5'000);
    EXPECT_EQ(f.lines_of("Heard from")[1],
              "                  Rivira Voveze: last line just now, 40 lines read, 2 not understood, file ");
}

TEST(Report, HotkeysUpdatesAndSettings) {
    ReportFixture f;
    f.parts.state->hotkey_ok = true;
    f.parts.state->bookmark_hotkey_ok = true;
    EXPECT_EQ(f.value_of("Hotkeys"),
              "Ctrl+Alt+R works, Ctrl+Alt+B works, Ctrl+Alt+S taken by another program (saves the last 30 s)");
    f.parts.hotkeys_untried = "no display";
    EXPECT_EQ(f.value_of("Hotkeys"),
              "Ctrl+Alt+R not registered (no display), Ctrl+Alt+B not registered (no display), Ctrl+Alt+S not "
              "registered (no display) (saves the last 30 s)");
    EXPECT_EQ(f.value_of("Updates"), "no check since the app started");
    const std::int64_t now = 1'000'000'000'000;
    const struct {
        nlohmann::json status;
        const char* text;
    } cases[] = {
        {{{"state", "idle"}, {"version", "1.8.0"}}, "no check since the app started, version 1.8.0"},
        {{{"state", "upToDate"}, {"checkedMs", now - 3 * 3'600'000}}, "upToDate (checked 3 h ago)"},
        {{{"state", "available"}, {"checkedMs", now - 300'000}, {"version", "1.8.0"}},
         "available (checked 5 min ago), version 1.8.0"},
        {{{"state", "failed"}, {"checkedMs", 1.5}, {"error", "no answer"}}, "failed (checked never): no answer"},
        {{{"state", 3}}, "? (checked never)"},
        {nullptr, "? (checked never)"},
    };
    for (const auto& c : cases) EXPECT_EQ(updates_value(c.status, now), c.text) << c.status.dump();

    state::Config settings;
    settings.install_id = "abc";
    settings.mic_device = "alsa_input.x";
    const std::string value = settings_value(settings);
    EXPECT_EQ(value.find("installId"), std::string::npos);
    EXPECT_EQ(value.find("micDevice"), std::string::npos);
    EXPECT_NE(value.find("bufferMaxGb 0.0,\n                  bufferMinutes 60,\n"), std::string::npos) << value;
    EXPECT_NE(value.find("keptMaxGb 20.0"), std::string::npos);
    EXPECT_NE(value.find("encoder \"auto\""), std::string::npos);
}

struct LogCase {
    std::string log;
    std::string errors;  // the Recent errors section's body
    std::string tail;    // the end section, heading included
};

TEST(Report, RecentErrorsAndTheEndOfTheLog) {
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "Couldn't do " + std::to_string(i) + "\n";
    std::string last15;
    for (int i = 6; i <= 20; ++i) last15 += "Couldn't do " + std::to_string(i) + "\n";
    const LogCase cases[] = {
        {"a\nb\n", "(none in the log's last 3 lines)\n", "The last 3 lines of app.log\na\nb\n\n"},
        {"Couldn't save it\nERROR here\ncan’t x\nfine\r\n", "Couldn't save it\nERROR here\n",
         "The last 5 lines of app.log\nCouldn't save it\nERROR here\ncan’t x\nfine\r\n\n"},
        {twenty, last15, ""},
        {"FAILED\r\nok", "FAILED\r\n", "The last 2 lines of app.log\nFAILED\r\nok\n"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        testing::write_text(dir / "app.log", c.log);
        std::string out;
        write_log_sections(out, dir / "app.log");
        EXPECT_TRUE(out.starts_with("\nRecent errors\n" + c.errors + "\nThe last ")) << out;
        if (!c.tail.empty()) {
            EXPECT_TRUE(out.ends_with("\n" + c.tail)) << out;
        }
    }
    std::string missing;
    write_log_sections(missing, "/nonexistent/app.log");
    EXPECT_EQ(missing, "\nRecent errors\n(none in the log's last 1 lines)\n\nThe last 1 lines of app.log\n\n");
}

TEST(Report, ALongLogIsReadFromItsLast256KiB) {
    testing::TempDir dir;
    std::string log(737'850, 'x');
    log += "\nhalf line\nwhole\n";
    log.resize(1'000'000 - 5, 'y');
    log += "\nend\n";
    testing::write_text(dir / "app.log", log);
    std::string out;
    write_log_sections(out, dir / "app.log");
    EXPECT_EQ(out.find("line\n"), std::string::npos);
    EXPECT_NE(out.find("lines of app.log\nwhole\n"), std::string::npos);
    EXPECT_NE(out.find("(none in the log's last 4 lines)"), std::string::npos) << out.substr(0, 200);
}

TEST(Report, WhatCallersGetIsRedacted) {
    ReportFixture f;
    testing::ScopedEnv user("USER", "kestrel");
    testing::ScopedEnv home("HOME", "/home/kestrel");
    f.recorder->update([](recorder::RecorderStatus& s) { s.window_title = "RuneLite - Gold Finch"; });
    f.journal->append_event({{"type", "death"}, {"player", "Blue Tit"}, {"pvp", true}, {"killer", "Red Kite"}},
                            state::now_ms());
    // The game writes some names with a no-break space; the journal's names are taken as they are.
    f.journal->append_event({{"type", "loot"}, {"player", "Snow\u00a0Bunting"}}, state::now_ms());
    testing::write_text(f.dir / "data/app.log",
                        "2026-01-01 00:00:00.000 Couldn't read /home/kestrel/.runelite: Gold Finch, Blue Tit, Red Kite "
                        "and finch.bird@example.com\n2026-01-01 00:00:01.000 Seen Snow\u00a0Bunting\n");
    const std::string plain = build_report(f.parts, f.dir / "data/app.log");
    EXPECT_NE(plain.find("Gold Finch"), std::string::npos);
    const std::string report = build_report_with_log(f.parts);
    for (const char* secret : {"Gold Finch", "Blue Tit", "Red Kite", "kestrel", "/home/", "Bunting"})
        EXPECT_EQ(report.find(secret), std::string::npos) << secret << "\n" << report;
    EXPECT_NE(report.find("Couldn't read ~/.runelite: <character>, <character>, <character> and <email>"),
              std::string::npos)
        << report;
}

}  // namespace
}  // namespace tickreel::diagnostics
