// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { AttackList, AttackRow, TimelineAnswer } from "../../../src/api/answers";
import { AttacksLane, attackLabel, attacksSummary, isMiss, mergeAfter } from "../../../src/timeline/attacks_lane";
import type { DataSource } from "../../../src/sources/data_source";
import { TimelineModel } from "../../../src/model/timeline_model";
import { footage, T0 } from "../timeline_answer";
import { PageStore } from "../../../src/page/page_store";

const HOSTILE = "<img src=x onerror=alert(1)>";
const attack = (ts: number, more: Partial<AttackRow> = {}): AttackRow => ({ ts, name: "Vorkath", style: "magic", prayer: "Protect from Magic", verdict: "right", damage: 0, live: false, ...more });

function list(attacks: AttackRow[], more: Partial<AttackList> = {}): AttackList {
  return { attacks, prayers: [{ from: T0, to: T0 + 20_000, style: "magic" }], from: null, settled: T0 + 60_000, live: null, ...more };
}

function recordingSource(answers: AttackList[]): DataSource & { asked: Array<Record<string, unknown>> } {
  const asked: Array<Record<string, unknown>> = [];
  return {
    kind: "local", friend: false, asked, bossIcon: () => null, itemIcon: () => "", thumb: () => null, when: () => "",
    tickEdges: () => Promise.reject(new Error("no")),
    pvm: (_kind, query) => {
      asked.push(query);
      return Promise.resolve(answers[Math.min(asked.length - 1, answers.length - 1)]);
    },
  };
}

const npcAttack = (ts: number) => ({ type: "npc_attack", ts, tick: 10, name: "Vorkath", style: "magic" });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the attacks lane's texts", () => {
  it.each([
    [attack(1, { verdict: "wrong", prayer: "Protect from Melee" }), "Vorkath · magic · prayed Melee (wrong)"],
    [attack(1, { verdict: "none", prayer: null }), "Vorkath · magic · no protection prayer"],
    [attack(1, { verdict: null }), "Vorkath · magic · prayers not known"],
    [attack(1, { live: true }), "Vorkath · magic"],
    [attack(1, { style: null, verdict: null, prayer: null, name: HOSTILE }), `${HOSTILE} · style unknown`],
  ])("labels %#", (a, label) => {
    expect(attackLabel(a)).toBe(label);
  });

  it("counts a styled attack met by no prayer as a miss, but not while its fight goes on", () => {
    expect(isMiss(attack(1, { verdict: "none" }))).toBe(true);
    expect(isMiss(attack(1, { verdict: "none", live: true }))).toBe(false);
  });

  it("sums up several attacks by style and misses", () => {
    const attacks = [attack(1), attack(2, { style: "melee", verdict: "wrong" }), attack(3, { style: null, verdict: null })];
    expect(attacksSummary(attacks)).toBe("3 attacks · 1 melee, 1 magic, 1 style unknown · 1 wrong or no prayer");
  });

  it("joins a load after the settled time to the older attacks, keeping their verdicts", () => {
    const old = list([attack(T0 + 1000, { verdict: "wrong" }), attack(T0 + 5000)], { prayers: [{ from: T0, to: T0 + 9000, style: "magic" }] });
    const after = list([attack(T0 + 4000, { verdict: "right" }), attack(T0 + 6000, { live: true })], {
      from: T0 + 4000, prayers: [{ from: T0 + 4000, to: T0 + 12_000, style: "magic" }],
    });
    const merged = mergeAfter(old, after);
    expect(merged.attacks.map((a) => [a.ts - T0, a.verdict])).toEqual([[1000, "wrong"], [4000, "right"], [6000, "right"]]);
    expect(merged.prayers).toEqual([{ from: T0, to: T0 + 12_000, style: "magic" }]);
  });
});

describe("AttacksLane", () => {
  let root: HTMLElement;
  beforeEach(() => {
    document.body.innerHTML = '<div id="timeline"></div>';
    root = document.getElementById("timeline")!;
    Object.defineProperty(root, "clientWidth", { value: 600 });
  });

  function lane(answer: TimelineAnswer, source: DataSource): AttacksLane {
    const l = new AttacksLane(root, { seek: () => {}, hidePreview: () => {}, source: () => source }, new PageStore());
    l.setReplay(answer, new TimelineModel(answer), null);
    return l;
  }

  it("never asks and never shows for a replay without NPC attacks", async () => {
    const s = recordingSource([list([attack(T0 + 1000)])]);
    lane(footage(60), s);
    await flush();
    expect(s.asked).toEqual([]);
    expect(root.classList.contains("has-attacks")).toBe(false);
  });

  it("shows the attacks with a cross where the prayer was wrong", async () => {
    const s = recordingSource([list([attack(T0 + 1000), attack(T0 + 30_000, { verdict: "wrong", prayer: "Protect from Melee" })])]);
    lane(footage(60, { events: [npcAttack(T0 + 1000), npcAttack(T0 + 30_000)] }), s);
    await flush();
    expect(s.asked).toEqual([{ from: T0, to: T0 + 61_000 }]);
    expect(root.classList.contains("has-attacks")).toBe(true);
    expect(root.querySelectorAll(".atk-bar")).toHaveLength(2);
    expect(root.querySelectorAll(".atk-miss")).toHaveLength(2);
  });

  it("asks only after the settled time when new attacks arrive during a live fight", async () => {
    const first = list([attack(T0 + 1000, { verdict: "wrong", prayer: "Protect from Melee" }), attack(T0 + 40_000, { live: true })], {
      settled: T0 + 30_000, live: { since: T0 + 35_000, until: Date.now() + 60_000 },
    });
    const second = list([attack(T0 + 40_000, { verdict: "right" }), attack(T0 + 50_000, { verdict: "right" })], {
      from: T0 + 30_000, settled: T0 + 55_000, prayers: [],
    });
    const s = recordingSource([first, second]);
    const events = [npcAttack(T0 + 1000), npcAttack(T0 + 40_000)];
    const l = lane(footage(60, { events }), s);
    await flush();
    const more = footage(60, { events: [...events, npcAttack(T0 + 50_000)] });
    l.setReplay(more, new TimelineModel(more), null);
    await flush();
    expect(s.asked[1]).toEqual({ from: T0, to: T0 + 61_000, after: T0 + 30_000 });
    expect(root.querySelectorAll(".atk-miss")).toHaveLength(2);
  });
});
