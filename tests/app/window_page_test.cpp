// The page in the viewer's own window on a private X display, driven by a script of the test's that the
// program adds to it and that posts what it sees to the test: the player plays footage made by FFmpeg, and
// the Settings dialog opens on the tab chosen before a restart and keeps Save in view beside a wide pane, its
// Browse… chooses the clips folder, and the folder picker answers the page; the window is dark before the
// page paints; a picked fight moves nothing at the window's own size nor narrowed; minimising the window hides
// the page and restoring it shows the page with the focus; a right-click in a text field opens its menu;
// closing the window asks in the page and keeps the window until the question is answered; a kill from a gap
// in the footage says so where it is picked.
#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "app/viewer_x11.h"
#include "app/window_page.h"
#include "diagnostics/feedback_draft.h"
#include "state/core/helpers.h"
#include "support/media.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays the opened footage from its start, muted, and reports once it is past 3 s. A refused play() is
// asked again: the player may still be swapping its source in, which refuses a play() meant for the old
// one. On the way it reports each step of its progress: the player's ready state and whole seconds played,
// or its media error, from which the player recovers on its own (a busy machine can cause one).
constexpr const char* kPlay = R"JS(
  let asked = false;
  let shown = null;
  every(() => {
    const video = document.querySelector("video");
    const progress = !video ? "no player"
      : video.error ? `media error ${video.error.code}`
      : `ready state ${video.readyState}, ${Math.floor(video.currentTime)} s`;
    if (progress !== shown) { shown = progress; report({ progress }); }
    if (!video || video.readyState < 1 || video.error) { asked = false; return false; }
    if (!asked) {
      asked = true;
      video.muted = true;
      video.currentTime = 0;
      video.play().catch(() => { asked = false; });
    }
    if (video.currentTime <= 3) return false;
    report({ currentTime: video.currentTime });
    return true;
  });)JS";

// Opens the Settings dialog, reports the tab it shows, then chooses Storage.
constexpr const char* kSettingsTab = R"JS(
  let clicked = 0;
  every(() => {
    const dialog = document.getElementById("settings");
    const storage = document.getElementById("set-tab-storage");
    if (!dialog || !storage) return false;
    if (!dialog.open) {
      if (Date.now() - clicked > 1000) { clicked = Date.now(); document.getElementById("btn-settings").click(); }
      return false;
    }
    const shown = dialog.querySelector(".set-pane:not([hidden])");
    storage.click();
    report({ tab: shown ? shown.dataset.tab : null });
    return true;
  });)JS";

// Asks the program for the feedback screenshot of this page, as the feedback form does, and reports the
// answer.
constexpr const char* kCapture = R"JS(
  every(() => {
    if (document.readyState !== "complete") return false;
    fetch("/api/feedback/capture", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ width: innerWidth, height: innerHeight, dpr: devicePixelRatio || 1 }),
    }).then(async (r) => report({ status: r.status, body: await r.text() }));
    return true;
  });)JS";

// Asks the program for its folder picker and reports what the page's promise got.
constexpr const char* kPickFolder = R"JS(
  every(() => {
    if (!window.__tickreel || document.readyState !== "complete") return false;
    window.__tickreel.invoke("pick_folder", { title: "Pick a test folder", start: "/" })
      .then((picked) => report({ picked }), (e) => report({ error: String(e) }));
    return true;
  });)JS";

// Answers the folder picker with FOLDER (the program's picker is tested on its own below), chooses the clips
// folder with Settings' Browse…, saves, and reports where a clip then goes.
constexpr const char* kBrowseClips = R"JS(
  const bridge = window.__tickreel;
  window.__tickreel = Object.freeze({
    ...bridge,
    invoke: (cmd, args) => (cmd === "pick_folder" ? Promise.resolve(FOLDER) : bridge.invoke(cmd, args)),
  });
  let step = "open";
  let clicked = 0;
  every(() => {
    const dialog = document.getElementById("settings");
    if (!dialog || document.readyState !== "complete") return false;
    if (step === "open") {
      if (!dialog.open) {
        if (Date.now() - clicked > 1000) { clicked = Date.now(); document.getElementById("btn-settings").click(); }
        return false;
      }
      document.getElementById("set-tab-saved").click();
      if (document.getElementById("set-clips-dir")) { report({ error: "a text field for the clips folder" }); return true; }
      document.getElementById("set-clips-browse").click();
      step = "picked";
    } else if (step === "picked" && document.getElementById("set-clips-path").title === FOLDER) {
      document.getElementById("set-save").click();
      step = "saved";
    } else if (step === "saved" && !dialog.open) {
      fetch("/api/timeline").then((r) => r.json()).then((t) => fetch("/api/clip", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ snapshot: t.snapshot, start: 0, end: 2, label: "" }),
      })).then(async (r) => report({ status: r.status, body: await r.json() }), (e) => report({ error: String(e) }));
      return true;
    }
    return false;
  });)JS";

// Asks for the live view and reports the first state its stream tells ("offline" when the page couldn't
// read the stream at all). The page's own first load, still on its way when the page is complete, takes the
// place of a live view asked for before it ends: the button is pressed again while the view is off.
constexpr const char* kLive = R"JS(
  let clicked = 0;
  every(() => {
    const button = document.getElementById("btn-live");
    if (!button || document.readyState !== "complete") return false;
    const view = document.querySelector(".live-view");
    const state = view ? view.dataset.state : undefined;
    if ((!state || state === "off") && Date.now() - clicked > 2000) { clicked = Date.now(); button.click(); return false; }
    if (!state || state === "off" || state === "starting") return false;
    report({ live: state });
    return true;
  });)JS";

// Reports the page's visibility and whether it has the focus, each time either changes.
constexpr const char* kVisibility = R"JS(
  let last = null;
  const look = () => {
    const now = { visibility: document.visibilityState, focus: document.hasFocus() };
    if (JSON.stringify(now) !== last) { last = JSON.stringify(now); report(now); }
    return false;
  };
  document.addEventListener("visibilitychange", look);
  every(look);)JS";

// Once the page is up, takes away what it needs to hear the close question: the bridge itself, or only its
// close questions.
constexpr const char* kNoBridge = R"JS(
  every(() => {
    if (document.readyState !== "complete") return false;
    window.__tickreel = undefined;
    report({ ready: true });
    return true;
  });)JS";
constexpr const char* kDeafToTheQuestion = R"JS(
  every(() => {
    if (document.readyState !== "complete") return false;
    const bridge = window.__tickreel;
    window.__tickreel = Object.freeze({
      ...bridge,
      emit: (event, payload) => (event === "close-requested" ? undefined : bridge.emit(event, payload)),
    });
    report({ ready: true });
    return true;
  });)JS";

// Once the page is up and has shown the program's first status (stopped: the question's words follow it),
// reports it; then, once the close question shows, its title, the button with the focus, and the middle of
// "Keep running in the tray" in the page's pixels.
constexpr const char* kCloseQuestion = R"JS(
  let ready = false;
  every(() => {
    if (!ready) {
      ready = document.readyState === "complete" && document.getElementById("status")?.dataset.state === "stopped";
      if (ready) report({ ready: true });
      return false;
    }
    const dialog = document.getElementById("close-question");
    if (!dialog || !dialog.open) return false;
    const keep = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Keep running in the tray");
    const r = keep.getBoundingClientRect();
    report({
      asked: document.getElementById("close-question-title").textContent,
      focused: document.activeElement.textContent,
      keep: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)],
    });
    return true;
  });)JS";

// Once the page has loaded and drawn two frames, reports it.
constexpr const char* kPainted = R"JS(
  every(() => {
    if (document.readyState !== "complete") return false;
    requestAnimationFrame(() => requestAnimationFrame(() => report({ painted: true })));
    return true;
  });)JS";

// Opens the Saved tab and reports the middle of its search field, in the page's pixels.
constexpr const char* kSearchField = R"JS(
  every(() => {
    const tab = document.getElementById("tab-saved");
    const field = document.getElementById("saved-search");
    if (document.readyState !== "complete" || !tab || !field) return false;
    tab.click();
    const r = field.getBoundingClientRect();
    if (r.width === 0) return false;
    report({ field: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] });
    return true;
  });)JS";

// Opens the Settings dialog and reports, at its first showing and after each resize of the window, what is out
// of place on any tab: Save or Cancel outside the dialog or the window, or a pane no wider than the tab list.
constexpr const char* kSettingsBoxes = R"JS(
  const misplaced = () => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const inside = (inner, outer) =>
      inner.top >= outer.top && inner.bottom <= outer.bottom && inner.left >= outer.left && inner.right <= outer.right;
    const view = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const wrong = [];
    for (const tab of document.querySelectorAll("#settings .set-tabs [role=tab]")) {
      tab.click();
      const dialog = box("#settings");
      for (const button of ["#set-save", "#set-cancel"]) {
        if (!inside(box(button), dialog) || !inside(box(button), view)) wrong.push(`${tab.textContent}: ${button}`);
      }
      if (box("#settings .set-pane:not([hidden])").width <= box("#settings .set-tabs").width)
        wrong.push(`${tab.textContent}: the pane`);
    }
    report({ size: `${innerWidth}x${innerHeight}`, wrong });
  };
  let clicked = 0;
  every(() => {
    const dialog = document.getElementById("settings");
    if (!dialog || document.readyState !== "complete") return false;
    if (!dialog.open) {
      if (Date.now() - clicked > 1000) { clicked = Date.now(); document.getElementById("btn-settings").click(); }
      return false;
    }
    misplaced();
    addEventListener("resize", () => requestAnimationFrame(misplaced));
    return true;
  });)JS";

// Picks the buffer's boss kill, then reports, at the window's first size and after each resize until the test
// ends, what is out of place by the boxes the browser tests look at too (viewer/tests/browser/dock_boxes.js),
// and whether the pick moved the stage.
constexpr const char* kDockDriver = R"JS(
  let before = null;
  let moved = false;
  const look = () => {
    const now = dockBoxes();
    report({ size: `${innerWidth}x${innerHeight}`, wrong: now.wrong, stageMoved: moved });
  };
  every(() => {
    const row = document.querySelector("#kill-list li.kl-boss time");
    if (document.readyState !== "complete" || !row) return false;
    if (before === null) {
      before = dockBoxes().stage;
      row.click();
      return false;
    }
    if (!document.getElementById("ro-fight").textContent || !document.querySelector("#timeline.has-attacks")) return false;
    moved = dockBoxes().stage.join() !== before.join();
    setInterval(look, 500);
    return true;
  });)JS";

// Tick rows, NPC attacks and a Vorkath kill in the 30 s after `start`, as the combat log and Dink tell them.
std::string vorkath_fight(std::int64_t start) {
    std::string lines;
    const auto tick_ts = [start](int tick) { return start + (tick - 100) * 600; };
    const std::string vorkath = R"("name":"Vorkath","npc":"8061-1","npcId":8061,"source":"combatlogger")";
    for (int tick = 100; tick < 150; ++tick) {
        lines += fmt::format(R"({{"hp":90,"maxHp":99,"maxPrayer":70,"prayer":50,"tick":{},"ts":{},"type":"tick"}})", tick,
                             tick_ts(tick)) + "\n";
        if (tick >= 110 && tick < 140 && tick % 4 == 0)
            lines += fmt::format(R"({{"anim":7952,{},"style":"magic","tick":{},"ts":{},"type":"npc_attack"}})", vorkath,
                                 tick, tick_ts(tick)) + "\n";
    }
    lines += fmt::format(R"({{"fightStartTick":108,"fightStartTs":{},"killId":1,"level":732,{},"tick":140,"ts":{},"type":"npc_kill"}})",
                         tick_ts(108), vorkath, tick_ts(140)) + "\n";
    lines += fmt::format(R"({{"boss":"Vorkath","kc":1,"source":"dink","ts":{},"type":"boss_kc"}})", tick_ts(141)) + "\n";
    return lines;
}

struct Footage {
    const char* name;
    bool fmp4;
    const char* video_codec;
};

class WindowPlayback : public WindowPage, public ::testing::WithParamInterface<Footage> {};

TEST_P(WindowPlayback, ThePlayerPlaysPastThreeSeconds) {
    write_config_with_port(data(), free_port());
    ASSERT_TRUE(make_hls_run(data() / "buffer", "1700000000000", GetParam().fmp4, 8, 0, GetParam().video_codec));
    auto program = start(kPlay);
    // A busy machine starts the page and decodes slowly: the wait goes on while the page moves on, each
    // step within the page limit, and for at most 6 minutes in all.
    const auto deadline = std::chrono::steady_clock::now() + 6min;
    nlohmann::json played;
    std::vector<std::string> steps;
    while ((played = reports_.next(kPageLimit)).contains("progress") && std::chrono::steady_clock::now() < deadline)
        steps.push_back(played["progress"].get<std::string>());
    ASSERT_TRUE(played.contains("currentTime"))
        << played.dump() << "\nprogress: " << ::testing::PrintToString(steps) << "\n"
        << program->log();
    EXPECT_GT(played["currentTime"].get<double>(), 3.0);
    // The web process and the encoder tests still starting on a loaded machine can hold a quit for longer than
    // an idle one takes; the exit is waited for, not timed.
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

INSTANTIATE_TEST_SUITE_P(Footage, WindowPlayback,
                         ::testing::Values(Footage{"Ts", false, "libx264"}, Footage{"Av1Fmp4", true, "libsvtav1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowPage, TheSettingsDialogOpensOnTheTabChosenBeforeARestart) {
    write_config_with_port(data(), free_port());
    for (const char* shown : {"recording", "storage"}) {
        auto program = start(kSettingsTab);
        const auto report = reports_.next(kPageLimit);
        EXPECT_EQ(report, nlohmann::json({{"tab", shown}})) << program->log();
        EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
    }
}

TEST_F(WindowPage, TheSettingsDialogKeepsSaveInViewAndItsPaneWide) {
    write_config_with_port(data(), free_port());
    auto program = start(kSettingsBoxes);
    const nlohmann::json first = {{"size", "1400x900"}, {"wrong", nlohmann::json::array()}};
    EXPECT_EQ(wait_for_report(first, kPageLimit), first) << program->log();
    const auto window = viewer_window(xvfb_.display());
    ASSERT_TRUE(window) << program->log();
    ASSERT_TRUE(xdotool({"windowsize", "--sync", std::to_string(window->id), "1280", "720"}));
    const nlohmann::json smaller = {{"size", "1280x720"}, {"wrong", nlohmann::json::array()}};
    EXPECT_EQ(wait_for_report(smaller, kPageLimit), smaller) << program->log();
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, APickedFightMovesNothingAtTheWindowsOwnSizeAndWhenNarrowed) {
    write_config_without_questions();
    // The footage starts about now: the fight is told at the times it shows.
    const std::int64_t recorded = state::now_ms();
    ASSERT_TRUE(make_hls_run(data() / "buffer", std::to_string(recorded), false, 30, 0, "libx264", {}, 2));
    write_text(data() / "events.jsonl", vorkath_fight(recorded));
    const auto boxes = read_text(fs::path(TICKREEL_SOURCE_DIR) / "viewer/tests/browser/dock_boxes.js");
    auto program = start("const dockBoxes = " + boxes + ";\n" + kDockDriver);
    const nlohmann::json first = {{"size", "1400x900"}, {"wrong", nlohmann::json::array()}, {"stageMoved", false}};
    EXPECT_EQ(wait_for_report(first, kPageLimit), first) << program->log();
    const auto window = viewer_window(xvfb_.display());
    ASSERT_TRUE(window) << program->log();
    ASSERT_TRUE(xdotool({"windowsize", "--sync", std::to_string(window->id), "1280", "720"}));
    const nlohmann::json smaller = {{"size", "1280x720"}, {"wrong", nlohmann::json::array()}, {"stageMoved", false}};
    EXPECT_EQ(wait_for_report(smaller, kPageLimit), smaller) << program->log();
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

// Before the page paints, the window shows the page's dark colour, not the desktop theme's light one: at the
// program's start and when the viewer is opened again after closing to the tray.
TEST_F(WindowPage, TheWindowIsDarkBeforeThePagePaints) {
    fs::create_directories(data());
    write_text(data() / "config.json",
               nlohmann::json{{"port", free_port()}, {"recordingEnabled", false}, {"closeAction", "tray"}}.dump());
    auto program = start(kPainted);
    const nlohmann::json painted = {{"painted", true}};
    // The lightness of each look at the window from its mapping until the page says it has painted.
    const auto watch = [&] {
        std::vector<int> seen;
        const auto deadline = std::chrono::steady_clock::now() + kPageLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto window = viewer_window(xvfb_.display())) {
                if (auto lightness = window_lightness(xvfb_.display(), window->id)) seen.push_back(*lightness);
            }
            if (reports_.next(50ms) == painted) break;
        }
        return seen;
    };
    const auto dark = [](const std::vector<int>& seen) {
        return !seen.empty() && std::ranges::all_of(seen, [](int lightness) { return lightness < 48; });
    };
    const auto opened = watch();
    EXPECT_TRUE(dark(opened)) << ::testing::PrintToString(opened);
    const auto window = viewer_window(xvfb_.display());
    ASSERT_TRUE(window) << program->log();
    send_delete_window(xvfb_.display(), window->id);
    ASSERT_TRUE(wait_until([&] { return !viewer_window(xvfb_.display()); }, kPageLimit)) << program->log();
    // The second start hands its wish to the first and ends at once.
    EXPECT_EQ(Program(data(), dir_ / "run", {}, xvfb_.display()).wait_exit(kPageLimit), 0);
    const auto reopened = watch();
    EXPECT_TRUE(dark(reopened)) << ::testing::PrintToString(reopened);
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, BrowseChoosesTheClipsFolderAndTheNextClipGoesThere) {
    write_config_with_port(data(), free_port());
    ASSERT_TRUE(make_hls_run(data() / "buffer", "1700000000000", false, 4));
    const auto clips = dir_ / "chosen clips";
    fs::create_directories(clips);
    std::string script = kBrowseClips;
    const auto folder = nlohmann::json(clips.string()).dump();
    for (auto at = script.find("FOLDER"); at != std::string::npos; at = script.find("FOLDER", at + folder.size()))
        script.replace(at, 6, folder);
    auto program = start(script);
    const auto report = reports_.next(kPageLimit);
    ASSERT_TRUE(report.is_object()) << program->log();
    ASSERT_EQ(report["status"], 200) << report.dump() << program->log();
    const auto path = report["body"]["path"].get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path(), clips) << path;
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, TheFeedbackScreenshotIsAJpegOfTheViewerSmallEnoughToSend) {
    const auto port = free_port();
    write_config_with_port(data(), port);
    auto program = start(kCapture);
    const auto report = reports_.next(kPageLimit);
    ASSERT_TRUE(report.is_object()) << program->log();
    ASSERT_EQ(report["status"], 200) << report.dump() << program->log();
    const auto shot = nlohmann::json::parse(report["body"].get<std::string>());
    EXPECT_LE(shot["bytes"].get<int>(), 163'840);
    EXPECT_LE(std::max(shot["width"].get<int>(), shot["height"].get<int>()), 1600);
    const auto picture = http_get(port, shot["url"].get<std::string>());
    ASSERT_EQ(picture.status, 200);
    const auto size = feedback::read_jpeg_size(picture.body);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, shot["width"].get<std::uint32_t>());
    EXPECT_GT(size->first, 400u);
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, TheFolderPickerOpensOverTheWindowAndCancellingItAnswersNull) {
    write_config_with_port(data(), free_port());
    auto program = start(kPickFolder);
    platform::SpawnOptions escape;
    escape.argv = {"xdotool",     "search", "--sync", "--onlyvisible", "--name", "^Pick a test folder$",
                   "windowfocus", "--sync", "key",    "Escape"};
    escape.env["DISPLAY"] = xvfb_.display();
    // Focusing the dialog fails while it is still being mapped on a busy machine; asking again takes.
    bool pressed = false;
    for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
        auto ran = platform::run(escape, {.time_limit = 60s});
        pressed = ran && ran->status.success();
    }
    ASSERT_TRUE(pressed) << program->log();
    EXPECT_EQ(reports_.next(kPageLimit), nlohmann::json({{"picked", nullptr}})) << program->log();
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

// The window's web engine reads the live stream's parts as they come; with recording stopped the stream's
// first state says so.
TEST_F(WindowPage, TheLiveViewReadsTheRecordersStreamInTheWindow) {
    write_config_with_port(data(), free_port());
    auto program = start(kLive);
    const auto report = reports_.next(kPageLimit);
    ASSERT_TRUE(report.is_object()) << program->log();
    ASSERT_TRUE(report.contains("live")) << report.dump() << program->log();
    EXPECT_EQ(report["live"], "stopped") << program->log();
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

// The desktop restores a window from its taskbar through the window manager; the program restores its
// viewer when it is opened again, here by a second start.
TEST_F(WindowPage, AMinimisedViewerIsHiddenAndOnceRestoredVisibleWithTheFocus) {
    FakeWindowManager manager;
    write_config_with_port(data(), free_port());
    auto program = start(kVisibility);
    const nlohmann::json shown = {{"visibility", "visible"}, {"focus", true}};
    const nlohmann::json hidden = {{"visibility", "hidden"}, {"focus", false}};
    ASSERT_EQ(wait_for_report(shown, kPageLimit), shown) << program->log();
    const auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tickreel$"});
    ASSERT_TRUE(found) << program->log();
    const std::string window = found->substr(0, found->find('\n'));
    const struct {
        const char* by;
        std::function<bool()> restore;
    } restorers[] = {
        {"the desktop",
         [&] {
             return xdotool({"windowactivate", "--sync", window}).has_value();
         }},
        {"opening the viewer again",
         [&] { return Program(data(), dir_ / "run", {}, xvfb_.display()).wait_exit(kPageLimit) == 0; }},
    };
    for (const auto& restorer : restorers) {
        SCOPED_TRACE(restorer.by);
        ASSERT_TRUE(xdotool({"windowminimize", "--sync", window}));
        EXPECT_EQ(wait_for_report(hidden, kPageLimit), hidden) << program->log();
        ASSERT_TRUE(restorer.restore());
        EXPECT_EQ(wait_for_report(shown, kPageLimit), shown) << program->log();
    }
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, AClosedWindowWhosePageCantAskIsClosedToTheTray) {
    const struct {
        const char* page;
        const char* said;
    } cases[] = {
        {kNoBridge, "Couldn't ask in the viewer about closing ("},
        {kDeafToTheQuestion, "The viewer didn't ask about closing; it's closed to the tray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        write_config_with_port(data(), free_port());
        auto program = start(c.page);
        const nlohmann::json ready = {{"ready", true}};
        ASSERT_EQ(wait_for_report(ready, kPageLimit), ready) << program->log();
        const auto window = viewer_window(xvfb_.display());
        ASSERT_TRUE(window) << program->log();
        send_delete_window(xvfb_.display(), window->id);
        ASSERT_TRUE(program->wait_for_log(c.said, kPageLimit)) << program->log();
        EXPECT_TRUE(wait_until([&] { return !viewer_window(xvfb_.display()); }, kPageLimit));
        EXPECT_FALSE(program->wait_exit(0ms)) << "the program goes on in the tray";
        const auto log = program->log();
        const bool both = log.find("didn't ask") != std::string::npos && log.find("Couldn't ask") != std::string::npos;
        EXPECT_FALSE(both) << log;
        EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
    }
}

// Closing the window asks in the page; the question holds the window once the page says it shows it, and its
// answer goes back through the window's bridge: kept running in the tray, remembered. The program's wait for
// the page stands still here, so that a page slowed by a loaded machine still gets to ask.
TEST_F(WindowPage, TheCloseQuestionHoldsTheWindowUntilItIsAnswered) {
    std::filesystem::create_directories(data());
    write_text(data() / "config.json", nlohmann::json{{"port", free_port()},
                                                      {"setupDone", true},
                                                      {"askedAutostart", true},
                                                      {"recordingEnabled", false}}
                                           .dump());
    auto program = start(kCloseQuestion, {{"TICKREEL_TEST_UNHURRIED", "1"}});
    const nlohmann::json ready = {{"ready", true}};
    ASSERT_EQ(wait_for_report(ready, kPageLimit), ready) << program->log();
    const auto window = viewer_window(xvfb_.display());
    ASSERT_TRUE(window) << program->log();
    send_delete_window(xvfb_.display(), window->id);
    const auto asked = reports_.next(kPageLimit);
    ASSERT_TRUE(asked.contains("keep")) << asked.dump() << program->log();
    EXPECT_EQ(asked["asked"], "Keep Tickreel running in the tray?");
    EXPECT_EQ(asked["focused"], "Keep running in the tray");
    const std::string in_time = "Test look: the viewer showed the close question in time";
    const std::string closed = "The viewer didn't ask about closing; it's closed to the tray";
    ASSERT_TRUE(wait_until(
        [&] {
            const auto log = program->log();
            return log.find(in_time) != std::string::npos || log.find(closed) != std::string::npos;
        },
        kPageLimit));
    ASSERT_EQ(program->log().find(closed), std::string::npos) << program->log();
    ASSERT_TRUE(viewer_window(xvfb_.display())) << "the window stays while the question is asked";
    ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window->id),
                         std::to_string(asked["keep"][0].get<int>()), std::to_string(asked["keep"][1].get<int>()),
                         "click", "1"}));
    EXPECT_TRUE(wait_until([&] { return !viewer_window(xvfb_.display()); }, kPageLimit)) << program->log();
    EXPECT_FALSE(program->wait_exit(0ms)) << "the program goes on in the tray";
    EXPECT_EQ(nlohmann::json::parse(read_text(data() / "config.json"))["closeAction"], "tray");
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

// The page cancels the browser's menu everywhere but in text fields, where copy and paste stay.
TEST_F(WindowPage, ARightClickInATextFieldOpensItsMenu) {
    write_config_without_questions();
    auto program = start(kSearchField);
    const auto field = reports_.next(kPageLimit);
    ASSERT_TRUE(field.contains("field")) << field.dump() << program->log();
    const auto window = viewer_window(xvfb_.display());
    ASSERT_TRUE(window) << program->log();
    const int before = popups_shown(xvfb_.display());
    ASSERT_TRUE(
        xdotool({"mousemove", "--window", std::to_string(window->id), std::to_string(field["field"][0].get<int>()),
                 std::to_string(field["field"][1].get<int>()), "click", "3"}));
    EXPECT_TRUE(wait_until([&] { return popups_shown(xvfb_.display()) > before; }, kPageLimit)) << program->log();
    (void)xdotool({"key", "Escape"});
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

// Picks the kill whose ts is KILL_TS from the Kills list once the footage is loaded, and reports what the row,
// the toast, the player and the readouts show then.
constexpr const char* kPickUnfilmed = R"JS(
  let before = null;
  every(() => {
    const row = document.querySelector('#kill-list li[data-ts="KILL_TS"]');
    const video = document.getElementById("video");
    const toast = document.getElementById("toast");
    if (!row || !video || video.readyState < 1) return false;
    if (before === null) {
      before = video.currentTime;
      row.click();
      return false;
    }
    if (toast.hidden) return false;
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const within = (a, b) => a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const shown = box("#toast");
    report({
      row: row.querySelector(".kl-nofootage")?.textContent ?? null,
      buttons: row.querySelectorAll("button").length,
      toast: toast.querySelector("span").textContent,
      selected: row.classList.contains("selected"),
      moved: Math.abs(video.currentTime - before) > 0.5,
      fight: document.getElementById("ro-fight").textContent,
      saveLength: document.getElementById("save-len").textContent,
      overFootage: within(shown, box(".stage")),
      clearOf: [".dock", ".sidebar", ".topbar"].filter((selector) => !meets(shown, box(selector))),
    });
    return true;
  });)JS";

// A recording run of `seconds` 1 s segments whose first frame was at `start_ms`, listed in its index as the
// recorder lists it.
void make_run_at(const fs::path& buffer, std::int64_t start_ms, int seconds) {
    const auto run = std::to_string(start_ms);
    ASSERT_TRUE(make_hls_run(buffer, run, false, seconds));
    // The recorder's own playlist would be read at the start in place of the index.
    fs::remove(buffer / run / "live.m3u8");
    std::string index;
    for (int i = 0; i < seconds; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "seg_%06d.ts", i);
        ASSERT_TRUE(fs::exists(buffer / run / file)) << file;
        index += nlohmann::json{{"run", run}, {"file", file}, {"pdt", start_ms + i * 1000}, {"dur", 1.0},
                                {"bytes", fs::file_size(buffer / run / file)}}.dump() + "\n";
    }
    write_text(buffer / run / "index.jsonl", index);
}

// A kill from a gap in the footage (the recording stalled, was paused or restarted) is listed as having no
// footage: picking it in the window's engine says so in a toast over the footage, clear of the controls and the
// lists, and nothing moves to a time it doesn't have.
TEST_F(WindowPage, AKillFromAGapInTheFootageSaysSoWherePickedAndMovesNothing) {
    write_config_without_questions();
    const std::int64_t first = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() - 300'000;
    make_run_at(data() / "buffer", first, 6);
    make_run_at(data() / "buffer", first + 40'000, 6);
    const auto kill = first + 20'000;
    write_text(data() / "events.jsonl",
               nlohmann::json{{"type", "npc_kill"}, {"source", "combatlogger"}, {"ts", kill}, {"name", "Vorkath"},
                              {"fightStartTs", kill - 7'000}, {"killId", 1}}.dump() + "\n" +
                   nlohmann::json{{"type", "boss_kc"}, {"source", "dink"}, {"ts", kill + 500}, {"boss", "Vorkath"},
                                  {"kc", 411}}.dump() + "\n");
    std::string script = kPickUnfilmed;
    script.replace(script.find("KILL_TS"), 7, std::to_string(kill));
    auto program = start(script);
    const nlohmann::json want = {
        {"row", "No footage"},
        {"buttons", 0},
        {"toast", "This kill has no footage: the recording has a gap there, so only its numbers are kept"},
        {"selected", false},
        {"moved", false},
        {"fight", ""},
        {"saveLength", ""},
        {"overFootage", true},
        {"clearOf", {".dock", ".sidebar", ".topbar"}},
    };
    EXPECT_EQ(reports_.next(kPageLimit), want) << program->log();
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

}  // namespace
}  // namespace tickreel::testing
