// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { ShareJob } from "../../../src/api/answers";
import { canShare, cardNote, cardTitle, expiryText, megabytes, shortUrl, soundQuestion } from "../../../src/player/share_card";

const job = (over: Partial<ShareJob>): ShareJob => ({
  id: 1,
  state: "checking",
  file: "a.mp4",
  path: "/c/a.mp4",
  sent: 0,
  total: 0,
  ...over,
});

describe("the sound question", () => {
  it.each([
    [{ voices: [], together: false, unknown: false }, null],
    [{ voices: ["game"], together: false, unknown: false }, null],
    [{ voices: ["discord"], together: false, unknown: false }, "Share the voices too?"],
    [{ voices: ["mic"], together: false, unknown: false }, "Share your voice too?"],
    [{ voices: ["discord", "mic"], together: true, unknown: false }, "Share its sound?"],
    [{ voices: [], together: false, unknown: true }, "This clip's sound may include voices"],
  ])("%j asks %s", (answer, title) => {
    expect(soundQuestion(answer)?.title ?? null).toBe(title);
  });

  it("offers one option per separate voice and one for mixed ones", () => {
    const separate = soundQuestion({ voices: ["discord", "mic"], together: false, unknown: false })!;
    expect(separate.options.map((o) => o.label)).toEqual(["Include Discord voices", "Include my microphone"]);
    expect(separate.note).toBe("Everyone with the link hears them, so ask your friends first. The game's sound is always shared.");
    const mixed = soundQuestion({ voices: ["discord", "mic"], together: true, unknown: false })!;
    expect(mixed.options).toEqual([
      { voices: ["discord", "mic"], label: "Include the sound", hint: "The game's sound with Discord voices and your microphone mixed in" },
    ]);
  });
});

describe("the share card's words", () => {
  it.each([
    [job({ state: "checking" }), "Sharing a.mp4…", "Asking the site whether it takes it…"],
    [job({ state: "preparing", step: "data" }), "Preparing a.mp4…", "Waiting for the clip's replay data, which is still being saved…"],
    [job({ state: "preparing", step: "sound" }), "Preparing a.mp4…", "Making a copy with only the sound you picked…"],
    [job({ state: "preparing", step: "other" }), "Preparing a.mp4…", "Getting it ready…"],
    [job({ state: "uploading", sent: 5 << 20, total: 20 << 20 }), "Uploading a.mp4… 25%", "5.0 of 20 MB"],
    [job({ state: "uploading", sent: 20, total: 20 }), "Finishing a.mp4…", "All sent; the site is checking it…"],
    [job({ state: "failed", error: "No." }), "Couldn't share a.mp4", "No."],
    [job({ state: "failed" }), "Couldn't share a.mp4", "Unknown error"],
  ])("%j", (j, title, note) => {
    expect(cardTitle(j, "no")).toBe(title);
    expect(cardNote(j, "no")).toBe(note);
  });

  it("tells until when a finished link works and whether the web player has its replay data", () => {
    const done = job({ state: "done", link: { id: "x", url: "https://s/c/x", expires: "2026-03-12T10:00:00Z", replay: true } });
    const now = new Date("2026-03-01T00:00:00Z");
    expect(cardTitle(done, "copied")).toBe("Link copied");
    expect(cardTitle(done, "failed")).toBe("Link ready");
    expect(cardNote(done, "failed", now)).toBe(
      "Copy didn't work: use Copy. Anyone with the link can watch it until 12 March. It opens in the web player, with the timeline, Loadout and fight reports.",
    );
    expect(expiryText("2027-03-12T10:00:00Z", now)).toBe("12 March 2027");
    expect(expiryText("soon", now)).toBe("it expires");
  });

  it("shortens long addresses in the middle and sizes in MB", () => {
    expect(shortUrl("https://share.example/c/abc")).toBe("share.example/c/abc");
    const long = "https://" + "a".repeat(30) + "/" + "b".repeat(30);
    expect(shortUrl(long)).toBe("a".repeat(24) + "…" + "b".repeat(23));
    expect(megabytes(1.5 * 1048576)).toBe("1.5");
    expect(megabytes(12.6 * 1048576)).toBe("13");
  });

  it("shares only MP4 files while sharing is on and available", () => {
    expect(canShare({ enabled: true, available: true }, "/c/A.MP4")).toBe(true);
    expect(canShare({ enabled: false, available: true }, "/c/a.mp4")).toBe(false);
    expect(canShare({ enabled: true, available: false }, "/c/a.mp4")).toBe(false);
    expect(canShare({ enabled: true, available: true }, "/c/a.webm")).toBe(false);
    expect(canShare(null, "/c/a.mp4")).toBe(false);
  });
});
