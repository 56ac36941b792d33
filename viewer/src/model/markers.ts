// Fight markers and encounters: one marker per happening in the game, however many plugins reported
// it (a boss kill from the combat log, Dink's kill count, a screenshot and a loot entry), with the
// most exact timing; instance stays as encounters.

import { formatCount, formatDuration, formatGp, type FightStats } from "../base/format";
import { firstAfter, firstAtOrAfter } from "../base/sorted";
import type { GameEvent } from "../api/answers";

export type MarkerKind = "boss" | "kill" | "death" | "highlight" | "bookmark";

export interface Marker {
  kind: MarkerKind;
  t: number;
  tStart: number | null;
  ts: number;
  /** The fight's start, ms; null when unknown. */
  startTs: number | null;
  label: string;
  detail: string;
  icon: string | null;
  chest: boolean;
  fightSecs: number | null;
  startTick: number | null;
  stats: FightStats | null;
  killId: string | number | null;
  /**
   * Set when the marker's moment fell in a gap of the footage (a stall, a pause, a restart): it is listed with
   * its numbers but has no place to play, and its `t` (where the footage goes on) only orders it.
   */
  noFootage?: true;
}

export interface Encounter {
  name: string;
  kind: string;
  t: number;
  tEnd: number;
  ts: number;
}

/** The replay-time side of the model that markers need. */
export interface TimeMap {
  tsToT(ts: number, clamp?: boolean): number | null;
}

export type BossIcon = (slug: string) => string | null;

interface Candidate {
  order: number;
  kind: MarkerKind;
  ts: number;
  seen: number;
  startTs: number | null;
  name: string;
  key: string;
  npcKey: string;
  slug: string | null;
  exact: boolean;
  claimed: boolean;
  kc: number | null;
  level: number | null;
  fightSecs: number | null;
  pb: boolean;
  startTick: number | null;
  gp: number;
  looted: boolean;
  reward: boolean;
  chest: boolean;
  eventLoot: boolean;
  killer: string | null;
  note: string;
  stats: FightStats | null;
  killId: string | number | null;
  /** The marker's detail line, written once the candidate is final. */
  detail: string;
}

const KILL_BEFORE_MS = 18_000;
const KILL_AFTER_MS = 2_000;
const NAMELESS_BEFORE_MS = 6_000;
const KC_MERGE_MS = 20_000;
const DEATH_MS = 10_000;
const RAID_FALLBACK_MS = 3_600_000;
const HIGHLIGHT_MS = 20_000;
const NPC_LOOT_MS = 15_000;
const LOOT_KILL_BEFORE_MS = 10_000;
const CHEST_BEFORE_MS = 300_000;
const CHEST_AFTER_MS = 15_000;
const ENCOUNTER_MAX_MS = 10_800_000;

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const idOf = (v: unknown): string | number | null => text(v) ?? num(v);
const isExact = (e: GameEvent) => e.source === undefined || e.source === "dink" || e.source === "combatlogger";

export function normalizeName(name: string): string {
  return name.trim().toLowerCase().replace(/^the /, "").replace(/[^a-z0-9]/g, "");
}

const STAT_KEYS = ["damage", "hits", "misses", "maxHit", "attacks", "damageTaken", "secs", "dps"] as const;

function readStats(v: unknown): FightStats | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return STAT_KEYS.every((k) => num(o[k]) !== null) ? (o as unknown as FightStats) : null;
}

/**
 * Candidates kept sorted by the time of their report, so that a window is found by binary search
 * rather than by a scan of every candidate; `skew` widens the search by the largest gap between a
 * candidate's own time and its report's.
 */
class WindowIndex {
  private readonly items: Candidate[] = [];
  private skew = 0;

  add(c: Candidate): void {
    const at = firstAfter(this.items, c.seen, (x) => x.seen);
    this.items.splice(at, 0, c);
    this.skew = Math.max(this.skew, Math.abs(c.ts - c.seen));
  }

  /** The candidates whose time or report time lies in [lo, hi], in the order they were made. */
  within(lo: number, hi: number): Candidate[] {
    const out: Candidate[] = [];
    for (let i = firstAtOrAfter(this.items, lo - this.skew, (x) => x.seen); i < this.items.length; i++) {
      const c = this.items[i]!;
      if (c.seen > hi + this.skew) break;
      if ((c.ts >= lo && c.ts <= hi) || (c.seen >= lo && c.seen <= hi)) out.push(c);
    }
    return out.sort((a, b) => a.order - b.order);
  }

  all(): Candidate[] {
    return [...this.items].sort((a, b) => a.order - b.order);
  }
}

function nearest(list: Candidate[], ts: number): Candidate | null {
  let best: Candidate | null = null;
  let bestGap = Infinity;
  for (const c of list) {
    const gap = Math.min(Math.abs(c.ts - ts), Math.abs(c.seen - ts));
    if (gap < bestGap) {
      best = c;
      bestGap = gap;
    }
  }
  return best;
}

const sameBoss = (m: Candidate, key: string, slug: string | null) => (key !== "" && m.key === key) || (slug !== null && m.slug === slug);

function looseBossMatch(m: Candidate, key: string, slug: string | null): boolean {
  if (key !== "" && m.key !== "" && (m.key.includes(key) || key.includes(m.key))) return true;
  return (key !== "" && m.npcKey === key) || (slug !== null && m.slug === slug);
}

class MarkerBuilder {
  private order = 0;
  private readonly kills: Candidate[] = [];
  private readonly bosses = new WindowIndex();
  private readonly exactBosses = new WindowIndex();
  private readonly killMarkers = new WindowIndex();
  private readonly deaths = new WindowIndex();
  private readonly others: Candidate[] = [];
  private readonly highlights = new Map<string, WindowIndex>();
  private readonly stays: Array<{ start: number; end: number }>;
  /** Names come back thousands of times in a day's buffer; each is normalized once. */
  private readonly keys = new Map<string, string>();

  constructor(private readonly events: GameEvent[]) {
    this.stays = raidStays(events);
  }

  private make(kind: MarkerKind, ts: number, name: string, fields: Partial<Candidate> = {}): Candidate {
    // Assigned rather than spread into the literal: every candidate keeps one shape, which a day's
    // buffer's tens of thousands of them read much faster.
    const c: Candidate = {
      order: this.order++, kind, ts, seen: ts, startTs: null, name, key: this.keyOf(name), npcKey: "", slug: null,
      exact: false, claimed: false, kc: null, level: null, fightSecs: null, pb: false, startTick: null, gp: 0,
      looted: false, reward: false, chest: false, eventLoot: false, killer: null, note: "", stats: null, killId: null,
      detail: "",
    };
    return Object.assign(c, fields);
  }

  private keyOf(name: string): string {
    let key = this.keys.get(name);
    if (key === undefined) this.keys.set(name, (key = normalizeName(name)));
    return key;
  }

  build(): Candidate[] {
    const { npcKills, exactKcs, otherKcs, deaths, moments, loot } = byKind(this.events);
    const kcIds = new Set<string | number>();
    for (const e of exactKcs.concat(otherKcs)) {
      const id = idOf(e.killId);
      if (id !== null) kcIds.add(id);
    }
    for (const e of npcKills) {
      const killId = idOf(e.killId);
      if (isExact(e) && (killId === null || !kcIds.has(killId))) this.kills.push(this.killCandidate(e, killId));
    }
    for (const e of exactKcs) this.addBoss(this.bossFromKillCount(e, true), true);
    for (const e of otherKcs) this.mergeOtherKillCount(e);
    for (const k of this.kills) if (!k.claimed) this.killMarkers.add(k);
    this.placeDeaths(deaths);
    for (const e of moments) this.placeMoment(e);
    for (const e of loot) this.placeLoot(e);
    return [...this.bosses.all(), ...this.killMarkers.all(), ...this.deaths.all(), ...this.others];
  }

  private killCandidate(e: GameEvent, killId: string | number | null): Candidate {
    const ts = e.ts as number;
    const startTs = num(e.fightStartTs);
    return this.make("kill", ts, text(e.name) ?? "Monster", {
      exact: true, startTs, fightSecs: startTs === null ? null : (ts - startTs) / 1000, level: num(e.level),
      startTick: num(e.fightStartTick), stats: readStats(e.stats), killId,
    });
  }

  private addBoss(c: Candidate, exact: boolean): void {
    this.bosses.add(c);
    if (exact) this.exactBosses.add(c);
  }

  private bossFromKillCount(e: GameEvent, exact: boolean): Candidate {
    const ts = e.ts as number;
    const name = text(e.boss) ?? "Boss";
    const deathTs = num(e.deathTs);
    const claimed = deathTs === null ? this.claimKill(name, ts) : null;
    const duration = num(e.duration);
    const fightStartTs = num(e.fightStartTs);
    const starts = [claimed?.startTs ?? null, fightStartTs, duration === null ? null : ts - duration * 1000];
    const known = starts.filter((s): s is number => s !== null);
    const startTs = known.length ? Math.min(...known) : null;
    const at = claimed?.ts ?? deathTs ?? ts;
    // The claimed kill's first hit is the tick the fight report counts from, even when Dink's game timer
    // puts the fight's start earlier.
    const startTick = claimed?.startTick ?? (startTs !== null && startTs === fightStartTs ? num(e.fightStartTick) : null);
    return this.make("boss", at, name, {
      seen: ts, startTs, exact, kc: num(e.kc), pb: !!e.pb, slug: text(e.icon), startTick,
      fightSecs: duration ?? (startTs === null ? null : (at - startTs) / 1000),
      npcKey: claimed ? claimed.key : normalizeName(text(e.npcName) ?? ""),
      stats: claimed?.stats ?? null, killId: claimed ? claimed.killId : idOf(e.killId),
    });
  }

  private claimKill(boss: string, ts: number): Candidate | null {
    const key = normalizeName(boss);
    let fallback: Candidate | null = null;
    for (let i = firstAfter(this.kills, ts + KILL_AFTER_MS, (k) => k.ts) - 1; i >= 0; i--) {
      const k = this.kills[i]!;
      if (k.ts < ts - KILL_BEFORE_MS) break;
      if (k.claimed) continue;
      if (key !== "" && k.key !== "" && (k.key.includes(key) || key.includes(k.key))) return claim(k);
      if (!fallback && k.ts >= ts - NAMELESS_BEFORE_MS) fallback = k;
    }
    return fallback ? claim(fallback) : null;
  }

  private mergeOtherKillCount(e: GameEvent): void {
    const ts = e.ts as number;
    const key = normalizeName(text(e.boss) ?? "Boss");
    const slug = text(e.icon);
    const near = this.exactBosses.within(ts - KC_MERGE_MS, ts + KC_MERGE_MS).filter((m) => sameBoss(m, key, slug));
    const found = nearest(near, ts);
    if (!found) {
      this.addBoss(this.bossFromKillCount(e, false), false);
      return;
    }
    found.kc ??= num(e.kc);
    found.slug ??= slug;
  }

  private placeDeaths(deaths: GameEvent[]): void {
    const ranked = deaths.map((e) => ({ e, rank: deathRank(e) }));
    ranked.sort((a, b) => a.rank - b.rank || (a.e.ts as number) - (b.e.ts as number));
    for (const { e, rank } of ranked) {
      const ts = e.ts as number;
      const from = rank === 3 ? (stayAt(this.stays, ts) ?? ts - RAID_FALLBACK_MS) : ts - DEATH_MS;
      const found = nearest(this.deaths.within(from, ts + DEATH_MS), ts);
      if (found) found.killer ??= text(e.killer);
      else this.deaths.add(this.make("death", ts, "You died", { exact: isExact(e), killer: text(e.killer) }));
    }
  }

  private placeMoment(e: GameEvent): void {
    const ts = e.ts as number;
    if (e.type === "bookmark") {
      this.others.push(this.make("bookmark", ts, "Marked moment"));
      return;
    }
    if (e.type !== "highlight") return;
    const category = text(e.category) ?? "";
    const title = text(e.title) ?? (category || "Highlight");
    let index = this.highlights.get(category);
    if (!index) this.highlights.set(category, (index = new WindowIndex()));
    const same = index.within(ts - HIGHLIGHT_MS, ts + HIGHLIGHT_MS).find((m) => Math.abs(m.ts - ts) <= HIGHLIGHT_MS);
    if (same) {
      if (same.name === same.note && title !== same.name) same.name = title;
      return;
    }
    const m = this.make("highlight", ts, title, { note: category, exact: true });
    index.add(m);
    this.others.push(m);
  }

  private placeLoot(e: GameEvent): void {
    const chest = e.type === "chest";
    const lootType = e.type === "loot" ? e.lootType : null;
    if (!chest && lootType !== "NPC" && lootType !== "EVENT") return;
    const ts = e.ts as number;
    const name = text(e.name) ?? (chest ? "Chest" : "Loot");
    const key = normalizeName(name);
    const slug = text(e.icon);
    const value = num(e.value) ?? 0;
    const bossesNear = (before: number, after: number) =>
      this.bosses.within(ts - before, ts + after).filter((m) => looseBossMatch(m, key, slug));
    if (lootType === "NPC") this.placeNpcLoot(e, ts, name, key, slug, value, bossesNear(NPC_LOOT_MS, NPC_LOOT_MS));
    else this.placeReward(e, ts, name, slug, value, chest, bossesNear(CHEST_BEFORE_MS, CHEST_AFTER_MS));
  }

  private placeNpcLoot(e: GameEvent, ts: number, name: string, key: string, slug: string | null, value: number, bosses: Candidate[]): void {
    const boss = nearest(bosses, ts);
    if (boss) {
      boss.gp += value;
      boss.kc ??= num(e.kc);
      return;
    }
    const kills = this.killMarkers.within(ts - LOOT_KILL_BEFORE_MS, ts + KILL_AFTER_MS).filter((m) => m.exact && !m.looted && m.key === key);
    const kill = nearest(kills, ts);
    if (kill) {
      kill.gp += value;
      kill.looted = true;
      kill.level ??= num(e.level);
      return;
    }
    this.killMarkers.add(this.make("kill", ts, name, { level: num(e.level), gp: value, looted: true, slug }));
  }

  private placeReward(e: GameEvent, ts: number, name: string, slug: string | null, value: number, chest: boolean, bosses: Candidate[]): void {
    const boss = nearest(bosses.filter((m) => (chest ? !m.chest : !m.eventLoot)), ts);
    if (boss) {
      if (chest) boss.chest = true;
      else boss.eventLoot = true;
      boss.gp += value;
      boss.kc ??= num(e.kc);
      return;
    }
    if (!chest && slug === null) return;
    this.addBoss(this.make("boss", ts, name, { kc: num(e.kc), gp: value, slug, reward: true, chest, eventLoot: !chest }), false);
  }
}

interface EventsByKind {
  npcKills: GameEvent[];
  exactKcs: GameEvent[];
  otherKcs: GameEvent[];
  deaths: GameEvent[];
  moments: GameEvent[];
  loot: GameEvent[];
}

/**
 * The events each placing step reads, in time order, found in one pass: a day's buffer holds tens of
 * thousands of events, most of which no step reads.
 */
function byKind(events: GameEvent[]): EventsByKind {
  const out: EventsByKind = { npcKills: [], exactKcs: [], otherKcs: [], deaths: [], moments: [], loot: [] };
  for (const e of events) {
    switch (e.type) {
      case "npc_kill":
        out.npcKills.push(e);
        break;
      case "boss_kc":
        (isExact(e) ? out.exactKcs : out.otherKcs).push(e);
        break;
      case "player_death":
        out.deaths.push(e);
        break;
      case "bookmark":
      case "highlight":
        out.moments.push(e);
        break;
      case "loot":
      case "chest":
        out.loot.push(e);
        break;
    }
  }
  return out;
}

function claim(k: Candidate): Candidate {
  k.claimed = true;
  return k;
}

function deathRank(e: GameEvent): number {
  if (e.source === "dink" && text(e.raid) !== null) return 3;
  if (e.source === "screenshot") return 2;
  return e.source === "combatlogger" ? 1 : 0;
}

function raidStays(events: GameEvent[]): Array<{ start: number; end: number }> {
  const stays: Array<{ start: number; end: number }> = [];
  let open: { start: number; end: number; name: string } | null = null;
  for (const e of events) {
    if (e.type !== "instance") continue;
    const ts = e.ts as number;
    const name = text(e.encounter) ?? "Instance";
    const entering = e.inInstance === true;
    if (open && (!entering || name !== open.name)) {
      open.end = ts;
      stays.push(open);
      open = null;
    }
    if (entering && !open) open = { start: ts, end: Infinity, name };
  }
  if (open) stays.push(open);
  return stays;
}

function stayAt(stays: Array<{ start: number; end: number }>, ts: number): number | null {
  const i = firstAfter(stays, ts, (s) => s.start) - 1;
  const s = stays[i];
  return s && ts <= s.end ? s.start : null;
}

const placeableLists = new WeakMap<GameEvent[], { length: number; list: GameEvent[] }>();

/**
 * The events that can be placed, sorted by time (stably). Markers and encounters read the same answer's
 * events, so the sorted list is made once per list; the journal sends them in time order, which is
 * checked before sorting.
 */
function placeable(events: GameEvent[]): GameEvent[] {
  const known = placeableLists.get(events);
  if (known?.length === events.length) return known.list;
  const out: GameEvent[] = [];
  let sorted = true;
  let last = -Infinity;
  for (const e of events) {
    if (!e || typeof e !== "object") continue;
    const ts = num(e.ts);
    if (ts === null) continue;
    if (ts < last) sorted = false;
    last = ts;
    out.push(e);
  }
  if (!sorted) out.sort((a, b) => (a.ts as number) - (b.ts as number));
  placeableLists.set(events, { length: events.length, list: out });
  return out;
}

function detailOf(c: Candidate): string {
  const fight = c.fightSecs === null ? "" : formatDuration(c.fightSecs);
  const gp = c.gp > 0 ? `${formatGp(c.gp)} gp` : "";
  let parts: string[];
  switch (c.kind) {
    case "highlight":
      return c.note;
    case "death":
      return c.killer ? `Killed by ${c.killer}` : "";
    case "boss":
      parts = [c.kc === null ? "" : `KC ${formatCount(c.kc)}`, fight, c.pb ? "new PB" : "", gp || (c.chest ? "chest" : "")];
      break;
    case "kill":
      parts = [c.level !== null && c.level > 0 ? `Level ${c.level}` : "", fight, gp];
      break;
    default:
      return "";
  }
  return parts.filter((p) => p !== "").join(" · ");
}

const candidateLists = new WeakMap<GameEvent[], { length: number; list: Candidate[] }>();

/** The happenings an answer's events report, worked out once per list: they don't depend on the model. */
function candidates(events: GameEvent[]): Candidate[] {
  const known = candidateLists.get(events);
  if (known?.length === events.length) return known.list;
  const list = new MarkerBuilder(placeable(events)).build();
  for (const c of list) c.detail = detailOf(c);
  candidateLists.set(events, { length: events.length, list });
  return list;
}

/**
 * Works out the happenings of events whose model is made later, so that making it is quicker: on a day's
 * buffer they are most of a model's making, which the page's first timeline can do while the page waits.
 */
export function readMarkersAhead(events: GameEvent[]): void {
  candidates(events);
}

export function buildMarkers(events: GameEvent[], model: TimeMap, bossIcon: BossIcon): Marker[] {
  const out: Marker[] = [];
  for (const c of candidates(events)) {
    const t = model.tsToT(c.ts);
    if (t === null) continue;
    out.push({
      kind: c.kind, t, tStart: c.startTs === null ? null : model.tsToT(c.startTs, true), ts: c.ts, startTs: c.startTs,
      label: c.name, detail: c.detail, icon: c.slug === null ? null : bossIcon(c.slug), chest: c.reward,
      fightSecs: c.fightSecs, startTick: c.startTick, stats: c.stats, killId: c.killId,
    });
  }
  return out;
}

export function buildEncounters(events: GameEvent[], model: TimeMap): Encounter[] {
  const out: Encounter[] = [];
  const add = (name: string, kind: string, start: number, end: number) => {
    const t = model.tsToT(start, true);
    const tEnd = model.tsToT(Math.min(end, start + ENCOUNTER_MAX_MS), true);
    if (t !== null && tEnd !== null && tEnd > t) out.push({ name, kind, t, tEnd, ts: start });
  };
  let open: { name: string; kind: string; ts: number } | null = null;
  for (const e of placeable(events)) {
    if (e.type !== "instance") continue;
    const ts = e.ts as number;
    const name = text(e.encounter) ?? "Instance";
    const entering = e.inInstance === true;
    if (open && (!entering || name !== open.name)) {
      add(open.name, open.kind, open.ts, ts);
      open = null;
    }
    if (entering && !open) open = { name, kind: text(e.kind) ?? "", ts };
  }
  if (open) add(open.name, open.kind, open.ts, Infinity);
  return out;
}
