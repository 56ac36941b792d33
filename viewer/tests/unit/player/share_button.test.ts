// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { Segment } from "../../../src/api/answers";
import { bigQuestion, buttonTitle, estimate, lengthText, sizeText, verdict } from "../../../src/player/share_button";

const seg = (t: number, dur: number, run: string, bytes?: number): Segment => ({ t, dur, pdt: 0, run, file: "", url: "", bytes });
const limits = { maxBytes: 104_857_600, maxSecs: 1800 };

describe("the share button's check", () => {
  it("estimates a range up to the first break between runs", () => {
    const segments = [seg(0, 10, "a", 1000), seg(10, 10, "a", 1000), seg(20, 10, "b", 5000)];
    expect(estimate(segments, 5, 25)).toEqual({ bytes: 1500, secs: 15, rate: 100 });
    expect(estimate([seg(0, 10, "a")], 0, 5)).toBeNull();
    expect(estimate(segments, 5, 5)).toBeNull();
  });

  it("calls 1799 s of 1800 long and 98 MB of 100 MiB big", () => {
    const long = verdict({ bytes: 1000, secs: 1799, rate: 1 }, 1799, limits);
    expect(long).toEqual({ kind: "long", secs: 1799, maxSecs: 1800 });
    expect(buttonTitle(long, null)).toBe("29:59.0 long: too close to the 30 minutes a shared clip can be (Ctrl+Shift+S)");
    expect(bigQuestion(long, null).offer).toBe(false);
    const bytes = 98 * 1_048_576;
    const big = verdict({ bytes, secs: 98, rate: 1_048_576 }, 98, limits);
    expect(big).toEqual({ kind: "big", bytes, maxBytes: limits.maxBytes, fitsSecs: 95 });
    expect(buttonTitle(big, null)).toBe(
      "About ~98 MB: too close to the 100 MB limit to be sure it fits, so Share offers a smaller copy (Ctrl+Shift+S)",
    );
    expect(bigQuestion(big, null).offer).toBe(true);
    expect(verdict({ bytes: 1000, secs: 60, rate: 1 }, 60, limits)).toEqual({ kind: "ok" });
  });

  it("words sizes and lengths near their limits", () => {
    expect(sizeText(1.5 * 1_073_741_824)).toBe("~1.5 GB");
    expect(sizeText(5 * 1_048_576, false)).toBe("5.0 MB");
    expect(lengthText(1799.96, 1800)).toBe("29:59.9");
    expect(lengthText(1800.02, 1800)).toBe("30:00.1");
    expect(lengthText(600, 1800)).toBe("10:00");
  });

  it("offers a fitted copy with its size and picture", () => {
    const big = { kind: "big" as const, bytes: 300 * 1_048_576, maxBytes: limits.maxBytes, fitsSecs: 30 };
    const fitted = bigQuestion(big, {
      width: 1920, height: 1080, secs: 120, maxSecs: 400,
      fit: { width: 1280, height: 720, fps: 30, videoKbps: 5000, scaled: true },
    });
    expect(fitted.lines[1]).toContain("at 1280×720, 30 frames a second (scaled down from 1920×1080, so it stays sharp at that size), about");
    const none = bigQuestion(big, { width: 1920, height: 1080, secs: 900, maxSecs: 412, fit: null });
    expect(none).toMatchObject({ title: "Too big to share", offer: false });
    expect(none.lines[1]).toBe("Even a smaller copy can't hold 15:00 of it: up to about 6:50 can be shared. Set a shorter Begin–End range.");
  });
});
