import { describe, expect, it } from "vitest";
import {
  clamp, clipLengthWords, countWords, formatAgo, formatBytes, formatClock, formatDay,
  formatDelta, formatDuration, formatFightStats, formatFightTicks, formatGp, formatMinutes, formatOffset,
  formatSeconds, formatTimeAt, formatVideoTime, markerTimeText, niceStep, protectionShort, protectionStyle,
  shortenPath,
} from "../../../src/base/format";

const M = "\u2212";

describe("durations and times", () => {
  it.each([
    [5.34, "0:05.3"], [599.96, "10:00"], [3725, "1:02:05"], [-3, "0:00.0"], [3599.96, "1:00:00"],
    [65.3, "1:05.3"], [0, "0:00.0"], [600, "10:00"], [9.99, "0:10.0"],
  ])("formatDuration(%s) is %s", (s, want) => expect(formatDuration(s)).toBe(want));

  it.each([
    [59.99, true, "0:59.9"], [59.99, false, "0:59"], [3661.25, true, "1:01:01.2"], [-1, false, "0:00"], [0.3, true, "0:00.3"],
  ])("formatVideoTime(%s, %s) is %s", (s, tenths, want) => expect(formatVideoTime(s, tenths)).toBe(want));

  it.each([[0, "0:00"], [59.6, "1:00"], [3600, "1:00:00"], [-5, "0:00"], [4, "0:04"]])(
    "formatSeconds(%s) is %s", (s, want) => expect(formatSeconds(s)).toBe(want));

  it.each([[0.04, "±0.0 s"], [-75, `${M}1:15.0`], [1.25, "+1.3 s"], [-0.5, `${M}0.5 s`], [61, "+1:01.0"]])(
    "formatDelta(%s) is %s", (s, want) => expect(formatDelta(s)).toBe(want));

  it.each([
    [-0.04, true, "+0:00.0"], [-75.25, true, `${M}1:15.2`], [3725, false, "+62:05"], [0, false, "+0:00"],
  ])("formatOffset(%s, %s) is %s", (s, tenths, want) => expect(formatOffset(s, tenths)).toBe(want));

  it("formatClock writes a 24-hour time with or without seconds, and the platform's text for a bad date", () => {
    const ms = new Date(2026, 0, 2, 21, 5, 9).getTime();
    expect(formatClock(ms)).toMatch(/^21.05.09$/);
    expect(formatClock(ms, false)).toMatch(/^21.05$/);
    expect(formatClock(NaN)).toBe("Invalid Date");
  });

  it("formatTimeAt follows the time mode", () => {
    const model = { tToTs: (t: number) => (t < 0 ? null : new Date(2026, 0, 2, 10, 0, 0).getTime() + t * 1000) };
    expect(formatTimeAt(model, 61.37, "video", true)).toBe("1:01.3");
    expect(formatTimeAt(model, 1.37, "clock")).toMatch(/^10.00.01$/);
    expect(formatTimeAt(model, 1.37, "clock", true)).toMatch(/^10.00.01\.3$/);
    expect(formatTimeAt(model, -1, "clock")).toBe("--:--:--");
    expect(markerTimeText({ t: 75, ts: 0 }, "video")).toBe("1:15");
  });

  it.each([[10, 4, 5], [100, 4, 30], [7200, 2, 3600], [40000, 2, 21600], [0, 0, 5]])(
    "niceStep(%s, %s) is %s", (span, count, want) => expect(niceStep(span, count)).toBe(want));
});

describe("values and counts", () => {
  it.each([
    [999, "999"], [1500, "1.5K"], [12000, "12K"], [999_499, "999K"], [999_500, "1M"], [12_345_678, "12.3M"],
    [99_950, "100K"], [2_000_000_000, "2B"], [0, "0"], [1000, "1K"],
  ])("formatGp(%s) is %s", (v, want) => expect(formatGp(v)).toBe(want));

  it.each([
    [2 ** 30, "1.0 GB"], [150 * 2 ** 30, "150 GB"], [5 * 2 ** 20, "5 MB"], [0, "0 MB"], [1.25 * 2 ** 30, "1.3 GB"],
  ])("formatBytes(%s) is %s", (b, want) => expect(formatBytes(b)).toBe(want));

  it.each([[1, "line", "1 line"], [0, "line", ""], [3, "recording", "3 recordings"], [undefined, "line", ""]])(
    "countWords(%s, %s) is '%s'", (n, w, want) => expect(countWords(n as number, w)).toBe(want));

  it.each([[30, "30 minutes"], [60, "1 hour"], [90, "1.5 hours"], [100, "1.67 hours"]])(
    "formatMinutes(%s) is %s", (m, want) => expect(formatMinutes(m)).toBe(want));

  it.each([[29.6, "30 s"], [120, "2 min"], [150, "150 s"], [60, "60 s"], [-3, "0 s"]])(
    "clipLengthWords(%s) is %s", (s, want) => expect(clipLengthWords(s)).toBe(want));

  it("fight sentences", () => {
    expect(formatFightTicks({ attacked: 1, total: 1, every: null })).toBe("Attacked 1 of 1 tick up to the kill");
    expect(formatFightTicks({ attacked: 10, total: 40, every: 4 })).toBe("Attacked 10 of 40 ticks up to the kill · every 4 ticks");
    expect(formatFightTicks({ attacked: 10, total: 40, every: 4.25 })).toBe("Attacked 10 of 40 ticks up to the kill · every 4.3 ticks");
    const stats = { damage: 1234, hits: 30, misses: 5, maxHit: 50, attacks: 35, damageTaken: 56, secs: 60, dps: 20.56 };
    expect(formatFightStats(stats)).toMatch(/^1.?234 dmg · 20\.6 DPS · 30\/35 hits · took 56$/);
  });
});

describe("days and ago", () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  it("formatDay names today, yesterday, a day this year and a date of another year", () => {
    expect(formatDay(new Date(2026, 5, 15, 8, 30).getTime(), now)).toMatch(/^Today 08.30$/);
    expect(formatDay(new Date(2026, 5, 14, 23, 59).getTime(), now)).toMatch(/^Yesterday 23.59$/);
    expect(formatDay(new Date(2026, 2, 3, 9, 5).getTime(), now)).toMatch(/Mar.*3.*09.05$/);
    expect(formatDay(new Date(2025, 2, 3, 9, 5).getTime(), now)).toMatch(/Mar.*3.*2025/);
  });
  it.each([[5, "just now"], [42, "42 s ago"], [600, "10 min ago"], [7300, "2 h ago"]])(
    "formatAgo %s s back is %s", (secs, want) => expect(formatAgo(now - secs * 1000, now)).toBe(want));
  it("formatAgo of a future time is just now, of a day back is formatDay", () => {
    expect(formatAgo(now + 60_000, now)).toBe("just now");
    expect(formatAgo(now - 86_400_000, now)).toMatch(/^Yesterday/);
  });
});

describe("paths, text and small helpers", () => {
  it.each([
    ["C:\\Users\\me\\Videos\\Clips", 20, "C:\\…\\me\\Videos\\Clips"],
    ["/home/me/Videos/Tickreel", 40, "/home/me/Videos/Tickreel"],
    ["/home/me/Videos/Tickreel", 18, "/…/Videos/Tickreel"],
    ["abcdefghijklmnopqrstuvwxyz", 9, "abcd…wxyz"],
  ])("shortenPath(%s, %s) is %s", (p, n, want) => {
    const got = shortenPath(p, n);
    expect(got).toBe(want);
    expect(got.length).toBeLessThanOrEqual(Math.max(n, p.length <= n ? p.length : n));
  });

  it("clamp keeps the value within lo and max(lo, hi)", () => {
    expect(clamp(5, 0, 3)).toBe(3);
    expect(clamp(-1, 0, 3)).toBe(0);
    expect(clamp(5, 4, 2)).toBe(4);
  });

  it("protection prayer lookups accept only their own keys", () => {
    expect(protectionShort("Protect from Missiles")).toBe("Missiles");
    expect(protectionStyle("Protect from Missiles")).toBe("ranged");
    expect(protectionShort("Piety")).toBe("Piety");
    expect(protectionStyle("toString")).toBeNull();
    expect(protectionShort("constructor")).toBe("constructor");
  });
});
