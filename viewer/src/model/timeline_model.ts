// The viewer's form of one opened replay (the buffer's snapshot or a saved replay), built from a
// timeline answer: the one place where replay time t (seconds into the footage) and wall-clock time
// ts (ms since 1970) meet. Built once per answer and never changed afterwards.

import { buildEncounters, buildMarkers, readMarkersAhead, type BossIcon, type Encounter, type Marker } from "./markers";
import { firstAfter, firstAtOrAfter, lastAtOrBefore } from "../base/sorted";
import type { Segment, TickRow, StateRow, PlayerStates, TimelineAnswer } from "../api/answers";

export interface TickState {
  t: number;
  tick: number;
  hp: number | null;
  maxHp: number | null;
  prayer: number | null;
  maxPrayer: number | null;
}

export interface Attack {
  ts: number;
  t: number | null;
  tick: number | null;
  target: unknown;
}

export interface Damage {
  t: number;
  tick: number | null;
  amount: number;
  hitsplat: unknown;
}

export interface TickCell {
  tick: number;
  t: number | null;
  attacked: boolean;
  current: boolean;
}

export interface Loadout {
  prayers: unknown;
  overhead: unknown;
  spec: unknown;
  equipment: unknown;
  inventory: unknown;
}

export interface FightTicks {
  attacked: number;
  total: number;
  every: number | null;
}

export interface RunBreak {
  t: number;
  kind: "deleted" | "restarted";
}

export const TICK_SECS = 0.6;
const TICK_MS = 600;
const ATTACK_LEAD_TICKS = 5;
const BREAK_MS = 500;
const STAMP_SLACK_SECS = 0.25;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const byT = (x: { t: number }) => x.t;
const byTs = (x: { ts: number }) => x.ts;
const rowTs = (row: StateRow) => row[0];

export class TimelineModel {
  readonly snapshot: number | string;
  readonly duration: number;
  readonly segments: Segment[];
  readonly states: PlayerStates;
  readonly hasLoadout: boolean;
  /** The markers that have footage, by replay time. */
  readonly markers: Marker[];
  /** The markers whose moment fell in a gap of the footage: listed with their numbers, never placed. */
  readonly unfilmed: Marker[];
  readonly encounters: Encounter[];
  /** The sources each recording run recorded, as the answer gave them. */
  readonly audio: Record<string, unknown> | null;
  private readonly breaks: RunBreak[];
  private readonly longestFight: number;
  private readonly pdts: Float64Array;
  private hint = 0;
  private attackList: Attack[] | null = null;
  // On a day's buffer the tick rows and hits taken are a hundred thousand objects the timeline's first drawing
  // doesn't need: its markers come first, the graph that reads them a frame later.
  private readonly tickRows: TickRow[];
  private tickList: TickState[] | null = null;
  private damageList: Damage[] | null = null;
  private vitals: boolean | null = null;
  private maxHp: number | null = null;

  constructor(answer: TimelineAnswer, bossIcon: BossIcon = () => null) {
    this.snapshot = answer.snapshot;
    this.audio = answer.audio && typeof answer.audio === "object" ? answer.audio : null;
    this.duration = num(answer.duration) ?? 0;
    this.segments = Array.isArray(answer.segments) ? answer.segments : [];
    this.states = answer.states && typeof answer.states === "object" ? answer.states : {};
    this.pdts = Float64Array.from(this.segments, (s) => s.pdt);
    this.tickRows = Array.isArray(answer.ticks) ? answer.ticks : [];
    this.hasLoadout = (["prayers", "equipment", "spec", "inventory"] as const).some((k) => (this.states[k]?.length ?? 0) > 0);
    const events = Array.isArray(answer.events) ? answer.events : [];
    this.markers = [];
    this.unfilmed = [];
    for (const m of buildMarkers(events, this, bossIcon).sort((a, b) => a.t - b.t)) {
      if (this.inGap(m.ts)) this.unfilmed.push({ ...m, tStart: null, noFootage: true });
      else this.markers.push(m);
    }
    this.encounters = buildEncounters(events, this);
    this.breaks = this.findBreaks();
    this.longestFight = this.markers.reduce((m, k) => (k.tStart === null ? m : Math.max(m, k.t - k.tStart)), 0);
  }

  get ticks(): TickState[] {
    this.tickList ??= this.placeTicks(this.tickRows);
    return this.tickList;
  }

  get damage(): Damage[] {
    this.damageList ??= this.readDamage();
    return this.damageList;
  }

  /** Whether the graph has something to show: a hit taken, or hitpoints or prayer at some tick. */
  get hasVitals(): boolean {
    this.vitals ??= this.findVitals();
    return this.vitals;
  }

  /** The largest hitpoints any tick shows, 99 when none does: the graph's scale for hits taken. */
  get largestMaxHp(): number {
    this.maxHp ??= this.ticks.reduce((m, k) => Math.max(m, k.maxHp ?? 0), 0) || 99;
    return this.maxHp;
  }

  /**
   * Stops at the first row that shows one, without making the lists: a day's buffer shows one in its first
   * rows. Only when none does are the ticks placed, for the first frame's row they may add.
   */
  private findVitals(): boolean {
    const placed = (ts: unknown) => typeof ts === "number" && Number.isFinite(ts) && this.tsToT(ts) !== null;
    if ((this.states.damageTaken ?? []).some((row) => placed(row?.[0]))) return true;
    const shows = (v: unknown) => (num(v) ?? 0) > 0;
    const rowShows = (row: TickRow) => Array.isArray(row) && num(row[1]) !== null && (shows(row[3]) || shows(row[5])) && placed(row[0]);
    if (this.tickRows.some(rowShows)) return true;
    return this.ticks.some((k) => (k.maxHp ?? 0) > 0 || (k.maxPrayer ?? 0) > 0);
  }

  private placeTicks(rows: TickRow[]): TickState[] {
    const ticks: TickState[] = [];
    const first = this.segments[0];
    let leadIn: TickRow | null = null;
    let earliest = Infinity;
    // Rows come in time order; the sort at the end is skipped when they did.
    let sorted = true;
    for (const row of rows) {
      if (!Array.isArray(row)) continue;
      const ts = num(row[0]);
      const tick = num(row[1]);
      if (ts === null || tick === null) continue;
      const t = this.tsToT(ts);
      if (t !== null) {
        if (ticks.length && t < ticks[ticks.length - 1]!.t) sorted = false;
        earliest = Math.min(earliest, t);
        ticks.push(tickState(t, row));
      } else if (first && ts < first.pdt && first.pdt - ts < TICK_MS && (!leadIn || tick > leadIn[1])) leadIn = row;
    }
    // The footage's first frame shows the tick that was current when it was taken.
    if (leadIn && first && !(earliest <= first.t + 0.001)) {
      ticks.push(tickState(first.t, leadIn));
      sorted = false;
    }
    return sorted ? ticks : ticks.sort((a, b) => a.t - b.t);
  }

  /** The attacks track, read when first asked: the timeline's first drawing doesn't need it. */
  get attacks(): Attack[] {
    this.attackList ??= this.readAttacks();
    return this.attackList;
  }

  private readAttacks(): Attack[] {
    const rows = this.states.attacks ?? [];
    const out: Attack[] = [];
    for (const row of rows) {
      const ts = num(row?.[0]);
      if (ts === null) continue;
      out.push({ ts, t: this.footageT(ts), tick: num(row[1]), target: row[3] });
    }
    return out.sort((a, b) => a.ts - b.ts);
  }

  private readDamage(): Damage[] {
    const out: Damage[] = [];
    for (const row of this.states.damageTaken ?? []) {
      const ts = num(row?.[0]);
      const t = ts === null ? null : this.footageT(ts);
      if (t === null) continue;
      out.push({ t, tick: num(row[1]), amount: num(row[2]) ?? 0, hitsplat: row[3] });
    }
    return out.sort((a, b) => a.t - b.t);
  }

  private findBreaks(): RunBreak[] {
    const out: RunBreak[] = [];
    for (let i = 1; i < this.segments.length; i++) {
      const prev = this.segments[i - 1]!;
      const cur = this.segments[i]!;
      if (cur.run !== prev.run) out.push({ t: cur.t, kind: "restarted" });
      else if (Math.abs(cur.pdt - (prev.pdt + prev.dur * 1000)) >= BREAK_MS) out.push({ t: cur.t, kind: "deleted" });
    }
    return out;
  }

  tsToT(ts: number, clamp = false): number | null {
    const segs = this.segments;
    if (!segs.length) return null;
    if (ts < segs[0]!.pdt) return clamp ? 0 : null;
    const i = this.segmentIndexAtTs(ts);
    const s = segs[i]!;
    const o = (ts - s.pdt) / 1000;
    if (o <= s.dur + STAMP_SLACK_SECS) return s.t + Math.min(o, s.dur);
    const next = segs[i + 1];
    if (next) return next.t;
    return clamp ? this.duration : null;
  }

  /**
   * Whether ts falls in a gap between two segments (a stall, a pause, a restart), further than a stamp's slack
   * from the footage on either side: `tsToT` puts such a stamp where the footage goes on, which it didn't see.
   */
  inGap(ts: number): boolean {
    const segs = this.segments;
    if (!segs.length || ts < segs[0]!.pdt) return false;
    const i = this.segmentIndexAtTs(ts);
    const s = segs[i]!;
    const next = segs[i + 1];
    const slackMs = STAMP_SLACK_SECS * 1000;
    return !!next && ts - s.pdt > s.dur * 1000 + slackMs && next.pdt - ts > slackMs;
  }

  /** The replay time of ts where the footage saw it; null before, after or in a gap of the footage. */
  private footageT(ts: number): number | null {
    return this.inGap(ts) ? null : this.tsToT(ts);
  }

  /** The markers of the Kills list: those with footage and those without, by time. */
  listed(): Marker[] {
    if (!this.unfilmed.length) return this.markers;
    return [...this.markers, ...this.unfilmed].sort((a, b) => a.t - b.t || a.ts - b.ts);
  }

  /**
   * The last segment whose pdt is at or before ts. Rows and events come in time order, so the one
   * found last is tried first: building a model makes about a hundred thousand of these lookups.
   */
  private segmentIndexAtTs(ts: number): number {
    const pdts = this.pdts;
    const h = this.hint;
    if (h < pdts.length && pdts[h]! <= ts && (h + 1 === pdts.length || pdts[h + 1]! > ts)) return h;
    if (h + 1 < pdts.length && pdts[h + 1]! <= ts && (h + 2 === pdts.length || pdts[h + 2]! > ts)) return (this.hint = h + 1);
    let lo = 0;
    let hi = pdts.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (pdts[mid]! <= ts) lo = mid + 1;
      else hi = mid;
    }
    return (this.hint = lo - 1);
  }

  segmentAt(t: number): Segment | null {
    if (!this.segments.length) return null;
    return this.segments[Math.max(0, lastAtOrBefore(this.segments, t, byT))]!;
  }

  tToTs(t: number): number | null {
    const s = this.segmentAt(t);
    return s ? s.pdt + (t - s.t) * 1000 : null;
  }

  tickAt(t: number): TickState | null {
    const i = lastAtOrBefore(this.ticks, t + 0.001, byT);
    const k = this.ticks[i];
    return k && t - k.t < 2 * TICK_SECS ? k : null;
  }

  tickNear(t: number): TickState | null {
    const i = firstAtOrAfter(this.ticks, t, byT);
    const before = this.ticks[i - 1];
    const after = this.ticks[i];
    let best = before ?? after;
    if (before && after && after.t - t < t - before.t) best = after;
    return best && Math.abs(best.t - t) <= TICK_SECS / 2 + 1e-9 ? best : null;
  }

  stepTick(t: number, direction: 1 | -1): number {
    const fallback = Math.min(Math.max(t + direction * TICK_SECS, 0), this.duration);
    if (!this.ticks.length) return fallback;
    if (direction > 0) {
      const i = firstAfter(this.ticks, t + 0.02, byT);
      return this.ticks[i]?.t ?? fallback;
    }
    const i = firstAtOrAfter(this.ticks, t - 0.02, byT) - 1;
    return this.ticks[i]?.t ?? fallback;
  }

  fightAt(t: number): Marker | null {
    let first: Marker | null = null;
    const from = firstAtOrAfter(this.markers, t - 1, byT);
    for (let i = from; i < this.markers.length; i++) {
      const m = this.markers[i]!;
      if (m.t - this.longestFight > t + 0.5) break;
      if (m.tStart === null || m.tStart - 0.5 > t || t > m.t + 1) continue;
      if (m.kind === "boss") return m;
      first ??= m;
    }
    return first;
  }

  encounterAt(t: number): Encounter | null {
    return this.encounters.find((e) => e.t <= t && t < e.tEnd) ?? null;
  }

  runBreaks(): RunBreak[] {
    return this.breaks;
  }

  loadoutAt(t: number): Loadout {
    const ts = t === Infinity ? Infinity : (this.tToTs(t) ?? -Infinity);
    const last = (rows: StateRow[] | undefined) => {
      if (!rows?.length) return null;
      return rows[lastAtOrBefore(rows, ts, rowTs)] ?? null;
    };
    const prayers = last(this.states.prayers);
    const field = (rows: StateRow[] | undefined) => last(rows)?.[1] ?? null;
    return {
      prayers: prayers ? (prayers[1] ?? null) : null,
      overhead: prayers ? (prayers[2] ?? null) : null,
      spec: field(this.states.spec),
      equipment: field(this.states.equipment),
      inventory: field(this.states.inventory),
    };
  }

  tickCells(state: TickState, n = 41): TickCell[] {
    const half = Math.floor(n / 2);
    const at = this.indexOf(state);
    const cells: TickCell[] = [];
    for (let off = -half; off < n - half; off++) {
      const tick = state.tick + off;
      const other = at >= 0 ? this.ticks[at + off] : undefined;
      cells.push({ tick, t: other && other.tick === tick ? other.t : null, attacked: false, current: off === 0 });
    }
    const ts = this.tToTs(state.t);
    if (ts === null) return cells;
    const reach = (half + 2) * TICK_MS;
    const first = cells[0]!.tick;
    for (let i = firstAtOrAfter(this.attacks, ts - reach, byTs); i < this.attacks.length; i++) {
      const a = this.attacks[i]!;
      if (a.ts > ts + reach) break;
      const cell = a.tick === null ? undefined : cells[a.tick - first];
      if (cell && cell.tick === a.tick) cell.attacked = true;
    }
    return cells;
  }

  fightTicks(marker: Marker): FightTicks | null {
    const end = this.tickNear(marker.t)?.tick ?? null;
    let start = marker.startTick;
    if (start === null && marker.tStart !== null && marker.tStart > 0) start = this.tickNear(marker.tStart)?.tick ?? null;
    if (end === null || start === null || end < start) return null;
    const from = marker.ts - (end - start + ATTACK_LEAD_TICKS + 2) * TICK_MS;
    const seen = new Set<number>();
    for (let i = firstAtOrAfter(this.attacks, from, byTs); i < this.attacks.length; i++) {
      const a = this.attacks[i]!;
      if (a.ts > marker.ts + 2000) break;
      if (a.tick !== null && a.tick >= start - ATTACK_LEAD_TICKS && a.tick <= end) seen.add(a.tick);
    }
    const ticks = [...seen].sort((a, b) => a - b);
    const firstCounted = Math.min(start, ticks[0] ?? start);
    const every = ticks.length >= 2 ? (ticks.at(-1)! - ticks[0]!) / (ticks.length - 1) : null;
    return { attacked: ticks.length, total: end - firstCounted + 1, every };
  }

  indexOf(state: TickState): number {
    for (let i = firstAtOrAfter(this.ticks, state.t, byT); i < this.ticks.length && this.ticks[i]!.t === state.t; i++) {
      if (this.ticks[i] === state) return i;
    }
    return this.ticks.indexOf(state);
  }
}

function tickState(t: number, row: TickRow): TickState {
  return { t, tick: row[1], hp: num(row[2]), maxHp: num(row[3]), prayer: num(row[4]), maxPrayer: num(row[5]) };
}

/** Does ahead the part of a model's making that needs only the answer (see readMarkersAhead). */
export function readModelAhead(answer: TimelineAnswer): void {
  if (Array.isArray(answer.events)) readMarkersAhead(answer.events);
}

/** Where playback starts when the user picks a marker. */
export function watchStart(marker: Pick<Marker, "kind" | "t" | "tStart">, exact = false): number {
  if (!exact && marker.kind === "bookmark") return Math.max(0, marker.t - 10);
  if (!exact && marker.tStart !== null && marker.t - marker.tStart < 900) return Math.max(0, marker.tStart - 2);
  return Math.max(0, marker.t - (marker.kind === "boss" ? 8 : 3));
}

export type { Encounter, Marker };
