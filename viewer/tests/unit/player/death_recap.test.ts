// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecapAnswer, RecapRow } from "../../../src/api/answers";
import type { DataSource } from "../../../src/sources/data_source";
import { DeathRecap, recapTarget, recapRowTitle } from "../../../src/player/death_recap";
import { PageStore } from "../../../src/page/page_store";

const HOSTILE = "<img src=x onerror=alert(1)>";
const DEATH_TS = 1_000_000;

function row(before: number, more: Partial<RecapRow> = {}): RecapRow {
  return {
    ts: DEATH_TS - before * 600, tick: 500 - before, before, hits: [], attacks: [], consumed: [], hp: 50, maxHp: 99,
    prayers: [], overhead: null, protection: null, from: null, style: null, ...more,
  };
}

function recap(): RecapAnswer {
  const rows = Array.from({ length: 10 }, (_, i) => row(9 - i));
  rows[8] = row(1, {
    hits: [{ amount: 20 }, { amount: 12 }], from: { names: [HOSTILE], basis: "attack" }, style: "magic",
    prayers: ["Protect from Melee", "Piety"], overhead: "Protect from Melee", protection: "wrong", hp: 20,
    consumed: [{ name: "Shark", qty: 1, kind: "food" }, { name: "Saradomin brew(3)", qty: 2, kind: "potion" }],
  });
  rows[9] = row(0, { hits: [{ amount: 7, overTime: "Venom" }], hp: 0, attacks: [{ name: HOSTILE, style: null }] });
  return { death: { tick: 500, basis: "combatlogger" }, rows };
}

function source(answers: Array<RecapAnswer | Error>): DataSource & { asked: unknown[] } {
  const asked: unknown[] = [];
  return {
    kind: "local", friend: false, asked, bossIcon: () => null, itemIcon: () => "", thumb: () => null, when: () => "",
    tickEdges: () => Promise.reject(new Error("no")),
    pvm: (_kind, query) => {
      asked.push(query);
      const next = answers[Math.min(asked.length - 1, answers.length - 1)]!;
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("DeathRecap", () => {
  let stage: HTMLElement;
  let seeks: number[];

  beforeEach(() => {
    document.body.innerHTML = '<div class="stage"></div>';
    stage = document.querySelector(".stage")!;
    seeks = [];
  });
  afterEach(() => vi.useRealTimers());

  const make = (s: DataSource) => new DeathRecap(stage, { seek: (ts) => seeks.push(ts) }, () => s, new PageStore());
  const panel = () => stage.querySelector<HTMLElement>(".dr")!;
  const rows = () => [...stage.querySelectorAll<HTMLButtonElement>(".dr-row")];

  it("lists ten ticks ending with the death, and a row click goes to its tick", async () => {
    const s = source([recap()]);
    const dr = make(s);
    dr.show({ ts: DEATH_TS + 0.4, killer: HOSTILE, kept: "abc" });
    expect(panel().textContent).toContain("Loading…");
    await flush();
    expect(s.asked).toEqual([{ ts: DEATH_TS, kept: "abc" }]);
    expect(rows()).toHaveLength(10);
    expect(rows().at(-1)!.querySelector(".dr-tick")!.textContent).toBe("Died");
    expect(rows().at(-1)!.classList.contains("died")).toBe(true);
    expect(rows()[0]!.querySelector(".dr-tick")!.textContent).toBe("−9");
    expect(stage.querySelector(".dr-sub")!.textContent).toBe(`Killed by ${HOSTILE} · tick 500`);
    expect(stage.querySelector("img")).toBeNull();
    rows()[3]!.click();
    expect(seeks).toEqual([DEATH_TS - 6 * 600]);
  });

  it("fills a row's cells from its hits, attacker, HP, prayers and supplies", async () => {
    const dr = make(source([recap()]));
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    await flush();
    const r = rows()[8]!;
    expect(r.querySelector(".dr-hit")!.textContent).toBe("20 + 12");
    expect(r.querySelector(".dr-from")!.textContent).toBe(`${HOSTILE} (magic)`);
    expect(r.querySelector(".dr-hp")!.className).toBe("dr-hp low");
    expect(r.querySelector(".dr-pray .chip-pr")!.textContent).toBe("Melee");
    expect((r.querySelector(".dr-pray .dr-bad") as HTMLElement).title).toBe("Wrong prayer for a magic attack");
    expect(r.querySelector(".dr-ate")!.textContent).toBe("Shark, Saradomin brew(3) (2 doses)");
    expect(r.title).toBe("Game tick 499, 1 before you died · 32 damage · Click to go there");
  });

  it("shows a venom-only tick without a bold amount and without a dash for who hit", async () => {
    const dr = make(source([recap()]));
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    await flush();
    const died = rows().at(-1)!;
    expect(died.querySelector(".dr-hit b")).toBeNull();
    expect(died.querySelector(".dr-hit small")!.textContent).toBe("Venom 7");
    expect(died.querySelector(".dr-from")!.textContent).toBe(`${HOSTILE}: an attack`);
  });

  it("shows the back end's sentence and no grid when there are no ticks around the death", async () => {
    const dr = make(source([new Error("Rivira Voveze has no game ticks around this death")]));
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    await flush();
    expect(stage.querySelector(".dr-msg")!.textContent).toBe("Rivira Voveze has no game ticks around this death");
    expect(stage.querySelector(".dr-grid")).toBeNull();
  });

  it("stays closed for the death it was closed on, and opens for another", async () => {
    const s = source([recap()]);
    const dr = make(s);
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    await flush();
    stage.querySelector<HTMLButtonElement>(".dr-close")!.click();
    expect(panel().hidden).toBe(true);
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    expect(panel().hidden).toBe(true);
    dr.show({ ts: DEATH_TS + 60_000, killer: null, kept: null });
    expect(panel().hidden).toBe(false);
  });

  it("asks again for a death whose recap came within 15 s of it, not for a settled one", async () => {
    vi.useFakeTimers({ now: DEATH_TS + 5_000, toFake: ["Date"] });
    const s = source([recap()]);
    const dr = make(s);
    const target = { ts: DEATH_TS, killer: null, kept: null };
    dr.show(target);
    await flush();
    dr.show(target);
    await flush();
    expect(s.asked).toHaveLength(2);
    vi.setSystemTime(DEATH_TS + 20_000);
    dr.show(target);
    await flush();
    dr.show(target);
    await flush();
    expect(s.asked).toHaveLength(3);
  });

  it("lights the playhead's row", async () => {
    const dr = make(source([recap()]));
    dr.show({ ts: DEATH_TS, killer: null, kept: null });
    await flush();
    dr.update(499, DEATH_TS - 600);
    expect(rows()[8]!.classList.contains("now")).toBe(true);
    dr.update(499, DEATH_TS + 60_000);
    expect(stage.querySelectorAll(".now")).toHaveLength(0);
  });
});

describe("recapTarget", () => {
  const death = { kind: "death", ts: 5000, detail: "Killed by Vorkath" };

  it.each([
    ["a selected death marker", death, null, { ts: 5000, killer: "Vorkath", kept: null }],
    ["a selected kill", { kind: "boss", ts: 5000, detail: "" }, null, null],
    ["a death replay near its death marker", null, { id: "d1", kind: "death", focusMs: 12_000 }, { ts: 5000, killer: "Vorkath", kept: "d1" }],
    ["a death replay far from any marker", null, { id: "d1", kind: "death", focusMs: 30_000, detail: "Killed by Zulrah" }, { ts: 30_000, killer: "Zulrah", kept: "d1" }],
    ["a boss replay", null, { id: "b1", kind: "boss", focusMs: 5000 }, null],
  ])("for %s", (_what, selected, kept, target) => {
    expect(recapTarget(selected, [death], kept)).toEqual(target);
  });

  it("words the death tick's row", () => {
    expect(recapRowTitle(row(0))).toBe("Game tick 500, when you died · Click to go there");
  });
});
