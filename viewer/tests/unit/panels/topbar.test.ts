// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { Status } from "../../../src/api/status";
import { PageStore } from "../../../src/page/page_store";
import { bufferChip, keyHints, liveBadgeText, liveBadgeTitle, replayButtons, soundSummary, statusLine, TopBar } from "../../../src/panels/topbar";
import { loadPage } from "../page";

/** A top bar on the page whose buttons' asks are written down in `asked`. */
function makeBar(asked: string[] = []): TopBar {
  return new TopBar(new PageStore(), {
    setRecording: (state) => asked.push(state),
    goLive: () => asked.push("live"),
    keep: () => asked.push("keep"),
    settings: () => asked.push("settings"),
  });
}

const click = (id: string) => document.getElementById(id)!.click();

describe("status line", () => {
  it.each<[string, Status | null, string, string, string]>([
    ["no status", null, "error", "Can't reach the recorder", ""],
    ["stopped with footage", { stopped: true, bufferSecs: 5 }, "stopped", "Not recording", "Nothing new is kept until you start it again"],
    ["stopped and empty", { stopped: true, bufferSecs: -0 }, "stopped", "Not recording", "Nothing is recorded until you start it"],
    ["paused", { paused: true, recording: true }, "paused", "Recording paused (resumes when RuneLite restarts)", ""],
    ["disk full", { disk: { state: "full" }, recording: true }, "paused", "Recording paused: the recordings drive is almost full", ""],
    ["engine downloading", { ffmpeg: { state: "downloading" } }, "idle", "Waiting for the video engine…", ""],
    ["engine failed", { ffmpeg: { state: "failed" }, recording: true }, "error", "Can't record without the video engine", ""],
    ["last error", { lastError: "FFmpeg stopped", recording: true }, "error", "FFmpeg stopped", ""],
    ["recording", { recording: true, windowTitle: "RuneLite - Zezima", encoder: "libx264", width: 1280, height: 720, fps: 30 },
      "rec", "Recording RuneLite - Zezima", "libx264 · 1280×720 · 30 fps"],
    ["recording without a title", { recording: true }, "rec", "Recording RuneLite", ""],
    ["recording part of the window", { recording: true, encoder: "libx264", captureNote: "Part of the game window is off the screen: recording the part on it" },
      "rec", "Recording RuneLite", "Part of the game window is off the screen: recording the part on it · libx264"],
    ["waiting", { recording: false }, "idle", "Waiting for RuneLite…", ""],
  ])("%s", (_name, s, state, text, detail) => {
    expect(statusLine(s)).toEqual({ state, text, detail });
  });

  it("adds microphone notes and the sound summary while recording or idle", () => {
    const s: Status = {
      recording: true, encoder: "libx264",
      audio: {
        game: { state: "on" }, discord: { state: "error", error: "" },
        mic: { state: "on", missing: "Blue Yeti" },
      },
    };
    expect(statusLine(s).detail).toBe(
      "Microphone: Blue Yeti isn't connected; recording the System default · libx264 · sound: game + mic · no Discord sound (it failed)");
    expect(soundSummary({ game: { state: "error", error: "no stream" } })).toBe("no game sound (no stream)");
    expect(soundSummary(null)).toBe("");
  });
});

describe("chips and hints", () => {
  it("buffer chip", () => {
    expect(bufferChip({ bufferSecs: 75.4, bufferTargetSecs: 3600, bufferBytes: 5 * 2 ** 20, bitrateMbps: 6.04, diskFreeBytes: 2 ** 31 }))
      .toEqual({ text: "Buffer 1:15 / 1:00:00", title: "5 MB on disk · 6.0 Mbps · 2.0 GB free" });
    expect(bufferChip({ bufferSecs: 0, bufferTargetSecs: 60, bitrateMbps: null, diskFreeBytes: null }).title).toBe("0 MB on disk");
    expect(bufferChip(null)).toEqual({ text: "", title: "" });
  });

  it("key hints warn for a taken hotkey; an empty clip hotkey hides its hint; a missing ok flag does not warn", () => {
    const h = keyHints({ hotkey: "Ctrl+Alt+R", hotkeyOk: false, bookmarkHotkey: "Ctrl+Alt+B", clipHotkey: "" });
    expect(h.hotkey).toEqual({ key: "Ctrl+Alt+R", warn: true, text: "is used by another app (change it in Settings)", shown: true });
    expect(h.bookmark.warn).toBe(false);
    expect(h.bookmark.text).toBe("mark this moment");
    expect(h.clip.shown).toBe(false);
    const c = keyHints({ clipHotkey: "Ctrl+Alt+C", clipSeconds: 120 }).clip;
    expect(c).toEqual({ key: "Ctrl+Alt+C", warn: false, text: "save last 2 min", shown: true });
    expect(keyHints({ clipHotkey: "X" }).clip.text).toBe("save last 30 s");
  });

  it("key hints without a display say so instead of blaming another app", () => {
    const h = keyHints({ hotkey: "Ctrl+Alt+R", hotkeyOk: false, hotkeysOff: "Hotkeys need a display, and Tickreel is running without one" });
    expect([h.hotkey.warn, h.hotkey.text]).toEqual([true, "needs a display"]);
  });

  it("the lag badge stays hidden at 3.9 s and shows +0:04 at 4 s", () => {
    expect(liveBadgeText(3.9)).toBe("");
    expect(liveBadgeText(4)).toBe("+0:04");
    expect(liveBadgeText(null)).toBe("");
  });

  it("the lag badge's title says it is how far behind live the player is, and is empty while it hides", () => {
    expect(liveBadgeTitle(12.4)).toBe("You're 0:12 behind live: Jump to live shows the newest footage");
    expect([liveBadgeTitle(3.9), liveBadgeTitle(null)]).toEqual(["", ""]);
  });
});

describe("the buttons' words for the replay on screen", () => {
  it.each([
    ["the buffer", null, "Jump to live", false, "Keep in the Saved library: the begin/end range, the selected fight, or 30 s before the playhead to 5 s after (K)", "30 s before the playhead to 5 s after"],
    ["one's own saved replay", { kind: "boss" }, "Back to live", true, "This replay is already saved", "this whole replay"],
    ["a friend's replay", { kind: "imported", imported: true }, "Back to live", true, "This friend's replay is in your Saved library already", "this whole replay"],
    ["a friend's replay kept as a boss kill", { kind: "boss", imported: true }, "Back to live", true, "This friend's replay is in your Saved library already", "this whole replay"],
  ])("with %s open", (_what, kept, live, keepDisabled, keep, whole) => {
    expect(replayButtons(kept)).toEqual({ live, keepDisabled, keep, save: `Save the begin/end range, the selected fight, or ${whole} (Ctrl+S)` });
  });
});

describe("TopBar on the page", () => {
  beforeEach(loadPage);

  it("draws the line, chips, record buttons and counts", () => {
    const asked: string[] = [];
    const bar = makeBar(asked);
    const s: Status = { recording: true, paused: true, keptCount: 0, protectingSince: Date.now(), clipHotkey: "" };
    bar.applyLine(s);
    bar.applyChips(s);
    bar.applyRecordButtons(s);
    bar.applyKeyHints(s);
    bar.applySavedCount(s);
    expect(document.getElementById("status")!.dataset.state).toBe("paused");
    expect(document.getElementById("encounter-info")!.hidden).toBe(false);
    expect(document.getElementById("encounter-info")!.textContent).toMatch(/^Keeping encounter since \d\d.\d\d$/);
    expect(document.getElementById("btn-pause")!.textContent).toBe("Resume");
    expect(document.getElementById("btn-pause")!.title).toBe("Resume recording");
    click("btn-pause");
    expect(asked).toEqual(["recording"]);
    expect(document.getElementById("saved-n")!.textContent).toBe("");
    expect(document.getElementById("clip-wrap")!.hidden).toBe(true);

    bar.applyRecordButtons({ stopped: true });
    expect(document.getElementById("rec-pair")!.hidden).toBe(true);
    expect(document.getElementById("btn-start")!.hidden).toBe(false);
  });

  it("words the live, Keep and Save buttons for a saved replay and back for the buffer", () => {
    const bar = makeBar();
    bar.applyOpenedReplay({ kind: "imported", imported: true });
    expect(document.getElementById("live-label")!.textContent).toBe("Back to live");
    expect((document.getElementById("btn-keep") as HTMLButtonElement).disabled).toBe(true);
    expect(document.getElementById("btn-save")!.title).toContain("this whole replay");
    bar.applyOpenedReplay(null);
    expect(document.getElementById("live-label")!.textContent).toBe("Jump to live");
    expect((document.getElementById("btn-keep") as HTMLButtonElement).disabled).toBe(false);
    expect(document.getElementById("btn-keep")!.title).toContain("(K)");
  });

  it("its buttons ask to pause, stop, start, go live, keep and open the settings", () => {
    const asked: string[] = [];
    const bar = makeBar(asked);
    bar.applyRecordButtons({ recording: true });
    for (const id of ["btn-pause", "btn-stop", "btn-start", "btn-live", "btn-keep", "btn-settings"]) click(id);
    expect(asked).toEqual(["paused", "stopped", "recording", "live", "keep", "settings"]);
  });

  it("a window title with markup stays text", () => {
    const bar = makeBar();
    bar.applyLine({ recording: true, windowTitle: "<img src=x onerror=alert(1)>" });
    const text = document.getElementById("status-text")!;
    expect(text.textContent).toBe("Recording <img src=x onerror=alert(1)>");
    expect(text.querySelector("img")).toBeNull();
  });
});
