// The timeline's view arithmetic: the visible span {start, end} of a replay of d seconds, zoomed
// down to 10 s, panned, revealed, carried over a refresh, and the wheel's and edge pan's amounts.

import { clamp } from "../base/format";

export interface View {
  start: number;
  end: number;
}

export interface ClipSpan {
  start: number;
  end: number;
}

const SMALLEST_SECS = 10;
const CLIP_FILL = 0.8;
const SHOWS_TOLERANCE = 0.02;
const REVEAL_MARGIN = 0.1;
export const FOLLOW_PAUSE_MS = 2000;
export const TOGGLE_SPAN_SECS = 60;
const WHEEL_LIMIT = 300;
const PAN_LIMIT_PX = 1000;
const EDGE_PAN_REACH_PX = 100;
const EDGE_PAN_SPEED = 1.5;

const smallest = (d: number) => Math.min(SMALLEST_SECS, d);
export const viewLength = (v: View) => v.end - v.start;

export function normalise(v: View, d: number): View {
  const raw = v.end - v.start;
  const length = clamp(Number.isFinite(raw) ? raw : d, smallest(d), d);
  const start = clamp(Number.isFinite(v.start) ? v.start : 0, 0, d - length);
  return { start, end: Math.min(d, start + length) };
}

export const wholeView = (d: number): View => ({ start: 0, end: Math.max(0, d) });

export function isZoomed(v: View, d: number): boolean {
  return d > 0 && viewLength(v) < d - Math.max(1e-6, d * 1e-9);
}

export function atSmallestSpan(v: View, d: number): boolean {
  return viewLength(v) <= smallest(d) + 1e-6;
}

export function zoomBy(v: View, f: number, anchor: number, d: number): View {
  const length = viewLength(v);
  if (!(f > 0) || !(length > 0)) return normalise(v, d);
  const next = clamp(length / f, smallest(d), d);
  const start = anchor - clamp((anchor - v.start) / length, 0, 1) * next;
  return normalise({ start, end: start + next }, d);
}

export function panBy(v: View, s: number, d: number): View {
  return normalise({ start: v.start + s, end: v.end + s }, d);
}

export function centreOn(t: number, length: number, d: number): View {
  const start = t - length / 2;
  return normalise({ start, end: start + length }, d);
}

export function zoomToRange(range: ClipSpan, d: number): View {
  const length = clamp((range.end - range.start) / CLIP_FILL, smallest(d), d);
  return centreOn((range.start + range.end) / 2, length, d);
}

export function showsRange(v: View, range: ClipSpan, d: number): boolean {
  const want = zoomToRange(range, d);
  const slack = viewLength(want) * SHOWS_TOLERANCE;
  return Math.abs(v.start - want.start) <= slack && Math.abs(v.end - want.end) <= slack;
}

export function reveal(v: View, t: number, d: number): View {
  const length = viewLength(v);
  if (t >= v.start && t <= v.end) return v;
  if (t > v.end && t - v.end <= length) {
    const start = t - REVEAL_MARGIN * length;
    return normalise({ start, end: start + length }, d);
  }
  if (t < v.start && v.start - t <= length) {
    const end = t + REVEAL_MARGIN * length;
    return normalise({ start: end - length, end }, d);
  }
  return centreOn(t, length, d);
}

export function atTheEnd(v: View, d: number): boolean {
  return v.end >= d - Math.max(0.5, viewLength(v) * 0.01);
}

export interface CarrySide {
  duration: number;
  tToTs(t: number): number | null;
}

export interface CarryTarget {
  duration: number;
  tsToT(ts: number, clamp?: boolean): number | null;
}

/** The view for a refreshed replay: the whole of it, unless the old view was zoomed. */
export function carryView(old: View, oldModel: CarrySide, next: CarryTarget, liveOrAtEnd: boolean): View {
  const d = next.duration;
  if (!isZoomed(old, oldModel.duration)) return wholeView(d);
  const length = viewLength(old);
  if (atTheEnd(old, oldModel.duration) && liveOrAtEnd) return normalise({ start: d - length, end: d }, d);
  const ts = oldModel.tToTs(old.start);
  const start = ts === null ? 0 : (next.tsToT(ts, true) ?? 0);
  return normalise({ start, end: start + length }, d);
}

/** The wheel's delta in pixels from a WheelEvent's delta mode (0 pixels, 1 lines, 2 pages). */
export function wheelPixels(delta: number, mode: number, width: number): number {
  if (mode === 1) return delta * 40;
  if (mode === 2) return delta * width;
  return delta;
}

export function wheelZoomFactor(pixels: number): number {
  return 2 ** (-clamp(pixels, -WHEEL_LIMIT, WHEEL_LIMIT) / 200);
}

export function wheelPanSecs(pixels: number, v: View): number {
  return (clamp(pixels, -PAN_LIMIT_PX, PAN_LIMIT_PX) / PAN_LIMIT_PX) * viewLength(v);
}

/** The seconds an edge pan moves the view in one frame; `beyond` is the signed distance past the edge. */
export function edgePanSecs(beyond: number, v: View, frameMs: number): number {
  const ms = Math.min(frameMs, 50);
  return Math.sign(beyond) * (Math.min(Math.abs(beyond), EDGE_PAN_REACH_PX) / EDGE_PAN_REACH_PX) * viewLength(v) * EDGE_PAN_SPEED * ms / 1000;
}

export function xOf(t: number, v: View, width: number): number {
  return ((t - v.start) / (viewLength(v) || 1)) * width;
}

export function timeAtX(x: number, v: View, width: number, clampToView = true): number {
  const f = x / Math.max(1, width);
  return v.start + (clampToView ? clamp(f, 0, 1) : f) * viewLength(v);
}
