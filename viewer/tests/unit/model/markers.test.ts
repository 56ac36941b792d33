// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { GameEvent } from "../../../src/api/answers";
import { normalizeName } from "../../../src/model/markers";
import { markerRow } from "../../../src/panels/marker_row";
import { markerGlyph } from "../../../src/timeline/marker_glyph";
import { readModelAhead, TimelineModel } from "../../../src/model/timeline_model";
import { answer, footage, T0 } from "../timeline_answer";

const at = (s: number) => T0 + s * 1000;
const STATS = { damage: 900, hits: 30, misses: 4, maxHit: 60, attacks: 34, damageTaken: 120, secs: 60, dps: 15 };
const model = (events: GameEvent[], secs = 900) => new TimelineModel(footage(secs, { events }), (slug) => `/icons/boss/${slug}.png`);
const brief = (events: GameEvent[], secs?: number) =>
  model(events, secs).markers.map((m) => ({ kind: m.kind, t: m.t, label: m.label, detail: m.detail }));

const rvKill = (s: number, more: GameEvent = {}): GameEvent => ({
  type: "npc_kill", source: "combatlogger", ts: at(s), name: "Zulrah", fightStartTs: at(s - 60), fightStartTick: 500, stats: STATS, killId: 7, ...more,
});
const dinkKc = (s: number, more: GameEvent = {}): GameEvent => ({ type: "boss_kc", source: "dink", ts: at(s), boss: "Zulrah", kc: 1234, ...more });

describe("buildMarkers: merging the reports of one happening", () => {
  it("a combat-log kill 5 s before a Dink kill count is one boss marker with the kc and the kill's start", () => {
    const m = model([rvKill(100), dinkKc(105)]).markers;
    expect(m).toHaveLength(1);
    expect(m[0]).toMatchObject({ kind: "boss", t: 100, tStart: 40, startTick: 500, stats: STATS, killId: 7, label: "Zulrah" });
    expect(m[0]!.detail).toBe(`KC ${(1234).toLocaleString()} · 1:00.0`);
  });

  it("a Dink kill count whose game timer starts 30 s before the claimed kill's first hit keeps the kill's start tick", () => {
    // The kill's first hit is at 40 s; Dink's timer of 95 s puts the start at 10 s.
    const m = model([rvKill(100), dinkKc(105, { duration: 95 })]).markers;
    expect(m).toHaveLength(1);
    expect(m[0]).toMatchObject({ kind: "boss", t: 100, tStart: 10, startTick: 500, fightSecs: 95 });
    expect(markerRow(m[0]!, 0, "video").querySelector(".fr-link")).not.toBeNull();
  });

  it("a kill whose id belongs to a kill count makes no kill candidate at all", () => {
    expect(brief([rvKill(10, { killId: 9, name: "Goblin" }), dinkKc(300, { killId: 9, deathTs: at(300) })]).map((m) => m.kind)).toEqual(["boss"]);
  });

  it.each([
    ["15 s later adds only the missing kc", 15, [["boss", 100, "KC 5"]]],
    ["25 s later is a second, inexact boss marker", 25, [["boss", 100, ""], ["boss", 125, "KC 5"]]],
  ])("a kill-count screenshot %s", (_name, later, want) => {
    const events = [dinkKc(100, { kc: undefined, deathTs: at(100) }), { type: "boss_kc", source: "screenshot", ts: at(100 + later), boss: "Zulrah", kc: 5 }];
    expect(brief(events).map((m) => [m.kind, m.t, m.detail])).toEqual(want);
  });

  it.each([
    ["in one raid 40 s apart: one death marker", true, 40, 1],
    ["outside a raid 15 s apart: two", false, 15, 2],
  ])("a Dink raid death and a combat-log death %s", (_name, inRaid, gap, count) => {
    const events: GameEvent[] = [
      { type: "instance", ts: at(10), encounter: "Chambers of Xeric", inInstance: true },
      { type: "player_death", source: "combatlogger", ts: at(200) },
      { type: "player_death", source: "dink", ts: at(200 + gap), killer: "Olm", ...(inRaid ? { raid: "Chambers of Xeric" } : {}) },
    ];
    const deaths = model(events).markers.filter((m) => m.kind === "death");
    expect(deaths).toHaveLength(count);
    expect(deaths[0]).toMatchObject({ t: 200, label: "You died" });
    expect(deaths.at(-1)!.detail).toBe("Killed by Olm");
  });

  it("two highlights of one category within 20 s are one marker showing the second's title", () => {
    const events = [{ type: "highlight", ts: at(50), category: "Pet" }, { type: "highlight", ts: at(60), category: "Pet", title: "Tanzanite mutagen" }];
    expect(brief(events)).toEqual([{ kind: "highlight", t: 50, label: "Tanzanite mutagen", detail: "Pet" }]);
  });

  const chest = (value: number): GameEvent => ({ type: "chest", ts: at(400), name: "Chambers of Xeric", value });
  it.each([
    ["a lone chest worth nothing says chest", chest(0), "chest"],
    ["a lone chest worth 1.5M says its value", chest(1_500_000), "1.5M gp"],
    ["lone event loot worth nothing says nothing", { type: "loot", lootType: "EVENT", ts: at(400), name: "Barrows", icon: "barrows", value: 0 }, ""],
  ])("%s", (_name, event, detail) => {
    const m = model([event]).markers;
    expect(m).toHaveLength(1);
    expect(m[0]).toMatchObject({ kind: "boss", chest: true, detail });
  });

  it("NPC loot joins the boss marker of its kill and adds its value", () => {
    const events = [rvKill(100), dinkKc(105), { type: "loot", lootType: "NPC", ts: at(106), name: "Zulrah", value: 250_000, kc: 9 }];
    expect(model(events).markers.map((m) => m.detail)).toEqual([`KC ${(1234).toLocaleString()} · 1:00.0 · 250K gp`]);
  });

  it("events outside the footage give no marker; a fight begun before it starts at 0", () => {
    const m = model([rvKill(30, { fightStartTs: at(-50) }), rvKill(5000, { killId: 8 })]).markers;
    expect(m.map((x) => [x.kind, x.t, x.tStart])).toEqual([["kill", 30, 0]]);
  });
});

describe("markers in a gap of the footage", () => {
  // Two runs: [0 s, 60 s] and, after a 4-minute gap (a stall, a pause, a restart), [300 s, 360 s].
  const gapped = (events: GameEvent[]) =>
    new TimelineModel(answer([[at(0), 60], [at(300), 60, "r2"]], { events }), (slug) => `/icons/boss/${slug}.png`);

  it("a kill in the gap is listed without footage, never placed, with no fight start on the replay", () => {
    const m = gapped([rvKill(30, { killId: 1 }), rvKill(200, { killId: 2 }), rvKill(330, { killId: 3 })]);
    expect(m.markers.map((x) => x.killId)).toEqual([1, 3]);
    expect(m.unfilmed.map((x) => [x.killId, x.noFootage, x.tStart, x.startTs])).toEqual([[2, true, null, at(140)]]);
    expect(m.listed().map((x) => x.killId)).toEqual([1, 2, 3]);
    expect(m.fightAt(60)?.killId).toBe(3);
    expect(m.markers.every((x) => x.noFootage === undefined)).toBe(true);
  });

  it.each([
    ["0.25 s past the end of the footage before it", at(60.25), false],
    ["0.3 s past it", at(60.3), true],
    ["in the middle of the gap", at(200), true],
    ["0.3 s before the footage goes on", at(299.7), true],
    ["0.25 s before it", at(299.75), false],
    ["before all the footage", at(-5), false],
    ["after all of it", at(400), false],
  ])("a stamp %s is in the gap: %s", (_name, ts, want) => expect(gapped([]).inGap(ts)).toBe(want));

  it("a gap shorter than the stamps' slack on both sides holds no stamp", () => {
    const m = new TimelineModel(answer([[at(0), 2], [at(2.4), 2]]));
    expect([m.inGap(at(2.1)), m.inGap(at(2.2)), m.inGap(at(2.3))]).toEqual([false, false, false]);
  });

  it("a row without footage says so, shows no time into the replay and offers neither compare nor save", () => {
    const [m] = gapped([dinkKc(200, { deathTs: at(200), icon: "zulrah" })]).unfilmed;
    const row = markerRow(m!, null, "video");
    expect(row.querySelector(".kl-nofootage")!.textContent).toBe("No footage");
    expect(row.querySelector("time")!.textContent).toBe("–");
    expect(markerRow(m!, null, "clock").querySelector("time")!.textContent).not.toBe("–");
    expect(row.querySelectorAll("button")).toHaveLength(0);
    expect(row.title).toBe("This kill has no footage: the recording has a gap there, so only its numbers are kept");
    expect(row.classList.contains("kl-unfilmed")).toBe(true);
  });
});

describe("buildEncounters", () => {
  it("entering \"A\" then \"B\" without leaving ends A where B starts; an open stay runs to the footage's end", () => {
    const enc = model([
      { type: "instance", ts: at(10), encounter: "A", inInstance: true, kind: "raid" },
      { type: "instance", ts: at(50), encounter: "B", inInstance: true },
    ], 100).encounters;
    expect(enc.map((e) => [e.name, e.kind, e.t, e.tEnd])).toEqual([["A", "raid", 10, 50], ["B", "", 50, 100]]);
  });

  it("an entry with no exit lasts at most 3 hours", () => {
    const enc = model([{ type: "instance", ts: at(10), encounter: "A", inInstance: true }], 4 * 3600).encounters;
    expect(enc[0]!.tEnd).toBe(10 + 3 * 3600);
  });
});

describe("marker texts", () => {
  it.each([["The Nightmare", "nightmare"], ["  Vet'ion ", "vetion"], ["TzTok-Jad", "tztokjad"]])(
    "normalizeName(%s) is %s", (name, want) => expect(normalizeName(name)).toBe(want));

  it("a hostile boss name and killer stay text in the row and the glyph", () => {
    const evil = "<img src=x onerror=alert(1)>";
    const m = model([dinkKc(100, { boss: evil, icon: 'x" onerror="y' }), { type: "player_death", source: "dink", ts: at(200), killer: evil }]).markers;
    const made = m.flatMap((x) => [markerRow(x, 0, "video"), markerGlyph(x)]);
    expect(made.flatMap((e) => [...e.querySelectorAll("img")]).map((i) => i.getAttribute("src"))).toEqual([m[0]!.icon, m[0]!.icon]);
    expect(made.some((e) => e.querySelector("[onerror]"))).toBe(false);
    expect(made[0]!.querySelector("b")!.textContent).toBe(evil);
  });

  it("a boss row has the compare and save buttons, a bookmark row says moment", () => {
    const m = model([dinkKc(100, { deathTs: at(100) }), { type: "bookmark", ts: at(300) }]).markers;
    expect(markerRow(m[0]!, 3, "video").querySelector(".kl-compare")!.title).toBe("Compare side by side with a saved Zulrah kill");
    expect(markerRow(m[0]!, 3, "video").dataset.i).toBe("3");
    expect(markerRow(m[1]!, null, "video").querySelector(".kl-save")!.title).toBe("Save this moment as a clip");
    expect(markerRow(m[1]!, null, "video", false).querySelector(".kl-save")).toBeNull();
  });
});

describe("markers read ahead of their model", () => {
  it("a model made after readModelAhead has the markers of one made without, however many are made", () => {
    const events = [rvKill(100), dinkKc(105), { type: "player_death", source: "dink", ts: at(300), killer: "Zulrah" }];
    const fresh = model(events).markers;
    const ahead = footage(900, { events: events.map((e) => ({ ...e })) });
    readModelAhead(ahead);
    const icon = (slug: string) => `/icons/boss/${slug}.png`;
    expect(new TimelineModel(ahead, icon).markers).toEqual(fresh);
    expect(new TimelineModel(ahead, icon).markers).toEqual(fresh);
  });
});
