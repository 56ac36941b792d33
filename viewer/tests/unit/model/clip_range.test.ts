import { describe, expect, it } from "vitest";
import {
  drawRange, dragEdge, moveRange, parseTypedTime, pointBounds, rangeOfPoints, setPoint, snapTargets, suggestionFor,
  type SnapTarget,
} from "../../../src/model/clip_range";
import { formatClock } from "../../../src/base/format";
import { TimelineModel } from "../../../src/model/timeline_model";
import { answer, footage, T0 } from "../timeline_answer";

const pts = (begin: number | null, end: number | null) => ({ begin, end });

describe("points and ranges", () => {
  it.each([
    ["only Begin at 100 s of 110", pts(100, null), { start: 100, end: 110 }],
    ["only End at 10 s", pts(null, 10), { start: 0, end: 10 }],
    ["points 0.3 s apart make 0.5 s from the earlier", pts(20.3, 20), { start: 20, end: 20.5 }],
    ["a point at the very end", pts(110, 110), { start: 109.5, end: 110 }],
    ["nothing set", pts(null, null), null],
  ])("%s", (_name, p, want) => expect(rangeOfPoints(p, 110)).toEqual(want));

  it("setting Begin during a suggestion keeps its end; Begin after End drops End", () => {
    const suggestion = { start: 37, end: 104 };
    expect(setPoint(pts(null, null), "begin", 50, suggestion)).toEqual(pts(50, 104));
    expect(setPoint(pts(null, 60), "begin", 59.7, null)).toEqual(pts(59.7, null));
    expect(setPoint(pts(10, null), "end", 10.5, null)).toEqual(pts(10, 10.5));
  });

  it.each([
    ["a fight", { kind: "boss", t: 100, tStart: 40 }, { start: 37, end: 104 }],
    ["a kill with no start", { kind: "kill", t: 100, tStart: null }, { start: 87, end: 104 }],
    ["a mark", { kind: "bookmark", t: 50, tStart: null }, { start: 0, end: 60 }],
  ] as const)("suggestion for %s", (_name, m, want) => expect(suggestionFor(m, 1000)).toEqual(want));
});

describe("snapping", () => {
  const marker: SnapTarget = { t: 50, label: "Zulrah kill", weak: false };
  const tick: SnapTarget = { t: 50.005, label: "a game tick", weak: true };

  it("a game tick loses to a marker at the same distance; beyond the reach nothing snaps", () => {
    const r = { start: 10, end: 40 };
    expect(dragEdge(r, "end", 50.0025, 100, [tick, marker], 0.1)).toEqual({ range: { start: 10, end: 50 }, snapped: marker });
    expect(dragEdge(r, "end", 48, 100, [marker], 0.5).snapped).toBeNull();
    expect(dragEdge(r, "start", 45, 100, [], 0)).toEqual({ range: { start: 39.5, end: 40 }, snapped: null });
  });

  it("a moved range lands an edge on the nearer target", () => {
    expect(moveRange({ start: 10, end: 20 }, 29.8, 100, [marker], 0.5)).toEqual({ range: { start: 40, end: 50 }, snapped: marker });
    expect(moveRange({ start: 10, end: 20 }, 95, 100, [], 0.5).range).toEqual({ start: 90, end: 100 });
  });

  it("a drawn range keeps at least 0.5 s from its anchor in either direction", () => {
    expect(drawRange(30, 30.2, 100, [], 0).range).toEqual({ start: 30, end: 30.5 });
    expect(drawRange(30, 10, 100, [marker], 0.5).range).toEqual({ start: 10, end: 30 });
    expect(drawRange(49.8, 70, 100, [marker], 0.5)).toEqual({ range: { start: 50, end: 70 }, snapped: null });
  });

  it("targets: the playhead, markers by kind, fight starts and weak ticks; none with Ctrl (reach 0)", () => {
    const model = new TimelineModel(footage(200, {
      events: [
        { type: "boss_kc", source: "dink", ts: T0 + 100_000, boss: "Zulrah", fightStartTs: T0 + 40_000 },
        { type: "player_death", source: "dink", ts: T0 + 101_000 },
      ],
    }));
    const src = { markers: model.markers, showKills: true, tickEdges: (from: number, to: number) => [from + (to - from) / 2] };
    const labels = snapTargets(src, [100.5, 40], 1, 40.2).map((x) => `${x.label}${x.weak ? " (weak)" : ""}`);
    expect(labels).toEqual(["the playhead", "Zulrah kill", "Zulrah fight start", "your death", "a game tick (weak)", "a game tick (weak)"]);
    expect(snapTargets(src, [100], 0, 100)).toEqual([]);
  });
});

describe("typed Begin and End", () => {
  // 13:40:00 to 13:45:00 local time, with a gap from 13:42:00 to 13:43:00.
  const base = new Date(2026, 5, 15, 13, 40, 0).getTime();
  const model = new TimelineModel(answer([[base, 120], [base + 180_000, 120]]));

  it.each([
    ["42:05 is 13:42:05, in the gap: where the recording goes on", "42:05", 200, 120, "No footage at that time: set where the recording goes on"],
    ["41:30.5 in clock mode", "41:30.5", 0, 90.5, ""],
    ["5 is the fifth second of the nearest minute", "5", 205, 185, ""],
    ["13:44:00,2 with a comma", "13:44:00,2", 10, 180.2, ""],
  ])("clock: %s", (_name, typed, near, want, note) => {
    const got = parseTypedTime(typed, "clock", model, near);
    expect(got.kind).toBe("time");
    if (got.kind !== "time") return;
    expect(got.t).toBeCloseTo(want, 6);
    expect(got.note).toBe(note);
  });

  it.each([
    ["61", "clock", "Type a time of day, like 13:42:05.4 or 42:05"],
    ["1:60", "clock", "Type a time of day, like 13:42:05.4 or 42:05"],
    ["75:00", "clock", "Type a time of day, like 13:42:05.4 or 42:05"],
    ["1:60", "video", "Type a time, like 1:23.4"],
    ["abc", "video", "Type a time, like 1:23.4"],
    ["9:00", "video", "Not in this replay (0:00.0 – 4:00.0)"],
    ["12:00:00", "clock", `Not in this replay (${formatClock(base)}.0 – ${formatClock(base + 300_000)}.0)`],
  ] as const)("%s in %s mode is refused", (typed, mode, message) => {
    expect(parseTypedTime(typed, mode, model, 0)).toEqual({ kind: "error", message });
  });

  it("video mode: 61 is 1:01; 4:00.1 is limited to the end; empty clears", () => {
    expect(parseTypedTime("61", "video", model, 0)).toEqual({ kind: "time", t: 61, note: "" });
    expect(parseTypedTime("4:00.1", "video", model, 0)).toEqual({ kind: "time", t: 240, note: "" });
    expect(parseTypedTime(" ", "video", model, 0)).toEqual({ kind: "clear" });
  });

  it("the bound messages name the other point as its field shows it", () => {
    expect(pointBounds("begin", pts(null, 30), model, "video")).toMatchObject({ hi: 29.5, low: "Begin is at the start of the replay", high: "Begin has to be at least 0.5 s before End (0:30.0)" });
    expect(pointBounds("begin", pts(null, null), model, "video").high).toBe("Begin has to be at least 0.5 s before the replay ends");
    expect(pointBounds("end", pts(12, null), model, "video")).toMatchObject({ lo: 12.5, hi: 240, low: "End has to be at least 0.5 s after Begin (0:12.0)", high: "End is at the end of the replay" });
    expect(pointBounds("end", pts(null, null), model, "video").low).toBe("End has to be at least 0.5 s after the replay starts");
  });
});
