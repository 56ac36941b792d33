// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { Moment, MomentFight } from "../../../src/api/answers";
import type { DataSource } from "../../../src/sources/data_source";
import type { Marker } from "../../../src/model/markers";
import { momentJumpTs, momentMarks, MomentsPanel, momentText } from "../../../src/timeline/moments";
import { TimelineModel } from "../../../src/model/timeline_model";
import type { MomentMark } from "../../../src/timeline/timeline_view";
import { footage, T0 } from "../timeline_answer";
import { PageStore } from "../../../src/page/page_store";

const HOSTILE = "<img src=x onerror=alert(1)>";

const hit = (ts: number, more: Partial<Moment> = {}): Moment => ({
  kind: "hit", tick: 100, ts, rank: 1, amount: 45, hits: [45], hp: 30, maxHp: 99, from: { names: ["Vorkath"] },
  style: "magic", protection: "wrong", live: false, ...more,
});

describe("momentText", () => {
  it.each([
    [hit(0), "Big hit: 45", "Vorkath (magic) · wrong prayer · HP 30/99 after"],
    [hit(0, { hits: [20, 25], from: null, live: true, hp: null }), "Big hit: 45", "20 + 25 in one tick · magic · prayer shown once the fight is over"],
    [{ kind: "close", tick: 10, ts: 0, rank: 1, hp: 12, maxHp: 99, endTick: null }, "Close call: HP 12/99", "Under 20 % until the kill"],
    [{ kind: "close", tick: 10, ts: 0, rank: 1, hp: 12, maxHp: 99, endTick: 15 }, "Close call: HP 12/99", "Under 20 % for 5 ticks (3.0 s)"],
    [{ kind: "gap", tick: 10, ts: 0, rank: 1, ticks: 9, lost: 5, speed: 4, weapon: "Abyssal whip", spells: false, last: false }, "No attack for 9 ticks", "5 ticks lost (Abyssal whip, 4 ticks an attack)"],
    [{ kind: "gap", tick: 10, ts: 0, rank: 1, ticks: 6, lost: 1, speed: 5, weapon: null, spells: true, last: true }, "No attack for 6 ticks", "After your last attack · 1 tick lost (Your weapon spells, 5 ticks a cast)"],
  ])("words %#", (m, label, detail) => {
    expect(momentText(m as Moment)).toEqual({ label, detail });
  });

  it("jumps 3 s before a big hit, 1 s before a gap, or to a close call's lowest HP with Shift", () => {
    expect(momentJumpTs(hit(10_000), false)).toBe(7000);
    expect(momentJumpTs({ kind: "gap", tick: 1, ts: 10_000, rank: 1 }, false)).toBe(9000);
    expect(momentJumpTs({ kind: "close", tick: 1, ts: 10_000, lowTs: 11_000, rank: 1 }, true)).toBe(11_000);
  });
});

function model(events: unknown[]) {
  return new TimelineModel(footage(120, { events: events as never }));
}

const kill = (ts: number, killId: string, name = "Vorkath") => ({
  type: "npc_kill", ts, name, npcId: 8061, killId, fightStartTs: ts - 30_000, fightStartTick: 10, tick: 60, source: "combatlogger",
});

describe("momentMarks", () => {
  it("gives one mark for a moment two fights share, naming both", () => {
    const m = model([kill(T0 + 40_000, "k1"), kill(T0 + 80_000, "k2")]);
    const shared = hit(T0 + 35_000);
    const fights: MomentFight[] = [
      { name: "Vorkath", killId: "k1", ts: T0 + 40_000, moments: [shared] },
      { name: "Vorkath", killId: "k2", ts: T0 + 80_000, moments: [shared, hit(T0 + 70_000, { tick: 300 })] },
    ];
    const marks = momentMarks(fights, m, true);
    expect(marks.map((x) => x.mark.fight)).toEqual(["k1 k2", "k2"]);
  });
});

describe("MomentsPanel", () => {
  let note: HTMLElement;
  let marks: MomentMark[];
  let asked: unknown[];
  let jumps: number[];

  beforeEach(() => {
    document.body.innerHTML = '<section id="panel-kills"><ul id="kill-list"></ul><p id="sources-note"></p></section>';
    note = document.getElementById("sources-note")!;
    marks = [];
    asked = [];
    jumps = [];
  });

  function panelWith(fights: MomentFight[]): MomentsPanel {
    const source: DataSource = {
      kind: "local", friend: false, bossIcon: () => null, itemIcon: () => "", thumb: () => null, when: () => "",
      tickEdges: () => Promise.reject(new Error("no")),
      pvm: (_kind, query) => {
        asked.push(query);
        return Promise.resolve({ fights, rules: { perKind: 5, bigHitPercent: 15, closeCallPercent: 20, minGapTicks: 3 }, live: null });
      },
    };
    const page = new PageStore();
    page.setTimeMode("video");
    return new MomentsPanel(note, { marks: (m) => (marks = m), jump: (ts) => jumps.push(ts), source: () => source }, true, true, page);
  }

  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("makes no request for a replay without fights", async () => {
    const p = panelWith([]);
    p.setModel(model([]), null);
    await flush();
    expect(asked).toEqual([]);
    expect(document.querySelector<HTMLElement>(".moments")!.hidden).toBe(true);
  });

  it("lists the selected fight's big hits as text, and a click jumps just before one", async () => {
    const fight = { name: HOSTILE, killId: "k1", ts: T0 + 40_000, maxHp: 99, gapsKnown: true, moments: [hit(T0 + 35_000, { from: { names: [HOSTILE] } })] };
    const p = panelWith([fight]);
    const m = model([kill(T0 + 40_000, "k1")]);
    p.setModel(m, null);
    await flush();
    expect(asked).toEqual([{ from: T0, to: T0 + 121_000 }]);
    expect(marks).toHaveLength(1);
    p.select(m.markers.find((x) => x.kind !== "death") as Marker);
    const section = document.querySelector<HTMLElement>(".moments")!;
    expect(section.hidden).toBe(false);
    expect(section.querySelector("img")).toBeNull();
    expect(section.querySelector(".mo-row b")!.textContent).toBe("Big hit: 45");
    expect(section.querySelector(".mo-fight")!.textContent).toBe(HOSTILE);
    section.querySelector<HTMLButtonElement>(".mo-row")!.click();
    expect(jumps).toEqual([T0 + 32_000]);
  });

  it("reads a close call that lasted to the kill", async () => {
    const close: Moment = { kind: "close", tick: 50, ts: T0 + 30_000, lowTs: T0 + 31_000, rank: 1, hp: 10, maxHp: 99, endTick: null };
    const p = panelWith([{ name: "Vorkath", killId: "k1", ts: T0 + 40_000, maxHp: 99, gapsKnown: true, moments: [close] }]);
    const m = model([kill(T0 + 40_000, "k1")]);
    p.setModel(m, null);
    await flush();
    p.select(m.markers[0]!);
    expect(document.querySelector(".mo-row small")!.textContent).toBe("Under 20 % until the kill");
  });
});
