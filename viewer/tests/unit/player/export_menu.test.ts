import { describe, expect, it } from "vitest";

import { endText, exportAudio, exportNote, gifNote, overlayChoices, progressText, recordedAt } from "../../../src/player/export_menu";

describe("export menu texts", () => {
  it("tells what a GIF of the range keeps", () => {
    expect(gifNote(45)).toBe("The first 30 s of the 0:45, 640 px wide, no sound");
    expect(gifNote(30)).toBe("Up to 30 s, 640 px wide, no sound");
  });

  it("notes the GIF's cut and the break in the recording", () => {
    const range = { start: 10, end: 55, label: "" };
    expect(exportNote("gif", range, 40)).toBe("the first 30 s");
    expect(exportNote("mp4", range, 50)).toBe("up to the break in the recording");
    expect(exportNote("mp4", range, 54.5)).toBe("");
    expect(exportNote("gif", { start: 0, end: 20, label: "" }, 20)).toBe("");
  });

  it("shows progress and the end of each format", () => {
    expect(progressText("gif", 42.97, false)).toBe("Exporting GIF… 42%");
    expect(progressText("small", 3, false)).toBe("Making a smaller copy to share… 3%");
    expect(progressText("webm", 50, true)).toBe("Cancelling the WebM…");
    const cases: Array<[Parameters<typeof endText>, string | null]> = [
      [["gif", { state: "done", path: "/v/Tickreel/Tickreel 2026 Vorkath.gif" }, "the first 30 s"], "Saved Tickreel 2026 Vorkath.gif (the first 30 s)"],
      [["mp4", { state: "done", path: "/v/a.mp4" }, ""], "Saved a.mp4"],
      [["webm", { state: "failed", error: "FFmpeg can't read this footage" }, ""], "Couldn't export the WebM: FFmpeg can't read this footage"],
      [["mp4", { state: "failed" }, ""], "Couldn't export the MP4: unknown error"],
      [["small", { state: "failed", error: "x" }, ""], "Couldn't make the smaller copy: x"],
      [["gif", { state: "cancelled" }, ""], "GIF export cancelled"],
      [["small", { state: "cancelled" }, ""], "Smaller copy cancelled: nothing was shared"],
      [["mp4", { state: "running" }, ""], null],
    ];
    for (const [args, text] of cases) expect(endText(...args)).toBe(text);
  });

  it("restricts the sound only when a recorded source is unticked", () => {
    expect(exportAudio("mp4", ["game", "discord"], {})).toBeUndefined();
    expect(exportAudio("mp4", ["game", "discord"], { discord: false })).toEqual(["game"]);
    expect(exportAudio("webm", ["game"], { game: false })).toEqual([]);
    expect(exportAudio("gif", ["game"], {})).toEqual([]);
    expect(exportAudio("mp4", null, { game: false })).toBeUndefined();
  });

  it("keeps every overlay switch on unless stored off", () => {
    expect(overlayChoices({ bars: false, title: "x" })).toEqual({ ticks: true, bars: false, timer: true, title: true, drawings: true });
  });

  it("reads the sources of the run under the range's start", () => {
    const model = {
      snapshot: 1,
      segments: [
        { t: 0, dur: 2, run: "a", pdt: 0 },
        { t: 2, dur: 2, run: "b", pdt: 0 },
      ],
    };
    const audio = { a: ["mic", "game"], b: ["discord"] };
    expect(recordedAt(model, audio, 1)).toEqual(["game", "mic"]);
    expect(recordedAt(model, audio, 3)).toEqual(["discord"]);
    expect(recordedAt(model, null, 3)).toBeNull();
  });
});
