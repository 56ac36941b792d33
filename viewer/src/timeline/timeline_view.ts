// The strip under the player: encounter bands, markers with fight bars, the HP, prayer and damage
// graph, run breaks, the time axis, the playhead, the clip range with its handles and, zoomed in,
// the overview. It turns pointer and wheel input into seeks, marker choices and range edits, told
// through callbacks; it never plays media itself.

import { el } from "../base/dom";
import { drawRange, dragEdge, moveRange, snapTargets, type ClipRange, type SnapTarget, type Snapped } from "../model/clip_range";
import type { DataSource } from "../sources/data_source";
import {
  clamp, escapeHtml, formatClock, formatDuration, formatFightStats, formatTimeAt, formatVideoTime, markerTimeText,
  type TimeMode,
} from "../base/format";
import type { Marker } from "../model/markers";
import { fallBackOnBrokenGlyphs, markerGlyph } from "./marker_glyph";
import { firstAtOrAfter, lastAtOrBefore, SpanIndex } from "../base/sorted";
import type { Encounter, TimelineModel } from "../model/timeline_model";
import {
  atSmallestSpan, carryView, centreOn, edgePanSecs, FOLLOW_PAUSE_MS, isZoomed, normalise, panBy, reveal, showsRange,
  timeAtX, TOGGLE_SPAN_SECS, viewLength, wheelPanSecs, wheelPixels, wheelZoomFactor, wholeView, xOf, zoomBy,
  zoomToRange, type View,
} from "./timeline_zoom";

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

export interface TimelineCallbacks {
  seek(t: number): void;
  select(marker: Marker, shift: boolean): void;
  clip(range: ClipRange): void;
  ticks(from: number, to: number): number[];
  holdVideo(on: boolean): void;
  moment(mark: MomentMark, shift: boolean): void;
  view(view: View): void;
  /** The data source of the footage shown, for the hover preview's pictures. */
  source(): DataSource;
}

type Drag =
  | { kind: "scrub"; x0: number; moved: boolean }
  | { kind: "edge"; edge: "start" | "end"; from: ClipRange; x0: number; t0: number; moved: boolean; playhead: number | null }
  | { kind: "move"; from: ClipRange; x0: number; t0: number; moved: boolean }
  | { kind: "select"; t0: number; x0: number; moved: boolean; playhead: number | null }
  | { kind: "off"; select: boolean };

interface Cluster<T> {
  items: T[];
  x: number;
}

const BOSS_CLUSTER_PX = 26;
const KILL_CLUSTER_PX = 11;
const MOMENT_CLUSTER_PX = 14;
const EDIT_TRAVEL_PX = 3;
const SELECT_TRAVEL_PX = 6;
const SNAP_PX = 6;
const AXIS_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200];
const CLOCK_LABEL_GAP_PX = 70;
const AXIS_END_PX = 24;
const GRAPH_HEIGHT = 28;
const TIP_ROWS = 8;
const TIP_HIDE_MS = 250;
const THUMB_WAIT_MS = 5000;
const EDGE_SLACK_PX = 8;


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

const fightId = (m: Marker) => (m.killId !== null ? String(m.killId) : `@${m.ts}`);

export class TimelineView {
  model: TimelineModel | null = null;
  time = 0;
  view: View = { start: 0, end: 0 };
  private drawn: View | null = null;
  private reported: View | null = null;
  selected: Marker | null = null;
  private hovered: Marker | null = null;
  clip: ClipRange | null = null;
  suggested = false;
  private draft: ClipRange | null = null;
  private drag: Drag | null = null;
  showKills = true;
  timeMode: TimeMode = "clock";
  private moments: MomentMark[] = [];
  private roomAt: ((t: number) => string | null) | null = null;
  width = 1;
  private followPauseUntil = 0;
  private carried = false;
  private marking: "start" | "end" | null = null;
  private hoverEdge: "start" | "end" | null = null;
  private lastSnap: SnapTarget | null = null;
  private pointer: { x: number; clientX: number; ctrl: boolean } | null = null;
  private held = false;
  private panned = false;
  private pendingSeek: number | null = null;
  private seekFrame = 0;
  private wheel = { factor: 1, anchorX: null as number | null, px: 0, frame: 0 };
  private over: { x0: number; view: View } | null = null;
  private edgePan = { frame: 0, last: 0 };
  private headPx = NaN;
  private overHeadPx = NaN;
  private tipTimer = 0;
  private thumb = { want: "", pending: false, since: 0 };
  private graphShown = false;
  private largestMaxHp = 99;
  private colours: { green: string; blue: string; red: string } | null = null;
  /** The model's boss fights and encounter stays, found by the view rather than walked whole on every render. */
  private fights = new SpanIndex<Marker>([], (m) => m.tStart!, (m) => m.t);
  private stays = new SpanIndex<Encounter>([], (e) => e.t, (e) => e.tEnd);
  private escapeSwallow = false;

  private readonly bands: HTMLElement;
  private readonly laneBoss: HTMLElement;
  private readonly laneKill: HTMLElement;
  private readonly played: HTMLElement;
  private readonly breaks: HTMLElement;
  private readonly dim: HTMLElement;
  private readonly graph: HTMLCanvasElement;
  private readonly laneMoment: HTMLElement;
  private readonly axis: HTMLElement;
  private readonly span: HTMLElement;
  private readonly range: HTMLElement;
  private readonly edgeTimes: [HTMLElement, HTMLElement];
  private readonly ghost: HTMLElement;
  private readonly head: HTMLElement;
  private readonly overview: HTMLElement;
  private readonly ovRange: HTMLElement;
  private readonly ovBox: HTMLElement;
  private readonly ovHead: HTMLElement;
  private readonly preview: HTMLElement;
  private readonly previewImg: HTMLImageElement;
  private readonly previewText: HTMLElement;
  private readonly tip: HTMLElement;
  private readonly rtip: HTMLElement;
  private readonly zoomButtons: Record<"out" | "in" | "fit" | "clip", HTMLButtonElement>;

  constructor(private readonly root: HTMLElement, private readonly cb: TimelineCallbacks, zoomBox: HTMLElement) {
    root.replaceChildren();
    this.bands = root.appendChild(el("div", "tl-bands"));
    this.laneBoss = root.appendChild(el("div", "tl-lane tl-lane-boss"));
    this.laneKill = root.appendChild(el("div", "tl-lane tl-lane-kill"));
    const track = root.appendChild(el("div", "tl-track"));
    this.played = track.appendChild(el("div", "tl-played"));
    this.breaks = track.appendChild(el("div", "tl-breaks"));
    this.dim = track.appendChild(el("div", "tl-dim"));
    this.dim.hidden = true;
    this.graph = root.appendChild(el("canvas", "tl-graph"));
    this.graph.hidden = true;
    this.laneMoment = root.appendChild(el("div", "tl-lane tl-lane-moment"));
    this.axis = root.appendChild(el("div", "tl-axis"));
    this.span = root.appendChild(el("div", "tl-span"));
    this.span.hidden = true;
    this.range = root.appendChild(el("div", "tl-range"));
    this.range.hidden = true;
    this.range.appendChild(el("div", "rg-frame"));
    this.range.appendChild(el("div", "rg-body")).title = "Drag to move the clip range";
    for (const edge of ["start", "end"] as const) {
      const h = this.range.appendChild(el("div", `rg-handle rg-${edge}`));
      h.dataset.edge = edge;
      h.title = `Drag to trim the clip's ${edge === "start" ? "begin" : "end"} (Ctrl or Alt: don't snap)`;
      h.addEventListener("pointerenter", () => this.setHoverEdge(edge));
      h.addEventListener("pointerleave", () => this.setHoverEdge(null));
    }
    this.edgeTimes = [root.appendChild(el("div", "rg-time")), root.appendChild(el("div", "rg-time"))];
    this.edgeTimes.forEach((e) => (e.hidden = true));
    this.ghost = root.appendChild(el("div", "tl-ghost"));
    this.ghost.hidden = true;
    this.head = root.appendChild(el("div", "tl-head"));
    this.head.appendChild(el("div", "tl-knob"));
    this.overview = root.appendChild(el("div", "tl-over"));
    this.overview.hidden = true;
    this.overview.title = "All of it: drag the box (or click) to move the window";
    this.ovRange = this.overview.appendChild(el("div", "ov-range"));
    this.ovRange.hidden = true;
    this.ovBox = this.overview.appendChild(el("div", "ov-box"));
    this.ovHead = this.overview.appendChild(el("div", "ov-head"));
    this.preview = root.appendChild(el("div", "tl-preview"));
    this.preview.hidden = true;
    this.previewImg = this.preview.appendChild(el("img"));
    this.previewImg.alt = "";
    this.previewImg.hidden = true;
    this.previewText = this.preview.appendChild(el("span"));
    this.tip = root.appendChild(el("div", "tl-tip"));
    this.tip.hidden = true;
    this.rtip = root.appendChild(el("div", "tl-rtip"));
    this.rtip.hidden = true;
    this.zoomButtons = this.makeZoomButtons(zoomBox);
    this.listen();
    this.render();
  }

  // ---- Public operations

  setModel(model: TimelineModel | null, carry = false, wasLive = false): void {
    const old = this.model;
    const oldView = this.view;
    const oldTime = this.time;
    this.cancelDrag();
    this.over = null;
    this.wheel = { factor: 1, anchorX: null, px: 0, frame: 0 };
    this.model = model;
    const d = model?.duration ?? 0;
    if (model && old && carry) {
      const atEnd = wasLive || Math.abs(oldTime - old.duration) <= 0.5;
      this.view = carryView(oldView, old, model, atEnd);
      this.carried = true;
    } else {
      this.view = wholeView(d);
      this.carried = false;
    }
    this.moments = [];
    this.selected = null;
    this.hovered = null;
    this.clip = null;
    this.suggested = false;
    this.draft = null;
    this.thumb = { want: "", pending: false, since: 0 };
    this.previewImg.removeAttribute("src");
    this.fights = new SpanIndex(model?.markers.filter((m) => m.kind === "boss" && m.tStart !== null) ?? [], (m) => m.tStart!, (m) => m.t);
    this.stays = new SpanIndex(model?.encounters ?? [], (e) => e.t, (e) => e.tEnd);
    this.largestMaxHp = model?.ticks.reduce((m, k) => Math.max(m, k.maxHp ?? 0), 0) || 99;
    this.graphShown = !!model && (model.damage.length > 0 || model.ticks.some((k) => (k.maxHp ?? 0) > 0 || (k.maxPrayer ?? 0) > 0));
    this.render();
  }

  setShowKills(on: boolean): void {
    this.showKills = on;
    this.render();
  }

  setTimeMode(mode: TimeMode): void {
    this.timeMode = mode;
    this.render();
  }

  setMoments(marks: MomentMark[]): void {
    const graphWas = this.wantsGraph();
    this.moments = [...marks].sort((a, b) => a.t - b.t);
    if (graphWas === this.wantsGraph()) {
      this.drawMoments();
      this.update();
    } else {
      this.render();
    }
  }

  setRoomAt(fn: ((t: number) => string | null) | null): void {
    this.roomAt = fn;
  }

  setTime(t: number): void {
    this.time = t;
    if (this.carried) this.carried = false;
    else this.follow();
    this.moveHead();
  }

  setSelected(m: Marker | null): void {
    this.selected = m;
    this.update();
  }

  setClip(range: ClipRange | null, suggested = false): void {
    if (!range && this.drag && this.drag.kind !== "scrub") this.turnOff(false);
    const d = this.drag;
    if (range && d && (d.kind === "edge" || d.kind === "move") && !d.moved) d.from = range;
    this.clip = range;
    this.suggested = !!range && suggested;
    this.update();
  }

  markEdge(edge: "start" | "end" | null): void {
    this.marking = edge;
    this.placeEdgeTimes();
  }

  get isScrubbing(): boolean {
    const k = this.drag?.kind;
    return k === "scrub" || k === "edge" || k === "select";
  }

  get zoomed(): boolean {
    return isZoomed(this.view, this.duration);
  }

  hidePreview(): void {
    this.preview.hidden = true;
  }

  zoomIn(): void {
    this.zoomAboutPlayhead(2);
  }

  zoomOut(): void {
    this.zoomAboutPlayhead(0.5);
  }

  fit(): void {
    this.applyView(wholeView(this.duration));
  }

  zoomToClip(): void {
    if (this.clip) this.applyView(zoomToRange(this.clip, this.duration));
  }

  toggleZoom(): void {
    const d = this.duration;
    if (this.clip && !showsRange(this.view, this.clip, d)) this.zoomToClip();
    else if (this.zoomed) this.fit();
    else this.applyView(centreOn(this.time, Math.min(TOGGLE_SPAN_SECS, d), d));
  }

  reveal(t: number): void {
    const next = reveal(this.view, clamp(t, 0, this.duration), this.duration);
    if (next.start !== this.view.start || next.end !== this.view.end) this.applyView(next);
  }

  // ---- View

  private get duration(): number {
    return this.model?.duration ?? 0;
  }

  private get hasFootage(): boolean {
    return !!this.model && this.model.segments.length > 0 && this.model.duration > 0;
  }

  private zoomAboutPlayhead(f: number): void {
    if (!this.hasFootage) return;
    const v = this.view;
    const anchor = this.time >= v.start && this.time <= v.end ? this.time : (v.start + v.end) / 2;
    this.applyView(zoomBy(v, f, anchor, this.duration));
  }

  private applyView(v: View): void {
    this.view = normalise(v, this.duration);
    this.render();
    if (this.drag && this.pointer) this.reapplyDrag();
    else if (!this.preview.hidden && this.pointer) this.showPreview(this.pointer.x, false);
  }

  private pauseFollow(): void {
    this.followPauseUntil = performance.now() + FOLLOW_PAUSE_MS;
  }

  private follow(): void {
    if (!this.model || this.drag || this.over || performance.now() < this.followPauseUntil || !this.zoomed) return;
    const next = reveal(this.view, clamp(this.time, 0, this.duration), this.duration);
    if (next.start !== this.view.start || next.end !== this.view.end) this.applyView(next);
  }

  private xAt(t: number): number {
    return xOf(t, this.view, this.width);
  }

  private timeAt(x: number, clampToView = true): number {
    return timeAtX(x, this.view, this.width, clampToView);
  }

  private secsPerPx(): number {
    return viewLength(this.view) / this.width;
  }

  // ---- Rendering

  private wantsGraph(): boolean {
    return this.graphShown || this.moments.length > 0;
  }

  render(): void {
    for (const lane of [this.bands, this.laneBoss, this.laneKill, this.breaks, this.axis]) lane.replaceChildren();
    this.tip.hidden = true;
    this.root.classList.toggle("empty", !this.hasFootage);
    this.width = Math.max(1, this.root.clientWidth);
    this.drawn = { ...this.view };
    this.headPx = NaN;
    this.overHeadPx = NaN;
    this.placeGhost();
    this.drawGraph();
    this.updateZoomButtons();
    if (!this.reported || this.reported.start !== this.view.start || this.reported.end !== this.view.end) {
      this.reported = { ...this.view };
      this.cb.view({ ...this.view });
    }
    if (this.model && this.hasFootage) {
      this.drawBands();
      this.drawFightBars();
      this.drawMarkers(this.model);
      this.drawBreaks(this.model);
      this.drawAxis(this.model);
    }
    this.drawMoments();
    this.update();
  }

  private drawBands(): void {
    for (const e of this.stays.overlapping(this.view.start, this.view.end)) {
      if (e.tEnd <= this.view.start || e.t >= this.view.end) continue;
      const a = Math.max(e.t, this.view.start);
      const band = this.bands.appendChild(el("div", e.t < this.view.start ? "tl-band cut" : "tl-band"));
      band.style.left = `${this.xAt(a)}px`;
      band.style.width = `${this.xAt(Math.min(e.tEnd, this.view.end)) - this.xAt(a)}px`;
      band.appendChild(el("span")).textContent = e.name;
    }
  }

  /** The markers whose time lies in [from, to], by binary search over the time-sorted list. */
  private markersIn(model: TimelineModel, from: number, to: number): Marker[] {
    const i = firstAtOrAfter(model.markers, from, (m) => m.t);
    const j = firstAtOrAfter(model.markers, to + 1e-9, (m) => m.t);
    return model.markers.slice(i, j);
  }

  /** A bar under each boss fight in view, cut to the timeline's width: one begun before the view starts at its left edge. */
  private drawFightBars(): void {
    for (const m of this.fights.overlapping(this.view.start, this.view.end)) {
      const [a, b] = fightBarSpan(this.xAt(m.tStart!), this.xAt(m.t), this.width);
      const bar = this.laneBoss.appendChild(el("div", "fight-bar"));
      bar.style.left = `${a}px`;
      bar.style.width = `${b - a}px`;
    }
  }

  private drawMarkers(model: TimelineModel): void {
    const slack = this.secsPerPx();
    const inView = this.markersIn(model, this.view.start - slack, this.view.end + slack);
    const xOfMarker = (m: Marker) => this.xAt(m.t);
    const bosses = inView.filter((m) => m.kind !== "kill");
    for (const c of cluster(bosses, xOfMarker, BOSS_CLUSTER_PX)) this.laneBoss.append(this.markerButton(c));
    if (!this.showKills) return;
    const kills = inView.filter((m) => m.kind === "kill");
    for (const c of cluster(kills, xOfMarker, KILL_CLUSTER_PX)) this.laneKill.append(this.markerButton(c));
  }

  private markerButton(c: Cluster<Marker>): HTMLButtonElement {
    const rep = c.items.find((m) => m.kind === "boss") ?? c.items.at(-1)!;
    const b = el("button", `mk mk-${rep.kind}`);
    b.type = "button";
    b.style.left = `${c.x}px`;
    b.dataset.ts = String(rep.ts);
    b.setAttribute("aria-label", c.items.map((m) => `${m.label} ${m.detail}`.trim()).join(", "));
    b.innerHTML = markerGlyph(rep);
    fallBackOnBrokenGlyphs(b);
    if (c.items.length > 1) b.appendChild(el("span", "mk-n")).textContent = String(c.items.length);
    b.addEventListener("pointerenter", () => {
      clearTimeout(this.tipTimer);
      this.hovered = rep;
      this.hidePreview();
      this.showMarkerTip(c.items, b);
      this.update();
    });
    b.addEventListener("pointerleave", () => this.hideTipSoon());
    b.addEventListener("click", (e) => this.cb.select(rep, e.shiftKey));
    return b;
  }

  private drawMoments(): void {
    this.laneMoment.replaceChildren();
    const slack = this.secsPerPx();
    const from = firstAtOrAfter(this.moments, this.view.start - slack, (m) => m.t);
    const inView = this.moments.slice(from, firstAtOrAfter(this.moments, this.view.end + slack + 1e-9, (m) => m.t));
    for (const c of cluster(inView, (m) => this.xAt(m.t), MOMENT_CLUSTER_PX)) {
      const rep = c.items[0]!;
      const b = this.laneMoment.appendChild(el("button", `mk mk-moment mm-${rep.kind}`));
      b.type = "button";
      b.style.left = `${c.x}px`;
      b.dataset.fights = [...new Set(c.items.map((m) => m.fight ?? ""))].filter(Boolean).join(" ");
      b.setAttribute("aria-label", c.items.map((m) => m.label).join(", "));
      if (c.items.length > 1) b.appendChild(el("span", "mk-n")).textContent = String(c.items.length);
      b.addEventListener("pointerenter", () => {
        clearTimeout(this.tipTimer);
        this.hidePreview();
        this.showMomentTip(c.items, b);
      });
      b.addEventListener("pointerleave", () => this.hideTipSoon());
      b.addEventListener("click", (e) => this.cb.moment(rep, e.shiftKey));
    }
  }

  private drawBreaks(model: TimelineModel): void {
    for (const b of model.runBreaks()) {
      if (b.t < this.view.start || b.t > this.view.end) continue;
      const mark = this.breaks.appendChild(el("div", "tl-break"));
      mark.style.left = `${this.xAt(b.t)}px`;
      mark.title = b.kind === "deleted" ? "Footage taken out here" : "Recording restarted here";
    }
  }

  private drawAxis(model: TimelineModel): void {
    const count = Math.min(10, Math.max(2, Math.floor(this.width / 120)));
    const step = axisStep(viewLength(this.view), count);
    const labels = this.timeMode === "video" ? this.videoLabels(step) : this.clockLabels(model, step);
    for (const { t, text } of labels) {
      const x = this.xAt(t);
      const end = x <= AXIS_END_PX ? " first" : x >= this.width - AXIS_END_PX ? " last" : "";
      const label = this.axis.appendChild(el("span", `tl-tick${end}`));
      label.style.left = `${x}px`;
      label.textContent = text;
    }
  }

  private videoLabels(step: number): Array<{ t: number; text: string }> {
    const out: Array<{ t: number; text: string }> = [];
    for (let k = Math.ceil(this.view.start / step - 1e-9); k * step <= this.view.end + 1e-9; k++) {
      out.push({ t: k * step, text: formatVideoTime(k * step) });
    }
    if (out.length < 2) out.push({ t: this.view.end, text: formatVideoTime(this.view.end) });
    return out;
  }

  private clockLabels(model: TimelineModel, step: number): Array<{ t: number; text: string }> {
    const out: Array<{ t: number; text: string }> = [];
    const startTs = model.tToTs(this.view.start);
    if (startTs === null) return out;
    const offsetMs = -new Date(startTs).getTimezoneOffset() * 60_000;
    const stepMs = step * 1000;
    const gap = CLOCK_LABEL_GAP_PX * this.secsPerPx();
    let prev: { t: number; ts: number } | null = null;
    const segs = model.segments;
    for (let i = Math.max(0, lastAtOrBefore(segs, this.view.start, (s) => s.t)); i < segs.length; i++) {
      const s = segs[i]!;
      if (s.t > this.view.end) break;
      const a = Math.max(s.t, this.view.start);
      const b = Math.min(s.t + s.dur, this.view.end);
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

  // ---- Graph

  private readColours(): { green: string; blue: string; red: string } {
    if (!this.colours) {
      const css = getComputedStyle(document.documentElement);
      const read = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
      this.colours = { green: read("--green", "#79c25f"), blue: read("--blue", "#59b6e0"), red: read("--red", "#e0564b") };
    }
    return this.colours;
  }

  private drawGraph(): void {
    const show = this.wantsGraph() && this.hasFootage;
    this.graph.hidden = !show;
    this.root.classList.toggle("has-graph", show);
    if (!show || !this.model) return;
    const columns = Math.max(1, Math.round(this.width));
    const dpr = window.devicePixelRatio || 1;
    this.graph.width = Math.round(columns * dpr);
    this.graph.height = Math.round(GRAPH_HEIGHT * dpr);
    this.graph.style.width = `${columns}px`;
    const ctx = this.graph.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, columns, GRAPH_HEIGHT);
    const { hp, prayer } = this.fractions(this.model, columns);
    const damage = this.damageColumns(this.model, columns);
    const colours = this.readColours();
    ctx.fillStyle = colours.red;
    const colWidth = this.width / columns;
    damage.forEach((f, i) => {
      if (f <= 0) return;
      const h = Math.max(3, f * (GRAPH_HEIGHT - 2));
      ctx.fillRect(i * colWidth - 0.5, GRAPH_HEIGHT - h, Math.max(1.5, colWidth), h);
    });
    this.stepLine(ctx, prayer, colWidth, colours.blue);
    this.stepLine(ctx, hp, colWidth, colours.green);
  }

  private column(t: number, columns: number): number {
    const x = t - this.view.start;
    return Math.min(columns - 1, Math.max(0, Math.floor((x * columns) / viewLength(this.view) + 1e-9)));
  }

  /** The smallest HP and prayer fraction per column, walking only the ticks in view. */
  private fractions(model: TimelineModel, columns: number): { hp: Array<number | null>; prayer: Array<number | null> } {
    const hp = new Array<number | null>(columns).fill(null);
    const prayer = new Array<number | null>(columns).fill(null);
    const ticks = model.ticks;
    const put = (list: Array<number | null>, a: number, b: number, f: number | null) => {
      if (f === null) return;
      for (let c = a; c <= b; c++) list[c] = list[c] === null ? f : Math.min(list[c]!, f);
    };
    const frac = (v: number | null, max: number | null) =>
      v !== null && max !== null && max > 0 ? clamp(v / max, 0, 1) : null;
    for (let i = Math.max(0, lastAtOrBefore(ticks, this.view.start, (k) => k.t)); i < ticks.length; i++) {
      const k = ticks[i]!;
      if (k.t >= this.view.end) break;
      const next = ticks[i + 1];
      const end = next && next.t - k.t <= 1.3 ? next.t : k.t + 0.6;
      const a = this.column(k.t, columns);
      const b = Math.max(a, this.column(end, columns) - (end < this.view.end ? 1 : 0));
      put(hp, a, b, frac(k.hp, k.maxHp));
      put(prayer, a, b, frac(k.prayer, k.maxPrayer));
    }
    return { hp, prayer };
  }

  private damageColumns(model: TimelineModel, columns: number): number[] {
    const out = new Array<number>(columns).fill(0);
    const rows = model.damage;
    for (let i = firstAtOrAfter(rows, this.view.start, (r) => r.t); i < rows.length && rows[i]!.t <= this.view.end; i++) {
      const r = rows[i]!;
      if (r.amount <= 0) continue;
      const c = this.column(r.t, columns);
      out[c] = Math.max(out[c]!, Math.min(1, r.amount / this.largestMaxHp));
    }
    return out;
  }

  private stepLine(ctx: CanvasRenderingContext2D, values: Array<number | null>, colWidth: number, colour: string): void {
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

  // ---- State shown over the lanes

  private moveHead(): void {
    if (!this.drawn || this.drawn.start !== this.view.start || this.drawn.end !== this.view.end) return;
    const d = this.duration;
    const t = clamp(this.time, 0, d);
    const frac = (t - this.view.start) / (viewLength(this.view) || 1);
    const dpr = window.devicePixelRatio || 1;
    const px = Math.round(frac * this.width * dpr);
    if (px !== this.headPx) {
      this.headPx = px;
      this.head.hidden = frac < 0 || frac > 1 || !this.hasFootage;
      this.head.style.transform = `translateX(${px / dpr}px)`;
      this.played.style.width = `${clamp(frac, 0, 1) * 100}%`;
    }
    if (!this.overview.hidden && d > 0) {
      const opx = Math.round((t / d) * this.overview.clientWidth * dpr);
      if (opx !== this.overHeadPx) {
        this.overHeadPx = opx;
        this.ovHead.style.left = `${opx / dpr}px`;
      }
    }
  }

  update(): void {
    this.moveHead();
    const fight = this.hovered ?? this.selected;
    this.span.hidden = !fight || fight.tStart === null || !this.hasFootage;
    if (fight && fight.tStart !== null) this.placeSpan(this.span, fight.tStart, fight.t);
    this.placeRange();
    this.zoomButtons.clip.disabled = !this.clip;
    this.zoomButtons.clip.classList.toggle("tz-off", !this.clip);
    this.zoomButtons.clip.title = this.suggested ? "Zoom to the selected fight (Z)" : "Zoom to the clip range (Z)";
    const selTs = this.selected ? String(this.selected.ts) : null;
    for (const b of this.root.querySelectorAll<HTMLElement>(".tl-lane-boss .mk, .tl-lane-kill .mk")) {
      b.classList.toggle("selected", b.dataset.ts === selTs);
    }
    const selFight = this.selected && (this.selected.kind === "boss" || this.selected.kind === "kill") ? fightId(this.selected) : null;
    for (const b of this.laneMoment.querySelectorAll<HTMLElement>(".mk")) {
      b.classList.toggle("other", selFight !== null && !(b.dataset.fights ?? "").split(" ").includes(selFight));
    }
    this.placeEdgeTimes();
  }

  private placeSpan(e: HTMLElement, a: number, b: number): void {
    e.style.left = `${this.xAt(a)}px`;
    e.style.width = `${Math.max(0, this.xAt(b) - this.xAt(a))}px`;
  }

  private shownRange(): ClipRange | null {
    return this.draft ?? this.clip;
  }

  private placeRange(): void {
    const r = this.shownRange();
    this.range.hidden = !r || !this.hasFootage;
    this.dim.hidden = !r || this.suggested || !!this.draft || !this.hasFootage;
    this.ovRange.hidden = !r || this.overview.hidden;
    if (!r) return;
    const provisional = !!this.draft;
    this.range.classList.toggle("suggested", this.suggested && !provisional);
    this.range.classList.toggle("cut-start", r.start < this.view.start);
    this.range.classList.toggle("cut-end", r.end > this.view.end);
    const a = clamp(this.xAt(r.start), -1, this.width + 1);
    const b = clamp(this.xAt(r.end), -1, this.width + 1);
    this.range.style.left = `${a}px`;
    this.range.style.width = `${Math.max(0, b - a)}px`;
    this.dim.style.left = `${(clamp((r.start - this.view.start) / viewLength(this.view), -0.001, 1.001)) * 100}%`;
    this.dim.style.width = `${Math.max(0, clamp((r.end - this.view.start) / viewLength(this.view), -0.001, 1.001) - clamp((r.start - this.view.start) / viewLength(this.view), -0.001, 1.001)) * 100}%`;
    const d = this.duration || 1;
    this.ovRange.style.left = `${(r.start / d) * 100}%`;
    this.ovRange.style.width = `${((r.end - r.start) / d) * 100}%`;
  }

  private edgeShown(edge: "start" | "end"): boolean {
    const drag = this.drag;
    if (this.marking === edge || this.hoverEdge === edge) return true;
    if (drag?.kind === "edge") return drag.edge === edge;
    return (drag?.kind === "move" || drag?.kind === "select") && drag.moved;
  }

  private placeEdgeTimes(): void {
    const r = this.shownRange();
    const shown: Array<{ e: HTMLElement; x: number }> = [];
    (["start", "end"] as const).forEach((edge, i) => {
      const e = this.edgeTimes[i]!;
      const t = r?.[edge];
      e.hidden = !r || !this.model || t === undefined || t < this.view.start || t > this.view.end || !this.edgeShown(edge);
      if (e.hidden || !this.model || t === undefined) return;
      e.textContent = formatTimeAt(this.model, t, this.timeMode, true);
      shown.push({ e, x: this.xAt(t) });
    });
    const boxes = shown.map((s) => ({ ...s, w: s.e.offsetWidth }));
    if (boxes.length === 2) {
      const [a, b] = boxes as [typeof boxes[0], typeof boxes[0]];
      const need = (a.w + b.w) / 2 + 4;
      if (b.x - a.x < need) {
        const mid = (a.x + b.x) / 2;
        a.x = mid - need / 2 - 2;
        b.x = mid + need / 2 + 2;
      }
    }
    for (const s of boxes) s.e.style.left = `${this.keepInside(s.x - s.w / 2, s.w)}px`;
  }

  private keepInside(left: number, w: number): number {
    return clamp(left, -EDGE_SLACK_PX, this.width + EDGE_SLACK_PX - w);
  }

  private placeGhost(): void {
    const d = this.drag;
    const at = d && (d.kind === "edge" || d.kind === "select") ? d.playhead : null;
    this.ghost.hidden = at === null;
    if (at !== null) this.ghost.style.left = `${this.xAt(at)}px`;
  }

  private setHoverEdge(edge: "start" | "end" | null): void {
    this.hoverEdge = edge;
    this.placeEdgeTimes();
  }

  // ---- Zoom buttons and overview

  private makeZoomButtons(box: HTMLElement): TimelineView["zoomButtons"] {
    box.replaceChildren();
    const make = (kind: "out" | "in" | "fit" | "clip", text: string, title: string, label: string | null, act: () => void) => {
      const b = box.appendChild(el("button", "tz-btn"));
      b.type = "button";
      b.dataset.zoom = kind;
      b.textContent = text;
      b.title = title;
      if (label) b.setAttribute("aria-label", label);
      b.addEventListener("click", act);
      return b;
    };
    return {
      out: make("out", "−", "Zoom out (−, or scroll over the timeline)", "Zoom out", () => this.zoomOut()),
      in: make("in", "+", "Zoom in (+, or scroll over the timeline)", "Zoom in", () => this.zoomIn()),
      fit: make("fit", "Fit", "Show the whole replay (Z when zoomed in)", null, () => this.fit()),
      clip: make("clip", "Clip", "Zoom to the clip range (Z)", null, () => this.zoomToClip()),
    };
  }

  private updateZoomButtons(): void {
    const zoomed = this.zoomed;
    this.zoomButtons.out.disabled = !zoomed;
    this.zoomButtons.fit.disabled = !zoomed;
    this.zoomButtons.in.disabled = !this.hasFootage || atSmallestSpan(this.view, this.duration);
    this.root.classList.toggle("zoomed", zoomed);
    this.overview.hidden = !zoomed;
    if (!zoomed) return;
    const d = this.duration || 1;
    this.ovBox.style.left = `${(this.view.start / d) * 100}%`;
    this.ovBox.style.width = `${(viewLength(this.view) / d) * 100}%`;
  }

  // ---- Tips and preview

  private hideTipSoon(): void {
    clearTimeout(this.tipTimer);
    this.tipTimer = window.setTimeout(() => {
      this.tip.hidden = true;
      if (this.hovered) {
        this.hovered = null;
        this.update();
      }
    }, TIP_HIDE_MS);
  }

  private placeTip(anchor: HTMLElement): void {
    this.tip.hidden = false;
    const x = anchor.offsetLeft;
    this.tip.style.left = `${this.keepInside(x - this.tip.offsetWidth / 2, this.tip.offsetWidth)}px`;
  }

  private showMarkerTip(items: Marker[], anchor: HTMLElement): void {
    this.tip.replaceChildren();
    const newest = [...items].reverse();
    for (const m of newest.slice(0, TIP_ROWS)) {
      const row = this.tip.appendChild(el("div", "tip-row"));
      row.insertAdjacentHTML("beforeend", markerGlyph(m));
      fallBackOnBrokenGlyphs(row);
      row.appendChild(el("b")).textContent = m.label;
      if (m.detail) row.appendChild(el("span", "tip-detail")).textContent = m.detail;
      if (m.stats) row.appendChild(el("span", "tip-stats")).textContent = formatFightStats(m.stats);
      row.appendChild(el("time")).textContent = markerTimeText(m, this.timeMode);
      row.addEventListener("click", (e) => this.cb.select(m, e.shiftKey));
    }
    if (items.length > TIP_ROWS) this.tip.appendChild(el("div", "tip-more")).textContent = `+${items.length - TIP_ROWS} more in the list`;
    const single = items.length === 1 ? items[0]! : null;
    let hint: string;
    if (single?.kind === "bookmark") hint = "Click: what led up to it · Shift+click: the moment";
    else hint = `${items.length > 1 ? "Click a row to watch that fight" : "Click: watch the fight"} · Shift+click: the kill`;
    this.tip.appendChild(el("div", "tip-hint")).textContent = hint;
    this.placeTip(anchor);
  }

  private showMomentTip(items: MomentMark[], anchor: HTMLElement): void {
    this.tip.replaceChildren();
    for (const m of items.slice(0, TIP_ROWS)) {
      const row = this.tip.appendChild(el("div", "tip-row"));
      row.appendChild(el("b")).textContent = m.label;
      if (m.detail) row.appendChild(el("span", "tip-detail")).textContent = m.detail;
      if (m.fightName) row.appendChild(el("span", "tip-detail")).textContent = m.fightName;
      row.appendChild(el("time")).textContent = this.timeMode === "video" ? formatVideoTime(m.t) : formatClock(m.ts);
      row.addEventListener("click", (e) => this.cb.moment(m, e.shiftKey));
    }
    if (items.length > TIP_ROWS) this.tip.appendChild(el("div", "tip-more")).textContent = `+${items.length - TIP_ROWS} more`;
    this.tip.appendChild(el("div", "tip-hint")).textContent = "Click: just before it · Shift+click: the moment";
    this.placeTip(anchor);
  }

  private showPreview(x: number, overGraph: boolean): void {
    const model = this.model;
    if (!model || !this.hasFootage) return;
    const t = this.timeAt(x);
    const lines = [`${formatTimeAt(model, t, this.timeMode)}  ·  −${formatDuration(model.duration - t)}`];
    const encounter = model.encounterAt(t);
    if (encounter) lines.push(encounter.name);
    const room = this.roomAt?.(t);
    if (room) lines.push(room);
    if (overGraph) {
      const k = model.tickAt(t);
      const parts = [];
      if (k && (k.maxHp ?? 0) > 0) parts.push(`HP ${k.hp}/${k.maxHp}`);
      if (k && (k.maxPrayer ?? 0) > 0) parts.push(`Prayer ${k.prayer}/${k.maxPrayer}`);
      if (parts.length) lines.push(parts.join(" · "));
    }
    this.previewText.textContent = lines.join("\n");
    const seg = model.segmentAt(t);
    this.loadThumb(seg ? this.cb.source().thumb(seg) : null);
    this.preview.hidden = false;
    this.preview.style.left = `${this.keepInside(x - this.preview.offsetWidth / 2, this.preview.offsetWidth)}px`;
  }

  private loadThumb(src: string | null): void {
    this.thumb.want = src ?? "";
    if (!src) {
      this.previewImg.hidden = true;
      return;
    }
    const now = performance.now();
    if (this.thumb.pending && now - this.thumb.since < THUMB_WAIT_MS) return;
    if (this.previewImg.getAttribute("src") === src) return;
    this.thumb.pending = true;
    this.thumb.since = now;
    this.previewImg.src = src;
  }

  private thumbSettled(): void {
    this.thumb.pending = false;
    if (this.thumb.want && this.previewImg.getAttribute("src") !== this.thumb.want) this.loadThumb(this.thumb.want);
  }

  // ---- Input

  private listen(): void {
    const r = this.root;
    r.addEventListener("pointerdown", (e) => this.onDown(e));
    r.addEventListener("pointermove", (e) => this.onMove(e));
    r.addEventListener("pointerup", (e) => this.onUp(e, false));
    r.addEventListener("pointercancel", (e) => this.onUp(e, true));
    r.addEventListener("lostpointercapture", (e) => this.onUp(e, true));
    r.addEventListener("pointerleave", () => {
      if (!this.drag) this.hidePreview();
    });
    r.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    this.tip.addEventListener("pointerenter", () => clearTimeout(this.tipTimer));
    this.tip.addEventListener("pointerleave", () => this.hideTipSoon());
    this.previewImg.addEventListener("load", () => {
      this.previewImg.hidden = false;
      this.thumbSettled();
    });
    this.previewImg.addEventListener("error", () => {
      this.previewImg.hidden = true;
      this.thumbSettled();
    });
    this.overview.addEventListener("pointerdown", (e) => this.onOverviewDown(e));
    window.addEventListener("keydown", (e) => this.onKey(e, true), true);
    window.addEventListener("keyup", (e) => this.onKey(e, false), true);
    new ResizeObserver(() => {
      if (Math.max(1, this.root.clientWidth) !== this.width) this.render();
    }).observe(r);
  }

  private localX(e: { clientX: number }): number {
    return e.clientX - this.root.getBoundingClientRect().left;
  }

  private outsideTargets(target: EventTarget | null): boolean {
    const t = target as HTMLElement | null;
    return !!t?.closest?.(".mk, .tl-tip, .tl-over");
  }

  private onDown(e: PointerEvent): void {
    if (e.button !== 0 || this.drag || this.over || !this.model || !this.hasFootage || this.outsideTargets(e.target)) return;
    const x = this.localX(e);
    this.pointer = { x, clientX: e.clientX, ctrl: e.ctrlKey || e.altKey };
    this.panned = false;
    this.root.setPointerCapture?.(e.pointerId);
    const target = e.target as HTMLElement;
    const handle = target.closest<HTMLElement>(".rg-handle");
    const t0 = this.timeAt(x, false);
    if ((handle || target.closest(".rg-body")) && this.clip) this.hidePreview();
    if (handle && this.clip) {
      const edge = handle.dataset.edge === "start" ? "start" : "end";
      const at = this.clip[edge];
      const ghosted = Math.abs(this.xAt(this.time) - this.xAt(at)) > 1 ? this.time : null;
      this.drag = { kind: "edge", edge, from: { ...this.clip }, x0: x, t0, moved: false, playhead: ghosted };
      this.hold(true);
      this.seekNow(at);
      this.root.classList.add("trimming");
      this.lastSnap = null;
      this.showRangeTip();
    } else if (target.closest(".rg-body") && this.clip) {
      this.drag = { kind: "move", from: { ...this.clip }, x0: x, t0, moved: false };
      this.root.classList.add("moving");
    } else if (e.shiftKey) {
      const anchor = target.closest(".tl-knob") ? this.time : this.timeAt(x);
      this.drag = { kind: "select", t0: anchor, x0: x, moved: false, playhead: null };
      this.seekNow(anchor);
    } else {
      this.drag = { kind: "scrub", x0: x, moved: false };
      this.root.classList.add("scrubbing");
      this.seekSoon(this.timeAt(x));
      this.showPreview(x, false);
    }
    this.placeGhost();
    e.preventDefault();
  }

  private onMove(e: PointerEvent): void {
    const x = this.localX(e);
    this.pointer = { x, clientX: e.clientX, ctrl: e.ctrlKey || e.altKey };
    if (!this.drag) {
      if (this.outsideTargets(e.target)) this.hidePreview();
      else this.showPreview(x, this.overGraph(e));
      return;
    }
    this.applyDrag(x);
    this.keepEdgePan();
  }

  private overGraph(e: PointerEvent): boolean {
    if (this.graph.hidden) return false;
    const box = this.graph.getBoundingClientRect();
    return e.clientY >= box.top - 2 && e.clientY <= box.bottom + 2;
  }

  private reapplyDrag(): void {
    if (this.pointer) this.applyDrag(this.pointer.x);
  }

  private snapReach(): number {
    return this.pointer?.ctrl ? 0 : SNAP_PX * this.secsPerPx();
  }

  private targets(times: number[], playhead: number | null): SnapTarget[] {
    const model = this.model;
    const src = model ? { markers: model.markers, showKills: this.showKills, tickEdges: (a: number, b: number) => this.cb.ticks(a, b) } : null;
    return snapTargets(src, times, this.snapReach(), playhead);
  }

  private applyDrag(x: number): void {
    const d = this.drag;
    if (!d || d.kind === "off" || !this.model) return;
    const travelled = Math.abs(x - d.x0);
    if (d.kind === "scrub") {
      if (!d.moved && travelled >= EDIT_TRAVEL_PX) {
        d.moved = true;
        this.hold(true);
      }
      this.seekSoon(this.timeAt(x));
      this.showPreview(x, false);
      return;
    }
    if (d.kind === "select") {
      this.applySelect(d, x, travelled);
      return;
    }
    if (!d.moved && travelled < EDIT_TRAVEL_PX) return;
    d.moved = true;
    const dur = this.duration;
    const t = this.timeAt(x, false);
    let result: Snapped;
    if (d.kind === "edge") {
      const moved = d.from[d.edge] + (t - d.t0);
      const at = this.zoomed ? clamp(moved, this.view.start, this.view.end) : moved;
      // The playhead follows the dragged edge; the place it was taken from (the ghost) is what snaps.
      result = dragEdge(d.from, d.edge, at, dur, this.targets([at], d.playhead), this.snapReach());
    } else {
      const shift = t - d.t0;
      const moved = { start: d.from.start + shift, end: d.from.end + shift };
      const onEdge = Math.abs(this.time - (this.clip?.start ?? NaN)) < 1e-6 || Math.abs(this.time - (this.clip?.end ?? NaN)) < 1e-6;
      result = moveRange(d.from, shift, dur, this.targets([moved.start, moved.end], onEdge ? null : this.time), this.snapReach());
    }
    this.lastSnap = result.snapped;
    this.clip = result.range;
    this.suggested = false;
    this.cb.clip(result.range);
    if (d.kind === "edge") this.seekSoon(result.range[d.edge]);
    this.showRangeTip();
    this.update();
  }

  private applySelect(d: Extract<Drag, { kind: "select" }>, x: number, travelled: number): void {
    if (!d.moved) {
      if (travelled < SELECT_TRAVEL_PX) return;
      d.moved = true;
      d.playhead = this.time;
      this.hold(true);
      this.root.classList.add("trimming");
      this.hidePreview();
    }
    const t = this.timeAt(x);
    const result = drawRange(d.t0, t, this.duration, this.targets([d.t0, t], null), this.snapReach());
    this.draft = result.range;
    this.lastSnap = result.snapped;
    const moving = t >= d.t0 ? result.range.end : result.range.start;
    this.seekSoon(moving);
    this.placeGhost();
    this.showRangeTip();
    this.update();
  }

  private onUp(e: PointerEvent, cancelled: boolean): void {
    const d = this.drag;
    if (!d) return;
    this.root.releasePointerCapture?.(e.pointerId);
    this.drag = null;
    this.stopEdgePan();
    if (d.kind === "move" && !d.moved) this.seekNow(this.timeAt(d.x0));
    if (d.kind === "scrub") this.flushSeek();
    if (d.kind === "select" && d.moved) this.endSelect(d, cancelled);
    this.escapeSwallow = false;
    this.finishDrag();
  }

  private endSelect(d: Extract<Drag, { kind: "select" }>, cancelled: boolean): void {
    const draft = this.draft;
    this.draft = null;
    if (cancelled || !draft) {
      this.seekNow(d.t0);
      return;
    }
    this.clip = draft;
    this.suggested = false;
    this.cb.clip(draft);
    this.seekNow(draft.start);
  }

  private finishDrag(): void {
    this.root.classList.remove("trimming", "moving", "scrubbing");
    this.rtip.hidden = true;
    this.lastSnap = null;
    this.hold(false);
    if (this.panned) this.pauseFollow();
    this.panned = false;
    this.placeGhost();
    this.update();
  }

  /** Cancels a running drag (a new model, a cleared range); the pointer may still be down. */
  private cancelDrag(): void {
    if (this.drag && this.drag.kind !== "off") this.turnOff(false);
  }

  private turnOff(select: boolean): void {
    const d = this.drag;
    if (d?.kind === "select" && d.moved) this.endSelect(d, true);
    this.draft = null;
    this.drag = { kind: "off", select };
    this.stopEdgePan();
    this.finishDrag();
  }

  private onKey(e: KeyboardEvent, down: boolean): void {
    if (down && e.key === "Escape") {
      if (this.drag?.kind === "select") {
        this.turnOff(true);
        this.escapeSwallow = true;
      }
      if (this.escapeSwallow) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
      return;
    }
    if ((e.key === "Control" || e.key === "Alt") && this.pointer && this.drag && this.drag.kind !== "scrub" && this.drag.kind !== "off") {
      this.pointer.ctrl = down ? true : e.ctrlKey || e.altKey;
      this.reapplyDrag();
    }
  }

  private hold(on: boolean): void {
    if (on === this.held) return;
    this.held = on;
    this.cb.holdVideo(on);
  }

  private seekSoon(t: number): void {
    this.time = t;
    this.moveHead();
    this.pendingSeek = t;
    if (this.seekFrame) return;
    this.seekFrame = requestAnimationFrame(() => {
      this.seekFrame = 0;
      this.flushSeek();
    });
  }

  private flushSeek(): void {
    if (this.pendingSeek === null) return;
    const t = this.pendingSeek;
    this.pendingSeek = null;
    this.cb.seek(t);
  }

  private seekNow(t: number): void {
    this.pendingSeek = null;
    this.time = t;
    this.moveHead();
    this.cb.seek(t);
  }

  private showRangeTip(): void {
    const r = this.shownRange();
    const model = this.model;
    if (!r || !model) return;
    const d = this.drag;
    const fmt = (t: number) => formatTimeAt(model, t, this.timeMode, true);
    let html: string;
    let at: number;
    if (d?.kind === "edge") {
      html = `<b>${d.edge === "start" ? "Begin" : "End"}</b> ${escapeHtml(fmt(r[d.edge]))}`;
      at = r[d.edge];
    } else {
      html = escapeHtml(`${fmt(r.start)} – ${fmt(r.end)}`);
      at = (r.start + r.end) / 2;
    }
    html += escapeHtml(` · ${formatDuration(r.end - r.start)} long`);
    if (this.lastSnap) html += ` <span class="rt-snap">${escapeHtml(`Snapped to ${this.lastSnap.label}`)}</span>`;
    this.rtip.innerHTML = html;
    this.rtip.hidden = false;
    this.rtip.style.left = `${this.keepInside(this.xAt(at) - this.rtip.offsetWidth / 2, this.rtip.offsetWidth)}px`;
  }

  // ---- Wheel, overview and edge pan

  private onWheel(e: WheelEvent): void {
    if (!this.hasFootage) return;
    const overOverview = !!(e.target as HTMLElement).closest?.(".tl-over");
    const dx = wheelPixels(e.deltaX, e.deltaMode, this.width);
    const dy = wheelPixels(e.deltaY, e.deltaMode, this.width);
    const horizontal = Math.abs(dx) > Math.abs(dy) || (e.shiftKey && !e.ctrlKey);
    if (horizontal) {
      const px = Math.abs(dx) >= Math.abs(dy) ? dx : dy;
      if (!this.zoomed || px === 0) return;
      this.wheel.px += px;
    } else if (dy !== 0) {
      this.wheel.factor *= wheelZoomFactor(dy);
      this.wheel.anchorX = overOverview ? null : this.localX(e);
    } else {
      return;
    }
    e.preventDefault();
    this.pauseFollow();
    if (!this.wheel.frame) this.wheel.frame = requestAnimationFrame(() => this.wheelFrame());
  }

  private wheelFrame(): void {
    const { factor, anchorX, px } = this.wheel;
    this.wheel = { factor: 1, anchorX: null, px: 0, frame: 0 };
    const d = this.duration;
    const anchor = anchorX === null ? (this.view.start + this.view.end) / 2 : this.timeAt(anchorX);
    let next = zoomBy(this.view, factor, anchor, d);
    next = panBy(next, wheelPanSecs(px, next), d);
    if (this.drawn && next.start === this.drawn.start && next.end === this.drawn.end) {
      this.view = next;
      this.moveHead();
    } else {
      this.applyView(next);
    }
  }

  private onOverviewDown(e: PointerEvent): void {
    if (e.button !== 0 || this.drag || !this.model) return;
    e.stopPropagation();
    e.preventDefault();
    const box = this.overview.getBoundingClientRect();
    const timeAtOver = (clientX: number) => clamp((clientX - box.left) / Math.max(1, box.width), 0, 1) * this.duration;
    if (!(e.target as HTMLElement).closest(".ov-box")) {
      this.applyView(centreOn(timeAtOver(e.clientX), viewLength(this.view), this.duration));
    }
    this.over = { x0: e.clientX, view: { ...this.view } };
    this.overview.classList.add("dragging");
    this.overview.setPointerCapture?.(e.pointerId);
    this.pauseFollow();
    let frame = 0;
    let lastX = e.clientX;
    const move = (ev: PointerEvent) => {
      lastX = ev.clientX;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (!this.over) return;
        const shift = timeAtOver(lastX) - timeAtOver(this.over.x0);
        this.pauseFollow();
        this.applyView(panBy(this.over.view, shift, this.duration));
      });
    };
    const end = () => {
      this.over = null;
      this.overview.classList.remove("dragging");
      this.pauseFollow();
      this.overview.removeEventListener("pointermove", move);
      this.overview.removeEventListener("pointerup", end);
      this.overview.removeEventListener("pointercancel", end);
      this.overview.removeEventListener("lostpointercapture", end);
    };
    this.overview.addEventListener("pointermove", move);
    this.overview.addEventListener("pointerup", end);
    this.overview.addEventListener("pointercancel", end);
    this.overview.addEventListener("lostpointercapture", end);
  }

  private beyondEdge(): number {
    const x = this.pointer?.x ?? 0;
    if (x < 0) return x;
    return x > this.width ? x - this.width : 0;
  }

  private edgePanWanted(): boolean {
    const d = this.drag;
    if (!d || d.kind === "off" || !this.zoomed) return false;
    return (d.kind === "scrub" || d.moved) && this.beyondEdge() !== 0;
  }

  private keepEdgePan(): void {
    if (this.edgePan.frame || !this.edgePanWanted()) return;
    this.edgePan.last = 0;
    const step = (now: number) => {
      this.edgePan.frame = 0;
      if (!this.edgePanWanted()) return;
      const ms = this.edgePan.last ? now - this.edgePan.last : 16;
      this.edgePan.last = now;
      const before = this.view.start;
      this.panned = true;
      this.pauseFollow();
      this.applyView(panBy(this.view, edgePanSecs(this.beyondEdge(), this.view, ms), this.duration));
      if (this.view.start !== before) this.edgePan.frame = requestAnimationFrame(step);
    };
    this.edgePan.frame = requestAnimationFrame(step);
  }

  private stopEdgePan(): void {
    if (this.edgePan.frame) cancelAnimationFrame(this.edgePan.frame);
    this.edgePan.frame = 0;
  }
}
