// The strict reader of a friend's replay data: only format 1, every value checked for its kind and range,
// bad entries dropped one by one (and counted), and the whole document refused with one sentence when its
// shape is wrong or a list is longer than its limit. What it gives back is a clean document in the shapes
// the panels also get from the local API.

import { checkDrawing, type Drawing } from "../model/drawings";
import { keptText } from "../api/outside_text";
import ranges from "virtual:replay-data-ranges";

export interface ReplayClip {
  duration: number;
  kind: string;
  title: string;
  detail: string;
  icon?: string;
  bossKey?: string;
  kc?: number;
  fightSecs?: number;
  focus?: number;
  stats?: Record<string, number>;
}

type Obj = Record<string, unknown>;

export interface ReplayData {
  v: 1;
  app: string;
  clip: ReplayClip;
  events: Obj[];
  ticks: number[][];
  states: Record<string, unknown[][]>;
  pvm: {
    attacks: Obj | null;
    moments: Obj | null;
    splits: Obj | null;
    fights: Array<{ boss: string | null; reply: Obj }>;
    deaths: Array<{ ts: number; recap: Obj }>;
  };
  tickEdges?: { spans: Array<[number, number]>; edges: number[] };
  drawings?: Drawing[];
}

export type ReadAnswer = { ok: true; data: ReplayData; dropped: number } | { ok: false; error: string };

const MAX_TEXT = 4_194_304;
const BEFORE_CLIP_MS = 10_800_000;
const AFTER_CLIP_MS = 600_000;
const HISTORY_BEFORE_MS = 632_448_000_000;
const MAX_CLIP_SECS = 14_400;
const VIDEO_SLACK_SECS = 2;
const BILLION = 1_000_000_000;

/** A refusal of the whole document; caught only by the reader's entry points. */
class Refusal extends Error {
  constructor(readonly sentence: string) {
    super(sentence);
  }
}

// ---- Value kinds: each gives the kept value or undefined

type Filter<T = unknown> = (v: unknown) => T | undefined;

const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const int = (lo: number, hi: number): Filter<number> => (v) =>
  typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi ? v : undefined;
const num = (lo: number, hi: number): Filter<number> => (v) =>
  typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi ? v : undefined;
const bool: Filter<boolean> = (v) => (typeof v === "boolean" ? v : undefined);
const matching = (rule: RegExp): Filter<string> => (v) => (typeof v === "string" && rule.test(v) ? v : undefined);
const oneOf = (...words: string[]): Filter<string> => (v) => (typeof v === "string" && words.includes(v) ? v : undefined);
const text = (cap: number, allowEmpty = false): Filter<string> => (v) => keptText(v, cap, allowEmpty);
const orNull = <T>(f: Filter<T>): Filter<T | null> => (v) => (v === null ? null : f(v));
/** A value that falls back to null when it breaks its rule, without dropping its row. */
const elseNull = <T>(f: Filter<T>): Filter<T | null> => (v) => f(v) ?? null;

const tick = int(0, 2_147_483_647);
const id = int(0, 999_999);
const count = int(0, BILLION);
const level = int(0, 10_000);

/** A key's row of the table every reader of the document shares; a key it lacks is a mistake in this code. */
function tabledRange(key: string): { least: number; most: number } {
  const row = ranges[key];
  if (!row) throw new Error(`replay-data-ranges.tsv has no row for ${key}`);
  return row;
}
/** A whole number in the range the table gives `key`. */
const tabled = (key: string): Filter<number> => int(tabledRange(key).least, tabledRange(key).most);
/** The cap the table gives the list `key`. */
const capOf = (key: string): number => tabledRange(key).most;
const RULES = ["perKind", "bigHitPercent", "closeCallPercent", "minGapTicks"] as const;
const gp = int(0, Number.MAX_SAFE_INTEGER);
const anim = int(-1, 999_999);
const secs = num(0, 604_800);
const name = text(100);
const title = text(200);
const npc = matching(/^\d{1,6}-\d{1,6}$/);
const slug = matching(/^[a-z0-9-]{1,40}$/);
const key = matching(/^[a-z0-9]{1,60}$/);
const killId = matching(/^k[1-9]\d{0,5}$/);
const raidId = matching(/^r\d{1,4}$/);
const hitsplat = matching(/^[A-Z0-9_]{1,40}$/);
const lootType = matching(/^[A-Z_]{1,20}$/);
const appVersion = matching(/^\d{1,4}\.\d{1,4}\.\d{1,6}([-+][A-Za-z0-9.+-]{1,20})?$/);
const style = oneOf("melee", "ranged", "magic");
const overhead = oneOf(
  "Protect from Magic", "Protect from Missiles", "Protect from Melee", "Retribution", "Redemption", "Smite", "Wrath",
);
const verdict = oneOf("right", "wrong", "none");
const STAT_KEYS = ["damage", "hits", "misses", "maxHit", "attacks", "damageTaken", "secs", "dps"] as const;

const stats: Filter<Record<string, number>> = (v) => {
  if (!isObj(v)) return undefined;
  const out: Record<string, number> = {};
  for (const k of STAT_KEYS) {
    const n = num(0, BILLION)(v[k]);
    if (n === undefined) return undefined;
    out[k] = n;
  }
  return out;
};

/** Picks fields through their filters: required ones must pass, optional ones are left out (or null). */
function pick(v: unknown, required: Record<string, Filter>, optional: Record<string, Filter> = {}, absent: "omit" | "null" = "null"): Obj | undefined {
  if (!isObj(v)) return undefined;
  const out: Obj = {};
  for (const [k, f] of Object.entries(required)) {
    const kept = f(v[k]);
    if (kept === undefined) return undefined;
    out[k] = kept;
  }
  for (const [k, f] of Object.entries(optional)) {
    const kept = f(v[k]);
    if (kept !== undefined) out[k] = kept;
    else if (absent === "null") out[k] = null;
  }
  return out;
}

// ---- One document's reading: its clip's time window and the count of dropped entries

class Reading {
  dropped = 0;
  readonly time: Filter<number>;
  readonly historyTime: Filter<number>;

  constructor(readonly clipMs: number) {
    this.time = this.window(-BEFORE_CLIP_MS);
    this.historyTime = this.window(-HISTORY_BEFORE_MS);
  }

  private window(from: number): Filter<number> {
    const end = this.clipMs + AFTER_CLIP_MS;
    return (v) => (typeof v === "number" && Number.isFinite(v) && v >= from && v <= end ? Math.round(v) : undefined);
  }

  /** A list within its limit, each entry read and the bad ones dropped; not a list gives undefined. */
  list<T>(v: unknown, limit: number, what: string, read: (entry: unknown) => T | undefined): T[] | undefined {
    if (!Array.isArray(v)) return undefined;
    if (v.length > limit) throw new Refusal(tooMany(what, v.length, limit));
    const out: T[] = [];
    for (const entry of v) {
      const kept = read(entry);
      if (kept === undefined) this.dropped += 1;
      else out.push(kept);
    }
    return out;
  }

  /** A list that must be one: absent is empty, any other value refuses the document. */
  requiredList<T>(v: unknown, limit: number, what: string, read: (entry: unknown) => T | undefined): T[] {
    if (v === undefined || v === null) return [];
    const out = this.list(v, limit, what, read);
    if (!out) throw new Refusal(`The ${what} aren't a list`);
    return out;
  }

  /** A list filter for use inside an entry: not a list makes the entry invalid. */
  listOf<T>(limit: number, what: string, read: (entry: unknown) => T | undefined): Filter<T[]> {
    return (v) => this.list(v, limit, what, read);
  }

  /** An optional panel: absent gives null, present but invalid null and one dropped entry. */
  section<T>(v: unknown, read: (v: unknown) => T | undefined): T | null {
    if (v === undefined || v === null) return null;
    const kept = read(v);
    if (kept === undefined) {
      this.dropped += 1;
      return null;
    }
    return kept;
  }
}

function tooMany(what: string, n: number, limit: number): string {
  return `Too many ${what} (${n}; at most ${limit})`;
}

const byTs = (a: { ts?: unknown }, b: { ts?: unknown }) => (a.ts as number) - (b.ts as number);
const byFirst = (a: unknown[], b: unknown[]) => (a[0] as number) - (b[0] as number);

// ---- Header

function readClip(v: unknown): ReplayClip {
  if (!isObj(v)) throw new Refusal("The data says nothing about its clip");
  const duration = num(0, MAX_CLIP_SECS)(v.duration);
  if (duration === undefined || duration <= 0) throw new Refusal("The clip's length is missing or out of range");
  const clip: ReplayClip = {
    duration,
    kind: oneOf("boss", "death", "manual", "bookmark")(v.kind) ?? "manual",
    title: title(v.title) ?? "Clip",
    detail: text(300, true)(v.detail) ?? "",
  };
  const reading = new Reading(Math.round(duration * 1000));
  const optional = { icon: slug, bossKey: key, kc: count, fightSecs: secs, focus: reading.time, stats };
  Object.assign(clip, pick(v, {}, optional, "omit"));
  return clip;
}

function readVersion(doc: Obj): void {
  if (typeof doc.v !== "number") throw new Refusal("This isn't Tickreel data");
  if (doc.v === 1) return;
  if (Number.isInteger(doc.v) && doc.v > 1) throw new Refusal(`This replay data is format ${doc.v}, from a newer version of Tickreel`);
  throw new Refusal("This isn't Tickreel data");
}

// ---- Events

const EVENT_FIELDS = (r: Reading): Record<string, Record<string, Filter>> => ({
  npc_kill: { npcId: id, name, level, tick, fightStartTs: r.time, fightStartTick: tick, stats, killId },
  boss_kc: {
    boss: name, kc: count, duration: secs, pb: bool, icon: slug, npcName: name, killId, deathTs: r.time,
    fightStartTs: r.time, fightStartTick: tick,
  },
  player_death: { tick, killer: name, raid: name },
  highlight: { category: name, title },
  bookmark: {},
  loot: { name, level, kc: count, value: gp, lootType, icon: slug },
  chest: { name, kc: count, value: gp, icon: slug },
  instance: { inInstance: bool, encounter: name, kind: oneOf("boss", "raid", "minigame"), regionId: anim, resumed: bool },
  region: { tick, regionId: anim, encounter: name },
  npc_attack: { tick, npc, npcId: id, name, anim, style },
  npc_target: { tick, npc, npcId: id, name, on: bool },
  npc_death: { tick, npc, npcId: id, name },
  room_start: { tick, npc, npcId: id, name },
});

const SOURCES = oneOf("dink", "combatlogger", "screenshot", "lootlogger", "app");

function eventReader(r: Reading): (v: unknown) => Obj | undefined {
  const fields = EVENT_FIELDS(r);
  return (v) => {
    if (!isObj(v) || typeof v.type !== "string" || !Object.hasOwn(fields, v.type)) return undefined;
    const ts = r.time(v.ts);
    if (ts === undefined) return undefined;
    const event: Obj = { type: v.type, ts };
    if (v.source !== undefined) {
      const source = SOURCES(v.source);
      if (source === undefined) return undefined;
      event.source = source;
    }
    return Object.assign(event, pick(v, {}, fields[v.type], "omit"));
  };
}

// ---- Tick rows and state tracks

function row(v: unknown, length: number, r: Reading, rest: Filter[]): unknown[] | undefined {
  if (!Array.isArray(v) || v.length !== length) return undefined;
  const ts = r.time(v[0]);
  if (ts === undefined) return undefined;
  const out: unknown[] = [ts];
  for (let i = 0; i < rest.length; i++) {
    const kept = rest[i]!(v[i + 1]);
    if (kept === undefined) return undefined;
    out.push(kept);
  }
  return out;
}

function readStates(r: Reading, v: unknown): Record<string, unknown[][]> {
  if (v !== undefined && v !== null && !isObj(v)) throw new Refusal("The states aren't an object");
  const states = v ?? {};
  const wornItem: Filter = (x) =>
    pick(x, { slot: oneOf("head", "cape", "amulet", "weapon", "body", "shield", "legs", "gloves", "boots", "ring", "ammo", "quiver"), id }, { name: orNull(name) });
  const slots = r.listOf(28, "inventory slots", int(0, 27));
  const heldItem: Filter = (x) => {
    const item = pick(x, { id, qty: int(0, 2_147_483_647) }, { name: orNull(name) });
    if (!item || !isObj(x) || x.slots === undefined) return item;
    const kept = slots(x.slots);
    return kept ? { ...item, slots: kept } : item;
  };
  const tracks: Record<string, [number, Filter[]]> = {
    prayers: [3, [r.listOf(40, "active prayers", text(40)), elseNull(overhead)]],
    equipment: [2, [r.listOf(12, "worn items", wornItem)]],
    spec: [2, [num(0, 100)]],
    inventory: [2, [r.listOf(28, "inventory items", heldItem)]],
    attacks: [4, [tick, anim, elseNull(text(64))]],
    damageTaken: [4, [tick, count, hitsplat]],
  };
  const out: Record<string, unknown[][]> = {};
  for (const [track, [length, rest]] of Object.entries(tracks)) {
    const what = `states.${track} entries`;
    out[track] = r.requiredList(states[track], 10_000, what, (x) => row(x, length, r, rest)).sort(byFirst);
  }
  return out;
}

// ---- Panels' answers

function readAttacks(r: Reading, v: unknown): Obj | undefined {
  if (!isObj(v)) return undefined;
  const attack = (x: unknown): Obj | undefined => {
    const a = pick(x, { ts: r.time, tick, name }, {
      style, prayer: overhead, verdict, basis: oneOf("hit", "window"), hitTick: tick, hitTs: r.time, damage: count,
    });
    return a && { ...a, live: false };
  };
  const band = (x: unknown) => {
    const b = pick(x, { from: r.time, to: r.time, style });
    return b && (b.to as number) >= (b.from as number) ? b : undefined;
  };
  const attacks = r.list(v.attacks, 20_000, "boss attacks", attack);
  const prayers = r.list(v.prayers, 20_000, "prayer bands", band);
  if (!attacks || !prayers) return undefined;
  return { from: null, attacks: attacks.sort(byTs), prayers: prayers.sort((a, b) => (a.from as number) - (b.from as number)), settled: null, live: null };
}

function attacker(r: Reading): Filter {
  return (x) => pick(x, { basis: oneOf("attack", "targeting"), names: r.listOf(20, "names for one attacker", name) });
}

function readMoment(r: Reading, x: unknown): Obj | undefined {
  const base = pick(x, { kind: oneOf("hit", "close", "gap"), tick, ts: r.time, rank: tabled("pvm.moments.fights[].moments[].rank") });
  if (!base) return undefined;
  const forms: Record<string, [Record<string, Filter>, Record<string, Filter>]> = {
    hit: [
      { amount: count, hits: r.listOf(capOf("pvm.moments.fights[].moments[].hits"), "hits in one big hit", count) },
      { hp: level, maxHp: level, from: attacker(r), style, protection: verdict },
    ],
    close: [{ hp: level, maxHp: level, lowTick: tick, lowTs: r.time }, { endTick: tick, endTs: r.time }],
    gap: [
      {
        endTick: tick, endTs: r.time, ticks: count, lost: count, speed: tabled("pvm.moments.fights[].moments[].speed"), spells: bool,
        last: bool,
      },
      { weapon: name },
    ],
  };
  const [required, optional] = forms[base.kind as string]!;
  const rest = pick(x, required, optional);
  if (!rest) return undefined;
  return base.kind === "hit" ? { ...base, ...rest, live: false } : { ...base, ...rest };
}

function readMoments(r: Reading, v: unknown): Obj | undefined {
  if (!isObj(v)) return undefined;
  const rules = pick(v.rules, Object.fromEntries(RULES.map((key) => [key, tabled(`pvm.moments.rules.${key}`)])));
  const fight = (x: unknown) =>
    pick(x, {
      name, ts: r.time, tick, startTs: r.time, startTick: tick, gapsKnown: bool,
      moments: r.listOf(capOf("pvm.moments.fights[].moments"), "moments in one fight", (m) => readMoment(r, m)),
    }, { killId, maxHp: level, gapsMissing: oneOf("attacks", "speed") });
  const fights = r.list(v.fights, capOf("pvm.moments.fights"), "fights with moments", fight);
  if (!rules || !fights) return undefined;
  return { fights, rules, live: null };
}

function best(r: Reading): Filter {
  return (x) => {
    const b = pick(x, { secs, ts: r.historyTime, raidId });
    return b && { ...b, keptId: null };
  };
}

function readSplits(r: Reading, v: unknown): Obj | undefined {
  if (!isObj(v)) return undefined;
  const pair: Filter = (x) => (Array.isArray(x) && x.length === 2 ? row([x[0], x[1]], 2, r, [r.time]) : undefined);
  const room = (x: unknown) =>
    pick(x, {
      name, kind: oneOf("boss", "puzzle", "hub", "segment"), startTs: r.time, endTs: r.time,
      visits: r.listOf(100, "visits to one room", pair), fromTs: r.time, from: oneOf("start", "entered", "raid", "kill"),
      complete: bool,
    }, { toTs: r.time, secs, after: name, to: oneOf("kill", "left", "end"), boss: name, best: best(r), diff: num(-604_800, 604_800) });
  const raid = (x: unknown) =>
    pick(x, {
      id: raidId, raid: name, title, key, modeKnown: bool, startTs: r.time, endTs: r.time, left: bool, cut: bool,
      partial: bool, method: oneOf("regions", "kills"), completed: bool, rooms: r.listOf(40, "rooms in one raid", room),
    }, {
      kc: count, kcTs: r.time, totalSecs: secs, totalFrom: oneOf("game", "entered"), totalBest: best(r),
      totalDiff: num(-604_800, 604_800),
    });
  const raids = r.list(v.raids, 20, "raids", raid);
  const watch = r.list(v.watch, 200, "watched NPCs", key);
  if (!raids || !watch) return undefined;
  return { raids, watch };
}

const supplyItem: Filter = (x) => pick(x, { name, qty: count, kind: oneOf("food", "potion") });

function readReport(r: Reading, x: unknown): Obj | undefined {
  const weapon: Filter = (w) => {
    const kept = pick(w, { rapid: bool, attacks: count }, { id, name, listed: int(1, 100), speed: int(1, 100) });
    return kept && { ...kept, spells: isObj(w) && w.spells === true };
  };
  const uptime: Filter = (u) =>
    pick(u, { attacks: count, ticks: count, basis: oneOf("weapon", "count"), weapons: r.listOf(20, "weapons in one fight", weapon) },
      { possible: num(0, BILLION), percent: num(0, 1000), ticksLost: count });
  const damage: Filter = (d) => pick(d, { dealt: count, taken: count, hits: count, misses: count, maxHit: count, dps: num(0, BILLION) }) ?? null;
  const supplies: Filter = (s) =>
    pick(s, { food: count, doses: count, items: r.listOf(100, "food and potions in one fight", supplyItem) });
  const report = pick(x, { name, ts: r.time, tick, startTick: tick, ticks: count, uptime }, {
    killId, startTs: r.time, kc: count, gameSecs: secs, prayerSwitches: count, supplies,
  });
  if (!report) return undefined;
  report.damage = isObj(x) ? damage(x.damage) : null;
  report.keptId = null;
  return report;
}

function readCompare(r: Reading): Filter {
  const summary: Filter = (s) => {
    if (!isObj(s)) return undefined;
    const out: Obj = {};
    for (const k of ["fightSecs", "uptime", "dealt", "taken", "prayerSwitches", "food", "doses"]) {
      const n = orNull(num(0, BILLION))(s[k]);
      if (n === undefined) return undefined;
      out[k] = n;
    }
    return out;
  };
  return (c) => {
    const kept = pick(c, { earlier: count, pb: summary, average: summary, pbTs: r.historyTime }, { pbKc: count });
    return kept && { ...kept, pbKeptId: null };
  };
}

function readFight(r: Reading, x: unknown): { boss: string | null; reply: Obj } | undefined {
  if (!isObj(x) || !isObj(x.reply)) return undefined;
  const boss = orNull(name)(x.boss);
  const report = readReport(r, x.reply.report);
  if (boss === undefined || !report) return undefined;
  const compare = readCompare(r)(x.reply.compare) ?? null;
  return { boss, reply: { report, compare, boss: name(x.reply.boss) ?? null } };
}

function readDeath(r: Reading, x: unknown): { ts: number; recap: Obj } | undefined {
  if (!isObj(x) || !isObj(x.recap)) return undefined;
  const ts = r.time(x.ts);
  const death = pick(x.recap.death, { tick, ts: r.time, basis: oneOf("combatlogger", "nearest") });
  const hit: Filter = (h) => pick(h, { amount: count, hitsplat }, { overTime: oneOf("Venom", "Poison", "Bleed", "Burn", "Doom") }, "omit");
  const attack: Filter = (a) => pick(a, { name, style });
  const recapRow: Filter = (row) => {
    const kept = pick(row, {
      tick, ts: r.time, before: int(0, 1000), hits: r.listOf(20, "hits on one tick", hit),
      attacks: r.listOf(20, "NPC attacks on one tick", attack),
      consumed: r.listOf(20, "food and potions on one tick", supplyItem),
    }, { from: attacker(r), style, protection: verdict, hp: level, maxHp: level, overhead: overhead });
    if (!kept || !isObj(row)) return kept;
    kept.prayers = Array.isArray(row.prayers) ? (r.list(row.prayers, 40, "active prayers", text(40)) ?? null) : null;
    return kept;
  };
  const rows = r.list(x.recap.rows, 30, "ticks in one death recap", recapRow);
  if (ts === undefined || !death || !rows) return undefined;
  return { ts, recap: { death, rows } };
}

function readPvm(r: Reading, v: unknown): ReplayData["pvm"] {
  if (v !== undefined && v !== null && !isObj(v)) throw new Refusal("The panels' answers aren't an object");
  const pvm = v ?? {};
  return {
    attacks: r.section(pvm.attacks, (x) => readAttacks(r, x)),
    moments: r.section(pvm.moments, (x) => readMoments(r, x)),
    splits: r.section(pvm.splits, (x) => readSplits(r, x)),
    fights: r.requiredList(pvm.fights, 1000, "fight reports", (x) => readFight(r, x)),
    deaths: r.requiredList(pvm.deaths, 100, "death recaps", (x) => readDeath(r, x)).sort(byTs),
  };
}

// ---- Tick edges and drawings

function readTickEdges(r: Reading, v: unknown): ReplayData["tickEdges"] | null {
  const inClip = num(0, r.clipMs);
  const span = (s: unknown): [number, number] | undefined => {
    if (!Array.isArray(s) || s.length !== 2) return undefined;
    const a = inClip(s[0]);
    const b = inClip(s[1]);
    return a !== undefined && b !== undefined && a < b ? [Math.round(a), Math.round(b)] : undefined;
  };
  const edge = (e: unknown) => (inClip(e) === undefined ? undefined : Math.round(e as number));
  const read = (x: unknown): ReplayData["tickEdges"] | undefined => {
    if (!isObj(x)) return undefined;
    const spans = r.list(x.spans, 1000, "tick counter stretches", span);
    const edges = r.list(x.edges, 10_000, "tick edges", edge);
    if (!spans || !edges) return undefined;
    const merged = mergeSpans(spans);
    const kept: number[] = [];
    for (const e of edges.sort((a, b) => a - b)) {
      if (merged.some(([a, b]) => a <= e && e <= b) && kept.at(-1) !== e) kept.push(e);
      else r.dropped += 1;
    }
    return { spans: merged, edges: kept };
  };
  const kept = r.section(v, read);
  return kept && kept.spans.length ? kept : null;
}

function mergeSpans(spans: Array<[number, number]>): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (const [a, b] of [...spans].sort((x, y) => x[0] - y[0])) {
    const last = out.at(-1);
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

function readDrawings(r: Reading, v: unknown): Drawing[] | null {
  if (v === undefined || v === null) return null;
  if (!Array.isArray(v)) {
    r.dropped += 1;
    return null;
  }
  for (const d of v) {
    if (isObj(d) && Array.isArray(d.points) && d.points.length > 128) {
      throw new Refusal(`Too many points in one drawing (${d.points.length}; at most 128)`);
    }
  }
  const seen = new Set<string>();
  const kept = r.list(v, 300, "drawings", (d) => {
    const drawing = checkDrawing(d, 0, r.clipMs);
    if (!drawing || seen.has(drawing.id)) return undefined;
    seen.add(drawing.id);
    return drawing;
  })!;
  return kept.length ? kept.sort(byTs) : null;
}

// ---- The reader

function readDocument(value: unknown, videoSecs?: number): ReadAnswer {
  if (!isObj(value)) throw new Refusal("This isn't Tickreel data");
  readVersion(value);
  const app = appVersion(value.app);
  if (app === undefined) throw new Refusal("The data doesn't say which version of the app made it");
  const clip = readClip(value.clip);
  if (typeof videoSecs === "number" && Number.isFinite(videoSecs) && Math.abs(clip.duration - videoSecs) > VIDEO_SLACK_SECS) {
    throw new Refusal(`The data is for a clip of ${clip.duration} s, but the video is ${videoSecs} s long`);
  }
  const r = new Reading(Math.round(clip.duration * 1000));
  const events = r.requiredList(value.events, 20_000, "events", eventReader(r)).sort(byTs);
  const tickRow = (x: unknown) => row(x, 6, r, [tick, level, level, level, level]);
  const ticks = r.requiredList(value.ticks, 10_000, "game ticks", tickRow).sort(byFirst) as number[][];
  const states = readStates(r, value.states);
  const pvm = readPvm(r, value.pvm);
  const data: ReplayData = { v: 1, app, clip, events, ticks, states, pvm };
  const tickEdges = readTickEdges(r, value.tickEdges);
  if (tickEdges) data.tickEdges = tickEdges;
  const drawings = readDrawings(r, value.drawings);
  if (drawings) data.drawings = drawings;
  return { ok: true, data, dropped: r.dropped };
}

function refused(e: unknown): ReadAnswer {
  if (e instanceof Refusal) return { ok: false, error: e.sentence };
  throw e;
}

export class ReplayDataReader {
  /** Reads the document's text; `videoSecs`, when given, is the length of the video it goes with. */
  readText(text: string, videoSecs?: number): ReadAnswer {
    if (text.length > MAX_TEXT) return { ok: false, error: "The replay data is too big" };
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return { ok: false, error: "The replay data isn't JSON" };
    }
    return this.readValue(value, videoSecs);
  }

  readValue(value: unknown, videoSecs?: number): ReadAnswer {
    try {
      return readDocument(value, videoSecs);
    } catch (e) {
      return refused(e);
    }
  }
}
