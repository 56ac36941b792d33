// @vitest-environment happy-dom
// The Kills list's row heights and windowing, and the rows it keeps across redraws.
import { describe, expect, it } from "vitest";
import {
  killRowHeight, KillsList, LINE_PX, markerKeys, ROW_PX, rowOffsets, rowsOverlapping,
} from "../../../src/panels/kills_list";
import type { Marker } from "../../../src/model/markers";

const STATS = { damage: 900, hits: 30, misses: 4, maxHit: 60, attacks: 34, damageTaken: 120, secs: 60, dps: 15 };

function kill(i: number, more: Partial<Marker> = {}): Marker {
  return {
    kind: "kill", t: i * 20, tStart: null, ts: 1_700_000_000_000 + i * 20_000, label: "Goblin", detail: "", icon: null,
    chest: false, fightSecs: null, startTick: null, stats: null, killId: i, ...more,
  };
}

describe("row heights and the rows in view", () => {
  it.each([
    ["a bookmark: its label only", { kind: "bookmark" as const }, ROW_PX],
    ["a death with its killer", { kind: "death" as const, detail: "Killed by Vorkath" }, ROW_PX + LINE_PX],
    ["a boss kill with a fight report and stats", { kind: "boss" as const, detail: "KC 412", startTick: 5, stats: STATS }, ROW_PX + 2 * LINE_PX],
    ["a boss kill with a fight report, no stats", { kind: "boss" as const, detail: "KC 412", startTick: 5 }, ROW_PX + 2 * LINE_PX],
    ["a highlight with stats but no detail", { kind: "highlight" as const, stats: STATS }, ROW_PX + LINE_PX],
  ])("%s", (_name, more, height) => {
    expect(killRowHeight(kill(1, more))).toBe(height);
  });

  it("finds the rows overlapping a span of the list by their offsets", () => {
    const offsets = rowOffsets([34, 51, 68, 34]);
    expect(offsets).toEqual([0, 34, 85, 153, 187]);
    expect(rowsOverlapping(offsets, 0, 33)).toEqual([0, 1]);
    expect(rowsOverlapping(offsets, 40, 90)).toEqual([1, 3]);
    expect(rowsOverlapping(offsets, -500, 10_000)).toEqual([0, 4]);
    expect(rowsOverlapping(offsets, 500, 900)).toEqual([4, 4]);
    expect(rowsOverlapping([0], 0, 100)).toEqual([0, 0]);
  });

  it("keys markers by what they are, counting the ones that share it", () => {
    expect(markerKeys([kill(1), kill(2), kill(1)])).toEqual([
      `kill|${kill(1).ts}|1|Goblin`, `kill|${kill(2).ts}|2|Goblin`, `kill|${kill(1).ts}|1|Goblin#1`,
    ]);
  });
});

describe("KillsList", () => {
  const setUp = () => {
    document.body.innerHTML = '<section class="panel"><div id="sum"></div><ul id="list"></ul></section>';
    return new KillsList(document.getElementById("sum")!, document.getElementById("list")!);
  };
  const items = () => [...document.querySelectorAll<HTMLElement>("#list li")];
  const many = (n: number) => Array.from({ length: n }, (_, i) => kill(i));

  it("draws a few rows of 2,000, newest first, with room for the others below", () => {
    const list = setUp();
    list.render(many(2000), true, "video", "", null);
    const rows = items();
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(40);
    expect(rows[0]!.dataset.ts).toBe(String(kill(1999).ts));
    expect(document.getElementById("list")!.style.paddingBottom).toBe(`${(2000 - rows.length) * ROW_PX}px`);
  });

  it("keeps every row element through a redraw of equal markers, and adds a new kill as one row at the top", () => {
    const list = setUp();
    list.render(many(2000), true, "video", "", null);
    const before = items();
    list.render(many(2000), true, "video", "", null);
    expect(items()).toEqual(before);
    list.render(many(2001), true, "video", "", null);
    const after = items();
    expect(after[0]!.dataset.ts).toBe(String(kill(2000).ts));
    expect(after.slice(1)).toEqual(before.slice(0, after.length - 1));
  });

  it("marks the selected marker's row", () => {
    const list = setUp();
    list.render(many(20), true, "video", "", kill(18).ts);
    expect(items().filter((li) => li.classList.contains("selected")).map((li) => li.dataset.ts)).toEqual([String(kill(18).ts)]);
    list.highlight(null);
    expect(document.querySelectorAll("#list .selected")).toHaveLength(0);
  });
});
