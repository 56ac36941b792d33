import { describe, expect, it } from "vitest";
import { aboutList, bufferEstimate, clipHint, hotkeyWarnings, videoFormatHint } from "../../../src/settings/settings_status";
import type { Status } from "../../../src/api/status";

const GB = 2 ** 30;

describe("the buffer estimate", () => {
  it.each<[string, number, Status | null, string, string, boolean]>([
    ["nothing measured", 60, null, "≈ 1.7 GB at 4 Mbps", "At a typical bitrate (there's no footage to measure yet)", false],
    ["a measured rate and free space", 120, { bitrateMbps: 8.04, diskFreeBytes: 200 * GB }, "≈ 6.7 GB at 8.0 Mbps · 200 GB free",
      "At your current bitrate. 200 GB is free on the recordings drive.", false],
    ["more than 90 % of the free space", 240, { diskFreeBytes: 7 * GB }, "≈ 6.7 GB at 4 Mbps · 7.0 GB free",
      "At a typical bitrate (there's no footage to measure yet). 7.0 GB is free on the recordings drive.", true],
  ])("%s", (_name, minutes, status, text, title, warn) => {
    expect(bufferEstimate(minutes, status)).toEqual({ text, title, warn });
  });
});

describe("the video format hint", () => {
  const video = (v: NonNullable<Status["video"]> & { av1Candidates?: string[] }, encoder: string | null = "libx264"): Status =>
    ({ video: v, encoder });
  it.each<[string, string, Status, string | null, boolean]>([
    ["no video record", "h264", {}, null, false],
    ["a fixed encoder", "av1", video({ fixed: true }), "config.json sets the encoder (libx264)", false],
    ["H.264 with AV1 at hand", "h264", video({ av1: { encoder: "av1_vaapi" } }), "Your graphics card can record AV1: about half the file size", false],
    ["H.264 alone", "h264", video({ av1: null }), "Plays in every video player and app", false],
    ["AV1 tried and refused", "av1", video({ av1: { encoder: null, why: "no device" } }), "Your graphics card can't record AV1, so it records H.264", true],
    ["AV1 recording", "av1", video({ av1: { encoder: "av1_vaapi" }, format: "av1", recording: "av1" }, "av1_vaapi"), "Records AV1 with av1_vaapi", false],
    ["AV1 chosen, H.264 recorded", "av1", video({ av1: { encoder: "av1_vaapi" }, format: "av1", recording: "h264" }),
      "AV1 didn't record here, so it records H.264", true],
    ["AV1 chosen in the select", "av1", video({ av1: { encoder: "av1_vaapi" }, format: "h264" }), "Your graphics card records AV1 (av1_vaapi)", false],
    ["not tried, VA-API", "av1", video({ av1: null, av1Candidates: ["av1_vaapi"] }), "Needs an AMD RX 7000, Intel Arc or newer", false],
    ["not tried, NVENC and VA-API", "av1", video({ av1: null, av1Candidates: ["av1_nvenc", "av1_vaapi"] }),
      "Needs an NVIDIA RTX 40, AMD RX 7000, Intel Arc or newer", false],
    ["not tried, the program's AV1 encoders", "av1", video({ av1: null, av1Candidates: ["av1_nvenc", "av1_vaapi", "av1_qsv"] }),
      "Needs an NVIDIA RTX 40, AMD RX 7000, Intel Arc or newer", false],
    ["not tried, no card named", "av1", video({ av1: null, av1Candidates: ["libsvtav1"] }), "Needs a graphics card that records AV1", false],
  ])("%s", (_name, chosen, status, text, warn) => {
    const hint = videoFormatHint(chosen, status);
    expect(hint ? [hint.text, hint.warn] : null).toEqual(text === null ? null : [text, warn]);
  });

  it("gives the reason AV1 was refused as the title", () => {
    expect(videoFormatHint("av1", video({ av1: { encoder: null, why: "no device" } }))?.title).toBe("no device");
  });
});

describe("the status lines", () => {
  it("warns of a hotkey another program holds, naming it", () => {
    const status: Status = { hotkeyOk: false, hotkey: "Ctrl+Alt+R", bookmarkHotkeyOk: true, clipHotkeyOk: false, clipHotkey: "" };
    expect(hotkeyWarnings(status)).toEqual([
      ["set-hotkey-warn", "Another program already uses Ctrl+Alt+R; pick another one"],
      ["set-bookmark-warn", ""],
      ["set-clip-warn", "Another program already uses it; pick another one"],
    ]);
  });

  it("says once no hotkey can be had without a display, blaming no other program", () => {
    const off = "Hotkeys need a display, and Tickreel is running without one";
    const status: Status = { hotkeyOk: false, hotkey: "Ctrl+Alt+R", bookmarkHotkeyOk: false, clipHotkeyOk: true, hotkeysOff: off };
    expect(hotkeyWarnings(status)).toEqual([["set-hotkey-warn", off], ["set-bookmark-warn", off], ["set-clip-warn", ""]]);
  });

  it.each([["120", "Saves the last 2 min to the clips folder"], ["45", "Saves the last 45 s to the clips folder"], ["", "Saves the last 30 s to the clips folder"]])(
    "the clip hint of %s", (value, text) => expect(clipHint(value)).toBe(text));

  it("lists the version, the video engine and the recording", () => {
    expect(aboutList({ version: "1.7.1", ffmpegVersion: "5.1.6", encoder: "libx264", width: 1280, height: 720, fps: 30 })).toEqual([
      ["Tickreel", "1.7.1"], ["Video engine", "FFmpeg 5.1.6"], ["Recording", "libx264 · 1280×720 · 30 fps"],
    ]);
    expect(aboutList({ version: "1.7.1", fps: 30 })).toEqual([["Tickreel", "1.7.1"], ["Video engine", "Not there yet"], ["Recording", "Not recording"]]);
  });
});
