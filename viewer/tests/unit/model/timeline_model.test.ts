import { describe, expect, it } from "vitest";
import type { TickRow, TimelineAnswer } from "../../../src/api/answers";
import { TimelineModel, watchStart } from "../../../src/model/timeline_model";
import { answer, footage, T0, tickRows } from "../timeline_answer";

// Two 2 s segments with a 10 s gap between them: [T0, T0+2 s] and [T0+12 s, T0+14 s].
const gapped = () => new TimelineModel(answer([[T0, 2], [T0 + 12_000, 2]]));

describe("timeline model: the two clocks", () => {
  it("an answer with no segments converts nothing and keeps its duration", () => {
    const m = new TimelineModel({ snapshot: 3, duration: 7, segments: [], ticks: tickRows(T0, 3) });
    expect([m.tsToT(T0), m.tsToT(T0, true), m.tToTs(1), m.segmentAt(1)]).toEqual([null, null, null, null]);
    expect(m.runBreaks()).toEqual([]);
    expect(m.ticks).toEqual([]);
    expect(m.duration).toBe(7);
  });

  it.each([
    ["inside the first segment", T0 + 1500, false, 1.5],
    ["0.2 s past a segment's end: that end", T0 + 2200, false, 2],
    ["0.3 s past a segment's end: the next start", T0 + 2300, false, 2],
    ["before the footage", T0 - 1, false, null],
    ["before the footage, clamped", T0 - 1, true, 0],
    ["after the last segment", T0 + 14_300, false, null],
    ["after the last segment, clamped", T0 + 14_300, true, 4],
  ])("tsToT %s", (_name, ts, clampIt, want) => expect(gapped().tsToT(ts, clampIt)).toBe(want));

  it("stamps asked in any order map as when asked alone", () => {
    const spec: Array<[number, number]> = [[T0, 2], [T0 + 2000, 2], [T0 + 9000, 2], [T0 + 11_000, 2], [T0 + 20_000, 2]];
    const stamps = [T0 + 21_000, T0 + 100, T0 + 9500, T0 + 2100, T0 + 2300, T0 + 11_900, T0 + 5000, T0 + 22_300, T0 + 1999];
    const one = (ts: number) => new TimelineModel(answer(spec)).tsToT(ts);
    const shared = new TimelineModel(answer(spec));
    expect(stamps.map((ts) => shared.tsToT(ts))).toEqual(stamps.map(one));
  });

  it("tToTs follows the segment that plays, beyond its length too", () => {
    const m = gapped();
    expect(m.tToTs(3)).toBe(T0 + 13_000);
    expect(m.tToTs(-1)).toBe(T0 - 1000);
    expect(m.segmentAt(2)!.pdt).toBe(T0 + 12_000);
  });

  it.each([
    ["499 ms apart in one run: no break", [[T0, 2], [T0 + 2499, 2]], []],
    ["500 ms apart: footage taken out", [[T0, 2], [T0 + 2500, 2]], [{ t: 2, kind: "deleted" }]],
    ["a new run, whatever the gap", [[T0, 2], [T0 + 2000, 2, "r2"]], [{ t: 2, kind: "restarted" }]],
  ] as const)("runBreaks: %s", (_name, spec, want) => {
    expect(new TimelineModel(answer(spec as Array<[number, number, string?]>)).runBreaks()).toEqual(want);
  });
});

describe("timeline model: what the footage didn't see", () => {
  it("attacks in a gap of the footage have no replay time and hits taken there are left out", () => {
    const states = { attacks: [[T0 + 1000, 1, 2, "a"], [T0 + 7000, 11, 2, "b"], [T0 + 13_000, 21, 2, "c"]], damageTaken: [[T0 + 1000, 1, 5, 0], [T0 + 7000, 11, 9, 0]] };
    const m = new TimelineModel(answer([[T0, 2], [T0 + 12_000, 2]], { states: states as never }));
    expect(m.attacks.map((a) => a.t)).toEqual([1, null, 3]);
    expect(m.damage.map((d) => [d.t, d.amount])).toEqual([[1, 5]]);
  });
});

describe("timeline model: ticks", () => {
  it("of the lead-in rows the highest tick takes the first frame; 700 ms before is dropped", () => {
    const rows: TickRow[] = [[T0 - 700, 5, 1, 99, 1, 70], [T0 - 400, 7, 1, 99, 1, 70], [T0 - 100, 6, 1, 99, 1, 70], [T0 + 500, 8, 1, 99, 1, 70]];
    const m = new TimelineModel(footage(10, { ticks: rows }));
    expect(m.ticks.map((k) => [k.t, k.tick])).toEqual([[0, 7], [0.5, 8]]);
  });

  it("no lead-in tick when a tick already sits at the first frame", () => {
    const m = new TimelineModel(footage(10, { ticks: [[T0 - 100, 6, 1, 99, 1, 70], [T0, 9, 1, 99, 1, 70]] }));
    expect(m.ticks.map((k) => k.tick)).toEqual([9]);
  });

  it.each([
    ["no rows", {}, false, 99],
    ["hitpoints and prayer zero, a hit taken before the footage", { ticks: [[T0 + 500, 8, 0, 0, 0, 0]], states: { damageTaken: [[T0 - 5000, 3, 4]] } }, false, 99],
    ["rows with values only before the footage", { ticks: [[T0 - 5000, 4, 50, 80, 1, 70], [T0 + 500, 8, 0, 0, 0, 0]] }, false, 99],
    ["a hit taken on the footage", { states: { damageTaken: [[T0 + 500, 3, 4]] } }, true, 99],
    ["prayer only", { ticks: [[T0 + 500, 8, 0, 0, 0, 43]] }, true, 99],
    ["hitpoints in the lead-in row only", { ticks: [[T0 - 100, 6, 50, 80, 0, 0], [T0 + 500, 8, 0, 0, 0, 0]] }, true, 80],
  ] as const)("the graph's vitals: %s", (_name, more, shows, scale) => {
    const m = new TimelineModel(footage(10, more as Partial<TimelineAnswer>));
    expect([m.hasVitals, m.largestMaxHp]).toEqual([shows, scale]);
  });

  const ticked = () => new TimelineModel(footage(20, { ticks: tickRows(T0 + 1000, 3) }));  // ticks at 1.0, 1.6, 2.2

  it.each([
    [2.2 + 1.19, 102], [2.2 + 1.2, null], [0.9, null], [1.0, 100], [1.599, 100],
  ])("tickAt(%s) gives tick %s", (t, want) => expect(ticked().tickAt(t)?.tick ?? null).toBe(want));

  it.each([
    ["exactly between two ticks: the earlier", 1.3, 100], ["0.31 s from the nearest", 2.51, null], ["0.3 s after the last", 2.5, 102],
  ])("tickNear: %s", (_name, t, want) => expect(ticked().tickNear(t)?.tick ?? null).toBe(want));

  it.each([
    [1.0, 1, 1.6], [1.59, 1, 2.2], [1.0, -1, 0.4], [2.2, 1, 2.8], [1.61, -1, 1.0], [19.9, 1, 20],
  ] as const)("stepTick(%s, %s) is %s", (t, dir, want) => expect(ticked().stepTick(t, dir)).toBeCloseTo(want, 9));

  it("tickCells around the first tick: null times before it, the numbers kept, attacks marked", () => {
    const m = new TimelineModel(footage(20, {
      ticks: tickRows(T0 + 1000, 3),
      states: { attacks: [[T0 + 1600, 101, 422, "Zulrah"]] },
    }));
    const cells = m.tickCells(m.ticks[0]!, 5);
    expect(cells.map((c) => [c.tick, c.t, c.attacked, c.current])).toEqual([
      [98, null, false, false], [99, null, false, false], [100, 1, false, true], [101, 1.6, true, false], [102, 2.2, false, false],
    ]);
    expect(m.indexOf(m.ticks[2]!)).toBe(2);
    expect(m.indexOf({ ...m.ticks[2]! })).toBe(-1);
  });

  it("fightTicks: one attacked tick has no rhythm; an attack 5 ticks before the first hit opens the span", () => {
    const ticks = tickRows(T0, 30);
    const kill = { kind: "boss" as const, t: 12, tStart: 6, ts: T0 + 12_000, startTick: 110 };
    const marker = { ...kill, label: "Zulrah", detail: "", icon: null, chest: false, fightSecs: 6, stats: null, killId: null };
    const one = new TimelineModel(footage(30, { ticks, states: { attacks: [[T0 + 7200, 112, 1, "Zulrah"]] } }));
    expect(one.fightTicks(marker)).toEqual({ attacked: 1, total: 11, every: null });
    const early = new TimelineModel(footage(30, { ticks, states: { attacks: [[T0 + 3600, 106, 1, "Z"], [T0 + 7200, 112, 1, "Z"]] } }));
    expect(early.fightTicks(marker)).toEqual({ attacked: 2, total: 15, every: 6 });
  });

  it("loadoutAt takes each track's last row at or before the time; infinity is the newest", () => {
    const m = new TimelineModel(footage(20, {
      states: { prayers: [[T0 + 1000, ["Piety"], "Protect from Magic"], [T0 + 9000, [], null]], spec: [[T0 + 5000, 50]] },
    }));
    expect(m.hasLoadout).toBe(true);
    expect(m.loadoutAt(2)).toEqual({ prayers: ["Piety"], overhead: "Protect from Magic", spec: null, equipment: null, inventory: null });
    expect(m.loadoutAt(Infinity)).toMatchObject({ prayers: [], overhead: null, spec: 50 });
  });
});

describe("watchStart", () => {
  it.each([
    ["a bookmark at 4 s", { kind: "bookmark", t: 4, tStart: null }, false, 0],
    ["a bookmark at 40 s", { kind: "bookmark", t: 40, tStart: null }, false, 30],
    ["a boss with a known start", { kind: "boss", t: 100, tStart: 40 }, false, 38],
    ["a boss fought over 900 s", { kind: "boss", t: 1000, tStart: 50 }, false, 992],
    ["a boss, exact", { kind: "boss", t: 100, tStart: 40 }, true, 92],
    ["a death", { kind: "death", t: 100, tStart: null }, false, 97],
  ] as const)("%s", (_name, marker, exact, want) => expect(watchStart(marker, exact)).toBe(want));
});
