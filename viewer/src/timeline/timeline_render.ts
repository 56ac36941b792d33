// The timeline's drawing: encounter bands, fight bars, marker and moment lanes, run breaks, the time axis
// and the HP, prayer and damage graph, each drawn for one view at one width. Nothing here keeps state
// between draws but the graph's colours; what a marker does when pointed at is the caller's.

import { el } from "../base/dom";
import { clamp, formatClock, formatVideoTime, type TimeMode } from "../base/format";
import type { Marker } from "../model/markers";
import { firstAtOrAfter, lastAtOrBefore, type SpanIndex } from "../base/sorted";
import type { Encounter, TimelineModel } from "../model/timeline_model";
import { markerGlyph } from "./marker_glyph";
import { momentIcon } from "./moment_icon";
import { viewLength, xOf, type View } from "./timeline_zoom";

/** A worst-moment mark as the moments panel hands it over. */
export interface MomentMark {
  t: number;
  ts: number;
  kind: string;
  label: string;
  detail?: string;
  fight?: string;
  fightName?: string;
}

/** The view being drawn: its span and the timeline's width in pixels. */
export interface Frame {
  readonly view: View;
  readonly width: number;
}

/** What a drawn mark does when pointed at or clicked: the timeline's tips and choices. */
export interface MarkHandlers {
  enterMarker(items: Marker[], rep: Marker, button: HTMLElement): void;
  enterMoment(items: MomentMark[], button: HTMLElement): void;
  leave(): void;
  chooseMarker(marker: Marker, shift: boolean): void;
  chooseMoment(mark: MomentMark, shift: boolean): void;
}

interface Cluster<T> {
  items: T[];
  x: number;
}

const BOSS_CLUSTER_PX = 26;
const KILL_CLUSTER_PX = 11;
const MOMENT_CLUSTER_PX = 14;
const AXIS_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200];
const CLOCK_LABEL_GAP_PX = 70;
const AXIS_END_PX = 24;
const GRAPH_HEIGHT = 28;

const xAt = (f: Frame, t: number) => xOf(t, f.view, f.width);
const secsPerPx = (f: Frame) => viewLength(f.view) / f.width;

export function axisStep(span: number, count: number): number {
  const want = span / count - 1e-9;
  return AXIS_STEPS.find((s) => s >= want) ?? Math.ceil(want / 43200) * 43200;
}

function cluster<T>(items: T[], xOfItem: (item: T) => number, distance: number): Array<Cluster<T>> {
  const out: Array<Cluster<T>> = [];
  let cur: { items: T[]; first: number; last: number } | null = null;
  for (const item of items) {
    const x = xOfItem(item);
    if (cur && x - cur.last < distance) {
      cur.items.push(item);
      cur.last = x;
      continue;
    }
    if (cur) out.push({ items: cur.items, x: (cur.first + cur.last) / 2 });
    cur = { items: [item], first: x, last: x };
  }
  if (cur) out.push({ items: cur.items, x: (cur.first + cur.last) / 2 });
  return out;
}

/** The x span of a fight bar from `x0` to `x1`, kept within the timeline's `width`. */
export function fightBarSpan(x0: number, x1: number, width: number): [number, number] {
  const a = clamp(x0, 0, width);
  return [a, Math.max(a, clamp(x1, 0, width))];
}

export function drawBands(lane: HTMLElement, stays: SpanIndex<Encounter>, f: Frame): void {
  const { view } = f;
  for (const e of stays.overlapping(view.start, view.end)) {
    if (e.tEnd <= view.start || e.t >= view.end) continue;
    const a = Math.max(e.t, view.start);
    const band = lane.appendChild(el("div", e.t < view.start ? "tl-band cut" : "tl-band"));
    band.style.left = `${xAt(f, a)}px`;
    band.style.width = `${xAt(f, Math.min(e.tEnd, view.end)) - xAt(f, a)}px`;
    band.appendChild(el("span")).textContent = e.name;
    // A short stay's name is cut at the band's end: the whole name is the band's tip.
    band.title = e.name;
  }
}

/** A bar under each boss fight in view, cut to the timeline's width: one begun before the view starts at its left edge. */
export function drawFightBars(lane: HTMLElement, fights: SpanIndex<Marker>, f: Frame): void {
  for (const m of fights.overlapping(f.view.start, f.view.end)) {
    const [a, b] = fightBarSpan(xAt(f, m.tStart!), xAt(f, m.t), f.width);
    const bar = lane.appendChild(el("div", "fight-bar"));
    bar.style.left = `${a}px`;
    bar.style.width = `${b - a}px`;
  }
}

/** The markers whose time lies in [from, to], by binary search over the time-sorted list. */
function markersIn(model: TimelineModel, from: number, to: number): Marker[] {
  const i = firstAtOrAfter(model.markers, from, (m) => m.t);
  const j = firstAtOrAfter(model.markers, to + 1e-9, (m) => m.t);
  return model.markers.slice(i, j);
}

export function drawMarkers(
  lanes: { boss: HTMLElement; kill: HTMLElement }, model: TimelineModel, f: Frame, showKills: boolean, on: MarkHandlers,
): void {
  const slack = secsPerPx(f);
  const inView = markersIn(model, f.view.start - slack, f.view.end + slack);
  const xOfMarker = (m: Marker) => xAt(f, m.t);
  const bosses = inView.filter((m) => m.kind !== "kill");
  for (const c of cluster(bosses, xOfMarker, BOSS_CLUSTER_PX)) lanes.boss.append(markerButton(c, on));
  if (!showKills) return;
  const kills = inView.filter((m) => m.kind === "kill");
  for (const c of cluster(kills, xOfMarker, KILL_CLUSTER_PX)) lanes.kill.append(markerButton(c, on));
}

function markerButton(c: Cluster<Marker>, on: MarkHandlers): HTMLButtonElement {
  const rep = c.items.find((m) => m.kind === "boss") ?? c.items.at(-1)!;
  const b = el("button", `mk mk-${rep.kind}`);
  b.type = "button";
  b.style.left = `${c.x}px`;
  b.dataset.ts = String(rep.ts);
  b.setAttribute("aria-label", c.items.map((m) => `${m.label} ${m.detail}`.trim()).join(", "));
  b.append(markerGlyph(rep));
  if (c.items.length > 1) b.appendChild(el("span", "mk-n")).textContent = String(c.items.length);
  b.addEventListener("pointerenter", () => on.enterMarker(c.items, rep, b));
  b.addEventListener("pointerleave", () => on.leave());
  b.addEventListener("click", (e) => on.chooseMarker(rep, e.shiftKey));
  return b;
}

export function drawMoments(lane: HTMLElement, moments: MomentMark[], f: Frame, on: MarkHandlers): void {
  lane.replaceChildren();
  const slack = secsPerPx(f);
  const from = firstAtOrAfter(moments, f.view.start - slack, (m) => m.t);
  const inView = moments.slice(from, firstAtOrAfter(moments, f.view.end + slack + 1e-9, (m) => m.t));
  for (const c of cluster(inView, (m) => xAt(f, m.t), MOMENT_CLUSTER_PX)) {
    const rep = c.items[0]!;
    const b = lane.appendChild(el("button", `mk mk-moment mm-${rep.kind}`));
    b.type = "button";
    b.style.left = `${c.x}px`;
    b.dataset.fights = [...new Set(c.items.map((m) => m.fight ?? ""))].filter(Boolean).join(" ");
    b.setAttribute("aria-label", c.items.map((m) => m.label).join(", "));
    b.appendChild(momentIcon(rep.kind));
    if (c.items.length > 1) b.appendChild(el("span", "mk-n")).textContent = String(c.items.length);
    b.addEventListener("pointerenter", () => on.enterMoment(c.items, b));
    b.addEventListener("pointerleave", () => on.leave());
    b.addEventListener("click", (e) => on.chooseMoment(rep, e.shiftKey));
  }
}

export function drawBreaks(lane: HTMLElement, model: TimelineModel, f: Frame): void {
  for (const b of model.runBreaks()) {
    if (b.t < f.view.start || b.t > f.view.end) continue;
    const mark = lane.appendChild(el("div", "tl-break"));
    mark.style.left = `${xAt(f, b.t)}px`;
    mark.title = b.kind === "deleted" ? "Footage taken out here" : "Recording restarted here";
  }
}

export function drawAxis(axis: HTMLElement, model: TimelineModel, f: Frame, timeMode: TimeMode): void {
  const count = Math.min(10, Math.max(2, Math.floor(f.width / 120)));
  const step = axisStep(viewLength(f.view), count);
  const labels = timeMode === "video" ? videoLabels(f.view, step) : clockLabels(model, f, step);
  for (const { t, text } of labels) {
    const x = xAt(f, t);
    const end = x <= AXIS_END_PX ? " first" : x >= f.width - AXIS_END_PX ? " last" : "";
    const label = axis.appendChild(el("span", `tl-tick${end}`));
    label.style.left = `${x}px`;
    label.textContent = text;
  }
}

function videoLabels(view: View, step: number): Array<{ t: number; text: string }> {
  const out: Array<{ t: number; text: string }> = [];
  for (let k = Math.ceil(view.start / step - 1e-9); k * step <= view.end + 1e-9; k++) {
    out.push({ t: k * step, text: formatVideoTime(k * step) });
  }
  if (out.length < 2) out.push({ t: view.end, text: formatVideoTime(view.end) });
  return out;
}

function clockLabels(model: TimelineModel, f: Frame, step: number): Array<{ t: number; text: string }> {
  const { view } = f;
  const out: Array<{ t: number; text: string }> = [];
  const startTs = model.tToTs(view.start);
  if (startTs === null) return out;
  const offsetMs = -new Date(startTs).getTimezoneOffset() * 60_000;
  const stepMs = step * 1000;
  const gap = CLOCK_LABEL_GAP_PX * secsPerPx(f);
  let prev: { t: number; ts: number } | null = null;
  const segs = model.segments;
  for (let i = Math.max(0, lastAtOrBefore(segs, view.start, (s) => s.t)); i < segs.length; i++) {
    const s = segs[i]!;
    if (s.t > view.end) break;
    const a = Math.max(s.t, view.start);
    const b = Math.min(s.t + s.dur, view.end);
    if (b < a) continue;
    const fromTs = s.pdt + (a - s.t) * 1000;
    const toTs = s.pdt + (b - s.t) * 1000;
    for (let k = Math.ceil((fromTs + offsetMs) / stepMs); k * stepMs - offsetMs <= toTs; k++) {
      const ts = k * stepMs - offsetMs;
      const t = s.t + (ts - s.pdt) / 1000;
      if (prev && (ts <= prev.ts || t - prev.t < gap)) continue;
      out.push({ t, text: formatClock(ts, step < 60) });
      prev = { t, ts };
    }
  }
  return out;
}

/** The HP and prayer lines and the damage bars on a canvas, one column per pixel of the view. */
export class GraphRenderer {
  private colours: { green: string; blue: string; red: string } | null = null;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  private readColours(): { green: string; blue: string; red: string } {
    if (!this.colours) {
      const css = getComputedStyle(document.documentElement);
      const read = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
      this.colours = { green: read("--green", "#79c25f"), blue: read("--blue", "#59b6e0"), red: read("--red", "#e0564b") };
    }
    return this.colours;
  }

  draw(model: TimelineModel, f: Frame, largestMaxHp: number): void {
    const columns = Math.max(1, Math.round(f.width));
    const dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.round(columns * dpr);
    this.canvas.height = Math.round(GRAPH_HEIGHT * dpr);
    this.canvas.style.width = `${columns}px`;
    const ctx = this.canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, columns, GRAPH_HEIGHT);
    const { hp, prayer } = fractions(model, f.view, columns);
    const damage = damageColumns(model, f.view, columns, largestMaxHp);
    const colours = this.readColours();
    ctx.fillStyle = colours.red;
    const colWidth = f.width / columns;
    damage.forEach((v, i) => {
      if (v <= 0) return;
      const h = Math.max(3, v * (GRAPH_HEIGHT - 2));
      ctx.fillRect(i * colWidth - 0.5, GRAPH_HEIGHT - h, Math.max(1.5, colWidth), h);
    });
    stepLine(ctx, prayer, colWidth, colours.blue);
    stepLine(ctx, hp, colWidth, colours.green);
  }
}

function column(view: View, t: number, columns: number): number {
  const x = t - view.start;
  return Math.min(columns - 1, Math.max(0, Math.floor((x * columns) / viewLength(view) + 1e-9)));
}

/** The smallest HP and prayer fraction per column, walking only the ticks in view. */
function fractions(model: TimelineModel, view: View, columns: number): { hp: Array<number | null>; prayer: Array<number | null> } {
  const hp = new Array<number | null>(columns).fill(null);
  const prayer = new Array<number | null>(columns).fill(null);
  const ticks = model.ticks;
  const put = (list: Array<number | null>, a: number, b: number, f: number | null) => {
    if (f === null) return;
    for (let c = a; c <= b; c++) list[c] = list[c] === null ? f : Math.min(list[c]!, f);
  };
  const frac = (v: number | null, max: number | null) =>
    v !== null && max !== null && max > 0 ? clamp(v / max, 0, 1) : null;
  for (let i = Math.max(0, lastAtOrBefore(ticks, view.start, (k) => k.t)); i < ticks.length; i++) {
    const k = ticks[i]!;
    if (k.t >= view.end) break;
    const next = ticks[i + 1];
    const end = next && next.t - k.t <= 1.3 ? next.t : k.t + 0.6;
    const a = column(view, k.t, columns);
    const b = Math.max(a, column(view, end, columns) - (end < view.end ? 1 : 0));
    put(hp, a, b, frac(k.hp, k.maxHp));
    put(prayer, a, b, frac(k.prayer, k.maxPrayer));
  }
  return { hp, prayer };
}

function damageColumns(model: TimelineModel, view: View, columns: number, largestMaxHp: number): number[] {
  const out = new Array<number>(columns).fill(0);
  const rows = model.damage;
  for (let i = firstAtOrAfter(rows, view.start, (r) => r.t); i < rows.length && rows[i]!.t <= view.end; i++) {
    const r = rows[i]!;
    if (r.amount <= 0) continue;
    const c = column(view, r.t, columns);
    out[c] = Math.max(out[c]!, Math.min(1, r.amount / largestMaxHp));
  }
  return out;
}

function stepLine(ctx: CanvasRenderingContext2D, values: Array<number | null>, colWidth: number, colour: string): void {
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1.5;
  ctx.lineJoin = "round";
  ctx.beginPath();
  let open = false;
  values.forEach((f, i) => {
    if (f === null) {
      open = false;
      return;
    }
    const y = 2 + (1 - f) * (GRAPH_HEIGHT - 4);
    if (open) ctx.lineTo(i * colWidth, y);
    else ctx.moveTo(i * colWidth, y);
    ctx.lineTo((i + 1) * colWidth, y);
    open = true;
  });
  ctx.stroke();
}
