// The clip range's rules: points to a range, a fight's suggestion, the 0.5 s minimum, snapping to
// markers, fight starts, the playhead and game ticks, the drags' arithmetic, and typed times.

import { clamp, formatTimeAt, type TimeMode } from "../base/format";
import type { Marker } from "./markers";

export interface ClipRange {
  start: number;
  end: number;
}

export interface SnapTarget {
  t: number;
  label: string;
  weak: boolean;
}

export interface Snapped {
  range: ClipRange;
  snapped: SnapTarget | null;
}

/** The user's Begin and End, each unset or a time of the replay. */
export interface ClipPoints {
  begin: number | null;
  end: number | null;
}

export type PointName = "begin" | "end";

export const MIN_RANGE_SECS = 0.5;
const SINGLE_POINT_SECS = 30;
const TICK_EDGE_OFFSET = 0.005;
const TYPED_SLACK_SECS = 0.1;
const GAP_NOTE_MS = 250;

export function rangeOfPoints(p: ClipPoints, d: number): ClipRange | null {
  if (p.begin === null && p.end === null) return null;
  let start = clamp(p.begin ?? p.end! - SINGLE_POINT_SECS, 0, d);
  let end = clamp(p.end ?? p.begin! + SINGLE_POINT_SECS, 0, d);
  if (start > end) [start, end] = [end, start];
  if (end - start >= MIN_RANGE_SECS) return { start, end };
  end = Math.min(d, start + MIN_RANGE_SECS);
  return { start: Math.max(0, end - MIN_RANGE_SECS), end };
}

export function suggestionFor(m: Pick<Marker, "kind" | "t" | "tStart">, d: number): ClipRange {
  if (m.kind === "bookmark") return { start: Math.max(0, m.t - 60), end: Math.min(d, m.t + 10) };
  return { start: Math.max(0, (m.tStart ?? m.t - 10) - 3), end: Math.min(d, m.t + 4) };
}

export function setPoint(p: ClipPoints, which: PointName, t: number, suggestion: ClipRange | null): ClipPoints {
  const neither = p.begin === null && p.end === null;
  if (which === "begin") {
    const other = p.end ?? (neither && suggestion ? suggestion.end : null);
    return { begin: t, end: other !== null && other - t >= MIN_RANGE_SECS ? other : null };
  }
  const other = p.begin ?? (neither && suggestion ? suggestion.start : null);
  return { begin: other !== null && t - other >= MIN_RANGE_SECS ? other : null, end: t };
}

export function clampInside(r: ClipRange, d: number): ClipRange {
  const length = Math.min(r.end - r.start, d);
  const start = clamp(r.start, 0, d - length);
  return { start, end: Math.min(d, start + length) };
}

export function bestSnap(targets: SnapTarget[], t: number, reach: number, lo = -Infinity, hi = Infinity): SnapTarget | null {
  let best: SnapTarget | null = null;
  for (const c of targets) {
    if (Math.abs(c.t - t) > reach || c.t < lo - 1e-9 || c.t > hi + 1e-9) continue;
    if (!best || better(c, Math.abs(c.t - t), best, Math.abs(best.t - t))) best = c;
  }
  return best;
}

function better(a: SnapTarget, aGap: number, b: SnapTarget, bGap: number): boolean {
  if (a.weak !== b.weak) return !a.weak;
  return aGap < bGap;
}

export function dragEdge(r: ClipRange, edge: "start" | "end", t: number, d: number, targets: SnapTarget[], reach: number): Snapped {
  const [lo, hi] = edge === "start" ? [0, r.end - MIN_RANGE_SECS] : [r.start + MIN_RANGE_SECS, d];
  const snapped = bestSnap(targets, t, reach);
  const at = Math.min(clamp(snapped ? snapped.t : t, lo, hi), d);
  const range = edge === "start" ? { start: at, end: r.end } : { start: r.start, end: at };
  return { range, snapped: snapped && Math.abs(at - snapped.t) < 1e-6 ? snapped : null };
}

export function moveRange(r: ClipRange, shift: number, d: number, targets: SnapTarget[], reach: number): Snapped {
  const moved = clampInside({ start: r.start + shift, end: r.end + shift }, d);
  const atStart = bestSnap(targets, moved.start, reach);
  const atEnd = bestSnap(targets, moved.end, reach);
  let pick: { target: SnapTarget; edge: "start" | "end" } | null = null;
  if (atStart && atEnd) {
    const startWins = atStart.weak !== atEnd.weak ? !atStart.weak : Math.abs(atStart.t - moved.start) <= Math.abs(atEnd.t - moved.end);
    pick = startWins ? { target: atStart, edge: "start" } : { target: atEnd, edge: "end" };
  } else if (atStart) pick = { target: atStart, edge: "start" };
  else if (atEnd) pick = { target: atEnd, edge: "end" };
  if (!pick) return { range: moved, snapped: null };
  const by = pick.target.t - moved[pick.edge];
  const range = clampInside({ start: moved.start + by, end: moved.end + by }, d);
  return { range, snapped: Math.abs(range[pick.edge] - pick.target.t) < 1e-6 ? pick.target : null };
}

export function drawRange(anchor: number, t: number, d: number, targets: SnapTarget[], reach: number): Snapped {
  let a = clamp(anchor, 0, d);
  const to = clamp(t, 0, d);
  a = bestSnap(targets, a, reach, 0, d)?.t ?? a;
  const forward = to >= a;
  const target = forward
    ? bestSnap(targets, to, reach, a + MIN_RANGE_SECS, d)
    : bestSnap(targets, to, reach, 0, a - MIN_RANGE_SECS);
  const edge = target ? target.t : to;
  const raw = forward ? { start: a, end: Math.max(edge, a + MIN_RANGE_SECS) } : { start: Math.min(edge, a - MIN_RANGE_SECS), end: a };
  const range = clampInside(raw, d);
  const moving = forward ? range.end : range.start;
  return { range, snapped: target && Math.abs(moving - target.t) < 1e-6 ? target : null };
}

export interface SnapSource {
  markers: Marker[];
  showKills: boolean;
  /** Tick edges (replay seconds) in [from, to]; none while they aren't known. */
  tickEdges(from: number, to: number): number[];
}

function markerSnapLabel(m: Marker): string {
  if (m.kind === "death") return "your death";
  if (m.kind === "bookmark") return "your mark";
  if (m.kind === "highlight" || (m.kind === "boss" && m.chest)) return m.label;
  return `${m.label} kill`;
}

export function snapTargets(src: SnapSource | null, times: number[], reach: number, playhead: number | null): SnapTarget[] {
  if (!src || reach <= 0) return [];
  const near = (t: number) => times.some((x) => Math.abs(x - t) <= reach);
  const out: SnapTarget[] = [];
  if (playhead !== null && near(playhead)) out.push({ t: playhead, label: "the playhead", weak: false });
  for (const m of src.markers) {
    if (m.kind === "kill" && !src.showKills) continue;
    if (near(m.t)) out.push({ t: m.t, label: markerSnapLabel(m), weak: false });
    if (m.tStart !== null && m.tStart > 0 && near(m.tStart)) out.push({ t: m.tStart, label: `${m.label} fight start`, weak: false });
  }
  for (const x of times) {
    for (const edge of src.tickEdges(x - reach, x + reach)) {
      const t = edge + TICK_EDGE_OFFSET;
      if (near(t)) out.push({ t, label: "a game tick", weak: true });
    }
  }
  return out;
}

// ---- Begin and End as typed or nudged

export interface TimedModel {
  duration: number;
  tToTs(t: number): number | null;
  tsToT(ts: number, clamp?: boolean): number | null;
}

export interface PointBounds {
  lo: number;
  hi: number;
  low: string;
  high: string;
}

export function pointBounds(which: PointName, p: ClipPoints, model: TimedModel, mode: TimeMode): PointBounds {
  const d = model.duration;
  const shown = (t: number) => formatTimeAt(model, t, mode, true);
  if (which === "begin") {
    return {
      lo: 0,
      hi: (p.end ?? d) - MIN_RANGE_SECS,
      low: "Begin is at the start of the replay",
      high: p.end === null
        ? "Begin has to be at least 0.5 s before the replay ends"
        : `Begin has to be at least 0.5 s before End (${shown(p.end)})`,
    };
  }
  return {
    lo: (p.begin ?? 0) + MIN_RANGE_SECS,
    hi: d,
    low: p.begin === null
      ? "End has to be at least 0.5 s after the replay starts"
      : `End has to be at least 0.5 s after Begin (${shown(p.begin)})`,
    high: "End is at the end of the replay",
  };
}

export type Typed = { kind: "clear" } | { kind: "time"; t: number; note: string } | { kind: "error"; message: string };

interface Fields {
  h: number;
  m: number;
  s: number;
  count: number;
}

function readFields(textIn: string): Fields | null {
  const parts = textIn.trim().split(":");
  if (parts.length > 3) return null;
  const last = parts.pop()!;
  if (!/^(\d+([.,]\d*)?|[.,]\d+)$/.test(last) || !parts.every((x) => /^\d+$/.test(x))) return null;
  const s = Number(last.replace(",", "."));
  const whole = parts.map(Number);
  const count = whole.length + 1;
  if (count >= 2 && s >= 60) return null;
  if (count === 3 && whole[1]! >= 60) return null;
  const [h, m] = count === 3 ? [whole[0]!, whole[1]!] : [0, whole[0] ?? 0];
  return { h, m, s, count };
}

/** Reads a typed Begin or End: empty clears it; a time in the field's mode gives a replay time. */
export function parseTypedTime(textIn: string, mode: TimeMode, model: TimedModel, near: number): Typed {
  if (textIn.trim() === "") return { kind: "clear" };
  const d = model.duration;
  const notIn = { kind: "error" as const, message: `Not in this replay (${formatTimeAt(model, 0, mode, true)} – ${formatTimeAt(model, d, mode, true)})` };
  const f = readFields(textIn);
  if (mode === "video") {
    if (!f) return { kind: "error", message: "Type a time, like 1:23.4" };
    const t = f.h * 3600 + f.m * 60 + f.s;
    return t > d + TYPED_SLACK_SECS ? notIn : { kind: "time", t: Math.min(t, d), note: "" };
  }
  // A time of day: the first field of m:ss is minutes, so it must be under 60 like the seconds.
  if (!f || f.h >= 24 || f.m >= 60 || (f.count === 1 && f.s >= 60)) return { kind: "error", message: "Type a time of day, like 13:42:05.4 or 42:05" };
  const first = model.tToTs(0);
  const last = model.tToTs(d);
  const nearTs = model.tToTs(near);
  if (first === null || last === null || nearTs === null) return notIn;
  const ts = nearestTimeOfDay(f, nearTs, first - TYPED_SLACK_SECS * 1000, last + TYPED_SLACK_SECS * 1000);
  if (ts === null) return notIn;
  const wall = clamp(ts, first, last);
  const t = model.tsToT(wall, true) ?? 0;
  const shownTs = model.tToTs(t);
  const note = shownTs !== null && Math.abs(shownTs - ts) > GAP_NOTE_MS ? "No footage at that time: set where the recording goes on" : "";
  return { kind: "time", t, note };
}

const UNIT_MS = [60_000, 3_600_000, 86_400_000];

function nearestTimeOfDay(f: Fields, nearTs: number, lo: number, hi: number): number | null {
  const d = new Date(nearTs);
  if (f.count === 3) d.setHours(f.h, f.m, 0, 0);
  else if (f.count === 2) d.setMinutes(f.m, 0, 0);
  else d.setSeconds(0, 0);
  const base = d.getTime() + f.s * 1000;
  const unit = UNIT_MS[f.count - 1]!;
  const kLo = Math.ceil((lo - base) / unit);
  const kHi = Math.floor((hi - base) / unit);
  if (kLo > kHi) return null;
  const k = clamp(Math.round((nearTs - base) / unit), kLo, kHi);
  return f.count === 3 ? shiftDays(base, k) : base + k * unit;
}

function shiftDays(ts: number, days: number): number {
  const d = new Date(ts);
  d.setDate(d.getDate() + days);
  return d.getTime();
}

/** With nothing chosen, Save and Keep take the seconds before the playhead and a few after it: these words say so. */
export const BEFORE_PLAYHEAD_SECS = 30;
export const AFTER_PLAYHEAD_SECS = 5;
export const AROUND_PLAYHEAD = `${BEFORE_PLAYHEAD_SECS} s before the playhead to ${AFTER_PLAYHEAD_SECS} s after`;
