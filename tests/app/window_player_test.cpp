// The player's path in the viewer's own window, whose web engine plays footage through GStreamer: on
// MPEG-TS footage with a sound track, as the recorder writes it, a kill picked minutes back plays, two
// Shift+← then Play play, and a kill picked from the live view plays; each without asking for a segment
// again and again on the way and without the page saying the video is stuck. The Delete question, asked
// with the keyboard's own keys, keeps Shift+← from the player and closes on Escape.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "app/window_page.h"
#include "support/media.h"

namespace tickreel::testing {
namespace {

constexpr int kFootageSecs = 240;
constexpr int kSegmentSecs = 2;

struct Kill {
    int fight_from;  // seconds into the footage
    int at;
};
constexpr Kill kEarlyKill{40, 60};
constexpr Kill kLateKill{185, 200};

// Counts the segments the page asks for during each step. The video's own clock is what shows a step done:
// it runs, not seeking, for a second within the step's stretch of the footage. A step done reports the
// most times one segment was asked for in it and any notice shown over the video.
constexpr const char* kPlayerPath = R"JS(
  const asked = new Map();
  const open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    if (/\.(ts|m4s)(\?|$)/.test(String(url))) asked.set(String(url), (asked.get(String(url)) || 0) + 1);
    return open.call(this, method, url, ...rest);
  };
  const rows = () => [...document.querySelectorAll("#kill-list li")]
    .sort((a, b) => Number(a.dataset.ts) - Number(b.dataset.ts));
  const click = (id) => document.getElementById(id).click();
  const shiftLeft = () => document.body.dispatchEvent(
    new KeyboardEvent("keydown", { key: "ArrowLeft", shiftKey: true, bubbles: true, cancelable: true }));
  const notice = () => document.getElementById("empty").hidden ? null : document.getElementById("empty-title").textContent;
  let step = "open";
  let stretch = [0, 0];
  let from = null;
  let clicked = 0;
  let shown = "";
  const begin = (name, lo, hi) => { step = name; stretch = [lo, hi]; from = null; asked.clear(); };
  const moved = (v) => {
    if (v.paused || v.seeking || v.currentTime < stretch[0] || v.currentTime > stretch[1]) { from = null; return false; }
    if (from === null) from = v.currentTime;
    return v.currentTime >= from + 1;
  };
  const done = () => report({ step, most: Math.max(0, ...asked.values()), notice: notice() });
  every(() => {
    const v = document.querySelector("video");
    const progress = `${step}: ${v ? `${Math.floor(v.currentTime)} s, ready ${v.readyState}, seeking ${v.seeking}, paused ${v.paused}` : "no video"}, notice ${notice()}`;
    if (progress !== shown) { shown = progress; report({ progress }); }
    if (!v) return false;
    switch (step) {
      case "open":
        // The start-at-login question and the like would keep the keys from the player.
        for (const d of document.querySelectorAll("dialog[open]")) d.close();
        if (v.readyState < 1 || rows().length < 2) return false;
        v.muted = true;
        begin("kill", EARLY_FROM - 10, EARLY_AT + 10);
        rows()[0].click();
        click("btn-play");
        return false;
      case "kill":
        if (!moved(v)) return false;
        done();
        click("btn-play");
        step = "pause";
        return false;
      case "pause":
        if (!v.paused) return false;
        begin("shift left", v.currentTime - 12, v.currentTime);
        shiftLeft();
        shiftLeft();
        click("btn-play");
        return false;
      case "shift left":
        if (!moved(v)) return false;
        done();
        step = "live";
        return false;
      case "live": {
        const view = document.querySelector(".live-view");
        const state = view ? view.dataset.state : undefined;
        if (!state || state === "off") {
          if (Date.now() - clicked > 2000) { clicked = Date.now(); click("btn-live"); }
          return false;
        }
        begin("kill from live", LATE_FROM - 10, LATE_AT + 10);
        rows()[1].click();
        click("btn-play");
        return false;
      }
      case "kill from live":
        if (!moved(v)) return false;
        done();
        return true;
    }
    return false;
  });)JS";

std::string player_path_script() {
    std::string script = kPlayerPath;
    const std::pair<const char*, int> values[] = {{"EARLY_FROM", kEarlyKill.fight_from},
                                                  {"EARLY_AT", kEarlyKill.at},
                                                  {"LATE_FROM", kLateKill.fight_from},
                                                  {"LATE_AT", kLateKill.at}};
    for (const auto& [name, value] : values) {
        const std::string text = std::to_string(value);
        for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at + text.size()))
            script.replace(at, std::string_view(name).size(), text);
    }
    return script;
}

std::string kill_event(std::int64_t start_ms, const Kill& kill, const char* name, int id) {
    return fmt::format(
        R"({{"type":"npc_kill","source":"combatlogger","ts":{},"name":"{}","fightStartTs":{},"killId":{}}})"
        "\n",
        start_ms + kill.at * 1000, name, start_ms + kill.fight_from * 1000, id);
}

// Footage with sound of `secs` ending 10 s ago, with the two kills in its events when they fall in it.
bool write_footage_with_kills(const std::filesystem::path& data, int secs) {
    const auto end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        10'000;
    const auto start_ms = end_ms - secs * 1000;
    const auto run = std::to_string(start_ms);
    if (!make_hls_run(data / "buffer", run, false, secs, 1, "libx264", {}, kSegmentSecs)) return false;
    if (!end_run_at(data / "buffer", run, end_ms)) return false;
    std::string events;
    if (kEarlyKill.at < secs) events += kill_event(start_ms, kEarlyKill, "Vorkath", 1);
    if (kLateKill.at < secs) events += kill_event(start_ms, kLateKill, "Zulrah", 2);
    write_text(data / "events.jsonl", events);
    return true;
}

// Chooses the kill and reports once the player shows it; then reports the Delete question open, and once it
// is closed again, whether the playhead behind it moved.
constexpr const char* kDeleteKeys = R"JS(
  let step = "open";
  let shown = null;
  every(() => {
    const dialog = document.getElementById("delete-dlg");
    const row = document.querySelector("#kill-list li");
    const v = document.querySelector("video");
    if (step === "open") {
      for (const d of document.querySelectorAll("dialog[open]")) d.close();
      if (!row || !v || v.readyState < 1) return false;
      row.click();
      step = "chosen";
    } else if (step === "chosen" && !v.seeking && v.readyState >= 2) {
      shown = document.getElementById("ro-live").textContent;
      report({ chosen: true });
      step = "asking";
    } else if (step === "asking" && dialog.open) {
      report({ question: "open" });
      step = "asked";
    } else if (step === "asked" && !dialog.open) {
      report({ question: "closed", moved: document.getElementById("ro-live").textContent !== shown });
      return true;
    }
    return false;
  });)JS";

TEST_F(WindowPage, TheDeleteQuestionKeepsTheKeysFromThePlayerAndEscapeClosesIt) {
    write_config_with_port(data(), free_port());
    ASSERT_TRUE(write_footage_with_kills(data(), kEarlyKill.at + 8));
    auto program = start(kDeleteKeys);
    const nlohmann::json chosen = {{"chosen", true}};
    ASSERT_EQ(wait_for_report(chosen, kPageLimit), chosen) << program->log();
    const auto window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tickreel$"});
    ASSERT_TRUE(window) << program->log();
    const std::string id = window->substr(0, window->find('\n'));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id, "key", "Delete"}));
    const nlohmann::json open = {{"question", "open"}};
    ASSERT_EQ(wait_for_report(open, kPageLimit), open) << program->log();
    ASSERT_TRUE(xdotool({"key", "shift+Left", "Escape"}));
    EXPECT_EQ(reports_.next(kPageLimit), nlohmann::json({{"question", "closed"}, {"moved", false}}));
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

TEST_F(WindowPage, ThePlayersPathPlaysFootageWithSoundAtEachStep) {
    write_config_with_port(data(), free_port());
    ASSERT_TRUE(write_footage_with_kills(data(), kFootageSecs));
    auto program = start(player_path_script());

    std::vector<std::string> progress;
    for (const char* step : {"kill", "shift left", "kill from live"}) {
        SCOPED_TRACE(step);
        nlohmann::json report;
        while ((report = reports_.next(kPageLimit)).contains("progress"))
            progress.push_back(report["progress"].get<std::string>());
        ASSERT_TRUE(report.is_object() && report.value("step", "") == step)
            << report.dump() << "\nprogress: " << ::testing::PrintToString(progress) << "\n"
            << program->log();
        // Once by the load, and once more at most when the watch on a slow machine loads the footage again;
        // footage whose sound the engine dropped is asked for in a loop.
        EXPECT_LE(report["most"].get<int>(), 2) << "a segment asked for again and again";
        EXPECT_TRUE(report["notice"].is_null()) << report.dump();
    }
    EXPECT_EQ(program->terminate(kPageLimit), 0) << program->log();
}

}  // namespace
}  // namespace tickreel::testing
