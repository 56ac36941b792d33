import { describe, expect, it } from "vitest";
import { bufferKillStart, videoTimeOf } from "../../../src/model/buffer_kill";

const segments = [
  { t: 0, dur: 10, pdt: 100_000 },
  { t: 10, dur: 10, pdt: 110_000 },
  { t: 20, dur: 10, pdt: 150_000 },
];

describe("bufferKillStart", () => {
  it.each([
    ["a kill before the footage", { ts: 99_999, start: null }, null],
    ["a kill without a fight start", { ts: 115_000, start: null }, 7],
    ["a kill close to the start", { ts: 103_000, start: null }, 0],
    ["a fight start 2 s before", { ts: 118_000, start: 104_000 }, 2],
    ["a fight start before the footage", { ts: 118_000, start: 90_000 }, 10],
    ["a fight of 900 s or more", { ts: 118_000, start: 118_000 - 900_000 }, 10],
    ["a kill 0.25 s past a segment's end", { ts: 120_250, start: null }, 12],
    ["a kill in a gap", { ts: 130_000, start: null }, 12],
    ["a kill after the last segment", { ts: 160_251, start: null }, null],
  ])("%s", (_name, kill, expected) => {
    const start = bufferKillStart(segments, kill);
    if (expected === null) expect(start).toBeNull();
    else expect(start).toBeCloseTo(expected, 6);
  });

  it("clamps a time just past a segment into it", () => {
    expect(videoTimeOf(segments, 120_100)).toBe(20);
  });
});
