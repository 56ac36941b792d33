// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { FightAnswer } from "../../../src/api/answers";
import type { DataSource } from "../../../src/sources/data_source";
import { FightReportDialog, fightReportLink, fightReportNote, fightReportRows } from "../../../src/panels/fight_report";
import { anyDialogOpen } from "../../../src/page_keys";

const HOSTILE = "<img src=x onerror=alert(1)>";

function whipKill(change: Partial<FightAnswer["report"]> = {}): FightAnswer {
  return {
    boss: "Vorkath",
    compare: null,
    report: {
      name: "Vorkath", kc: 1234, ts: 1000, keptId: "k-this", ticks: 5, gameSecs: null, prayerSwitches: 1,
      uptime: {
        basis: "weapon", attacks: 4, ticks: 5, possible: 5, percent: 80, ticksLost: 3,
        weapons: [{ name: "Abyssal whip", id: 4151, speed: 4, rapid: false, spells: false }],
      },
      damage: { dealt: 120, taken: 33, dps: 40, maxHit: 27 },
      supplies: { food: 2, doses: 1, items: [{ name: "Shark", qty: 2, kind: "food" }, { name: "Super combat potion", qty: 1, kind: "potion" }] },
      ...change,
    },
  };
}

const compare = {
  earlier: 3, pbKc: 1200, pbTs: 500, pbKeptId: "k-pb",
  pb: { fightSecs: 60, uptime: 90, dealt: 1500, taken: 12, prayerSwitches: 4, food: 1, doses: 2 },
  average: { fightSecs: 70.24, uptime: 82.4, dealt: 1400.6, taken: 20.25, prayerSwitches: 5.5, food: 2, doses: 2.25 },
};

function source(answer: FightAnswer | Error | (() => Promise<unknown>), friend = false): DataSource & { asked: unknown[] } {
  const asked: unknown[] = [];
  return {
    kind: friend ? "replay" : "local", friend, asked,
    bossIcon: () => null, itemIcon: () => "", thumb: () => null, tickEdges: () => Promise.reject(new Error("no")),
    when: (ms) => `when ${ms}`,
    pvm: (_kind, query) => {
      asked.push(query);
      if (typeof answer === "function") return answer();
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
  };
}

const row = (answer: FightAnswer, label: string) => fightReportRows(answer).find((r) => r.label === label)!;

describe("fightReportRows", () => {
  it("measures a whip kill's uptime against the whip's speed", () => {
    const uptime = row(whipKill(), "Attack uptime");
    expect(uptime.value).toBe("80%");
    expect(uptime.detail).toBe("4 of 5 possible attacks");
    expect(uptime.basis).toBe(
      "Ticks you attacked on, from the attack before your first hit to the kill, against what your weapon's attack speed allows (RuneLite's item stats): Abyssal whip (4 ticks). 3 ticks lost.",
    );
    expect(row(whipKill(), "Fight time")).toMatchObject({ value: "0:03.0", detail: "5 ticks" });
  });

  it.each([
    ["fewer than two attacks", { attacks: 1, weapons: [{ id: 4151, name: "Abyssal whip" }] }, "fewer than two attacks"],
    ["a weapon without an id", { attacks: 3, weapons: [{ id: null, name: null }] }, "what you wielded isn't known"],
    ["a weapon without a speed", { attacks: 3, weapons: [{ id: 99, name: null, rapid: true }] }, "Item 99 (speed unknown)"],
  ])("reads an uptime counted by %s as attacks of ticks, saying why", (_what, uptime, why) => {
    const answer = whipKill();
    answer.report.uptime = { ...answer.report.uptime, basis: "count", ...uptime };
    const r = row(answer, "Attack uptime");
    expect(r.value).toBe(`${uptime.attacks} of 5 ticks`);
    expect(r.basis).toBe(`Ticks you attacked on, from the attack before your first hit to the kill. Not against your weapon's speed: ${why}.`);
  });

  it("shows averages with one decimal where the PB shows none, and damage dealt whole in both", () => {
    const answer = { ...whipKill(), compare };
    expect(row(answer, "Damage taken")).toMatchObject({ pb: "12", average: "20.3" });
    expect(row(answer, "Prayer switches")).toMatchObject({ pb: "4", average: "5.5" });
    expect(row(answer, "Potions")).toMatchObject({ value: "1 dose", detail: "Super combat potion", pb: "2", average: "2.3" });
    expect(row(answer, "Damage dealt")).toMatchObject({ pb: "1,500", average: "1,401", detail: "40 DPS · max hit 27" });
    expect(row(answer, "Food")).toMatchObject({ value: "2", detail: "Shark ×2", average: "2" });
  });

  it("uses the game's own timer when Dink told it", () => {
    const r = row(whipKill({ gameSecs: 62.4 }), "Fight time");
    expect(r.value).toBe("1:02.4");
    expect(r.basis).toBe("The game's own timer, from Dink's kill count message. Rivira Voveze: 5 game ticks from your first hit to the kill.");
  });

  it.each([
    [false, null, "No earlier Vorkath kill with a report to compare with yet (saved, or still in the buffer)."],
    [true, null, "Their app had no earlier Vorkath kill with a report to compare this one with."],
    [true, compare, "Their PB is their fastest earlier Vorkath kill with a report, as their app had it when they shared this replay; the average is of their 3 earlier ones, each number over those that have it."],
  ])("words the note for a friend's replay %s", (friend, c, note) => {
    expect(fightReportNote({ ...whipKill(), compare: c }, friend)).toBe(`${note} "–" isn't known.`);
  });
});

describe("FightReportDialog", () => {
  let toasts: string[];
  let opened: string[];
  let dialog: FightReportDialog;

  beforeEach(() => {
    document.body.innerHTML = "";
    toasts = [];
    opened = [];
    dialog = new FightReportDialog({ toast: (t) => toasts.push(t), open: (id) => opened.push(id), source: () => source(whipKill()) });
  });

  const table = () => document.querySelector(".fr-table")!;

  it("shows a first kill in two columns with the note about no comparison", async () => {
    const s = source(whipKill());
    await dialog.open({ ts: 1000.4, kill: "k1", kept: "abc", boss: "Vorkath" }, s);
    expect(s.asked).toEqual([{ ts: 1000, kill: "k1", kept: "abc", boss: "Vorkath" }]);
    expect(anyDialogOpen()).toBe(true);
    expect(document.getElementById("fr-title")!.textContent).toBe("Fight report · Vorkath (Vorkath)");
    expect(document.querySelector(".fr-sub")!.textContent).toBe("KC 1,234 · when 1000");
    expect(table().classList.contains("single")).toBe(true);
    expect(table().querySelectorAll("thead th")).toHaveLength(2);
    expect(document.querySelector(".fr-note")!.textContent).toContain("No earlier Vorkath kill");
    expect(document.querySelector<HTMLElement>("#fr-pb")!.hidden).toBe(true);
  });

  it("compares with the PB and the average, and goes to the PB's replay", async () => {
    await dialog.open({ ts: 1000 }, source({ ...whipKill(), compare }));
    const heads = [...table().querySelectorAll("thead th")].map((th) => th.textContent);
    expect(heads).toEqual(["", "This kill", "Your PBKC 1,200 · when 500", "Averageof 3 earlier"]);
    const pb = document.querySelector<HTMLButtonElement>("#fr-pb")!;
    expect(pb.hidden).toBe(false);
    pb.click();
    expect(anyDialogOpen()).toBe(false);
    expect(opened).toEqual(["k-pb"]);
  });

  it("offers no PB button when the PB is this kill's own replay", async () => {
    await dialog.open({ ts: 1000 }, source({ ...whipKill(), compare: { ...compare, pbKeptId: "k-this" } }));
    expect(document.querySelector<HTMLElement>("#fr-pb")!.hidden).toBe(true);
  });

  it("says Their PB on a friend's replay", async () => {
    await dialog.open({ ts: 1000 }, source({ ...whipKill(), compare }, true));
    expect(table().querySelectorAll("thead th")[2]!.firstChild!.textContent).toBe("Their PB");
  });

  it("puts names from outside in as text", async () => {
    const answer = whipKill({ name: HOSTILE });
    answer.boss = HOSTILE;
    answer.report.uptime.weapons = [{ name: HOSTILE, id: 1, speed: 4 }];
    await dialog.open({ ts: 1000 }, source(answer));
    expect(document.querySelector("img")).toBeNull();
    expect(document.getElementById("fr-title")!.textContent).toBe(`Fight report · ${HOSTILE} (${HOSTILE})`);
  });

  it("toasts a failure and keeps the dialog as it was", async () => {
    await dialog.open({ ts: 1 }, source(new Error("No Rivira Voveze kill with a known fight start there")));
    expect(toasts).toEqual(["No fight report for this kill: No Rivira Voveze kill with a known fight start there"]);
    expect(anyDialogOpen()).toBe(false);
  });

  it("drops an answer that arrives after a newer request", async () => {
    let release!: (v: unknown) => void;
    const slow = dialog.open({ ts: 1 }, source(() => new Promise((r) => (release = r))));
    await dialog.open({ ts: 2 }, source(whipKill({ name: "Zulrah" })));
    release(whipKill({ name: "Old" }));
    await slow;
    expect(document.getElementById("fr-title")!.textContent).toBe("Fight report · Vorkath (Zulrah)");
  });
});

describe("fightReportLink", () => {
  it("labels the link with the kill's statistics, as text", () => {
    const link = fightReportLink(HOSTILE, "kl-report");
    expect(link.className).toBe("kl-report fr-link");
    expect(link.title).toBe("Fight report: fight time, attack uptime, damage, prayer switches, food and potions, beside your PB");
    expect(link.textContent).toBe(HOSTILE);
    expect(link.querySelector("img")).toBeNull();
    expect(fightReportLink(null, "sv-stats").textContent).toBe("Fight report");
  });
});
