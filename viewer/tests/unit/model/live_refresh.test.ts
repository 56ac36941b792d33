import { describe, expect, it } from "vitest";
import { liveStamp, takeRefresh } from "../../../src/model/live_refresh";
import type { Status } from "../../../src/api/status";

const status = (newestEndMs: number, bufferSecs: number): Status => ({ newestEndMs, bufferSecs });

describe("the live view's refresh", () => {
  it.each([
    ["the first one", null, status(5000, 60), 0, true],
    ["the same stamp 29.9 s later", { stamp: "5000/60", at: 0 }, status(5000, 60), 29_900, false],
    ["the same stamp 30 s later", { stamp: "5000/60", at: 0 }, status(5000, 60), 30_000, true],
    ["a new segment", { stamp: "5000/60", at: 0 }, status(7000, 62), 4000, true],
    ["footage trimmed from the start", { stamp: "5000/60", at: 0 }, status(5000, 58), 4000, true],
    ["no status after one", { stamp: "5000/60", at: 0 }, null, 4000, true],
  ])("%s", (_name, last, s, now, due) => {
    const state = { status: s, liveStamp: last };
    expect(takeRefresh(state, now)).toBe(due);
    expect(state.liveStamp).toEqual(due ? { stamp: liveStamp(s), at: now } : last);
  });
});
