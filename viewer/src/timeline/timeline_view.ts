// The strip under the player: encounter bands, markers with fight bars, the HP, prayer and damage
// graph, run breaks, the time axis, the playhead, the clip range with its handles and, zoomed in,
// the overview. It turns pointer and wheel input into seeks, marker choices and range edits, told
// through callbacks; it never plays media itself. The drawing, the input and the tips are modules of
// their own; this one holds the state they share and places what moves on every frame.

import { el } from "../base/dom";
import type { ClipRange } from "../model/clip_range";
import type { DataSource } from "../sources/data_source";
import { clamp, formatTimeAt, type TimeMode } from "../base/format";
import type { Marker } from "../model/markers";
import { SpanIndex } from "../base/sorted";
import type { Encounter, TimelineModel } from "../model/timeline_model";
import { TimelineInput, type InputCallbacks, type InputHost } from "./timeline_input";
import {
  drawAxis, drawBands, drawBreaks, drawFightBars, drawMarkers, drawMoments, GraphRenderer, type Frame, type MarkHandlers,
  type MomentMark,
} from "./timeline_render";
import { keepInside, previewText, TimelineTips } from "./timeline_tips";
import {
  atSmallestSpan, carryView, centreOn, FOLLOW_PAUSE_MS, isZoomed, normalise, reveal, showsRange,
  timeAtX, TOGGLE_SPAN_SECS, viewLength, wholeView, xOf, zoomBy, zoomToRange, type View,
} from "./timeline_zoom";

export type { MomentMark } from "./timeline_render";

export interface TimelineCallbacks extends InputCallbacks {
  select(marker: Marker, shift: boolean): void;
  moment(mark: MomentMark, shift: boolean): void;
  view(view: View): void;
  /** The data source of the footage shown, for the hover preview's pictures. */
  source(): DataSource;
}

const fightId = (m: Marker) => (m.killId !== null ? String(m.killId) : `@${m.ts}`);

export class TimelineView implements InputHost {
  model: TimelineModel | null = null;
  time = 0;
  view: View = { start: 0, end: 0 };
  drawn: View | null = null;
  private reported: View | null = null;
  selected: Marker | null = null;
  private hovered: Marker | null = null;
  clip: ClipRange | null = null;
  suggested = false;
  draft: ClipRange | null = null;
  showKills = true;
  timeMode: TimeMode = "clock";
  private moments: MomentMark[] = [];
  private roomAt: ((t: number) => string | null) | null = null;
  width = 1;
  private followPauseUntil = 0;
  private carried = false;
  private marking: "start" | "end" | null = null;
  private hoverEdge: "start" | "end" | null = null;
  private headPx = NaN;
  private overHeadPx = NaN;
  private graphShown = false;
  /** The first model's graph waits for the frame after its markers; the frame asked for, 0 when none. */
  private graphLater = false;
  private graphFrame = 0;
  private largestMaxHp = 99;
  /** The model's boss fights and encounter stays, found by the view rather than walked whole on every render. */
  private fights = new SpanIndex<Marker>([], (m) => m.tStart!, (m) => m.t);
  private stays = new SpanIndex<Encounter>([], (e) => e.t, (e) => e.tEnd);

  private readonly bands: HTMLElement;
  private readonly laneBoss: HTMLElement;
  private readonly laneKill: HTMLElement;
  private readonly played: HTMLElement;
  private readonly breaks: HTMLElement;
  private readonly dim: HTMLElement;
  readonly graph: HTMLCanvasElement;
  private readonly graphRenderer: GraphRenderer;
  private readonly laneMoment: HTMLElement;
  private readonly axis: HTMLElement;
  private readonly span: HTMLElement;
  private readonly range: HTMLElement;
  private readonly edgeTimes: [HTMLElement, HTMLElement];
  private readonly ghost: HTMLElement;
  private readonly head: HTMLElement;
  readonly overview: HTMLElement;
  private readonly ovRange: HTMLElement;
  private readonly ovBox: HTMLElement;
  private readonly ovHead: HTMLElement;
  readonly tips: TimelineTips;
  private readonly input: TimelineInput;
  private readonly marks: MarkHandlers;
  private readonly zoomButtons: Record<"out" | "in" | "fit" | "clip", HTMLButtonElement>;

  constructor(readonly root: HTMLElement, private readonly cb: TimelineCallbacks, zoomBox: HTMLElement) {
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
    this.graphRenderer = new GraphRenderer(this.graph);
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
    this.tips = new TimelineTips(root, {
      width: () => this.width,
      timeMode: () => this.timeMode,
      select: (m, shift) => cb.select(m, shift),
      moment: (m, shift) => cb.moment(m, shift),
      hidden: () => {
        if (this.hovered) {
          this.hovered = null;
          this.update();
        }
      },
    });
    this.marks = this.markHandlers();
    this.zoomButtons = this.makeZoomButtons(zoomBox);
    this.input = new TimelineInput(this, cb);
    new ResizeObserver(() => {
      if (Math.max(1, this.root.clientWidth) !== this.width) this.render();
    }).observe(root);
    this.render();
  }

  // ---- Public operations

  setModel(model: TimelineModel | null, carry = false, wasLive = false): void {
    const old = this.model;
    const oldView = this.view;
    const oldTime = this.time;
    this.input.reset();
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
    this.tips.forgetThumb();
    this.fights = new SpanIndex(model?.markers.filter((m) => m.kind === "boss" && m.tStart !== null) ?? [], (m) => m.tStart!, (m) => m.t);
    this.stays = new SpanIndex(model?.encounters ?? [], (e) => e.t, (e) => e.tEnd);
    this.largestMaxHp = model?.ticks.reduce((m, k) => Math.max(m, k.maxHp ?? 0), 0) || 99;
    this.graphShown = !!model && (model.damage.length > 0 || model.ticks.some((k) => (k.maxHp ?? 0) > 0 || (k.maxPrayer ?? 0) > 0));
    // On a day's buffer the graph is the first drawing's longest part: the page's first timeline shows its
    // markers a frame before it.
    this.graphLater = !old && !!model;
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
      drawMoments(this.laneMoment, this.moments, this.frame(), this.marks);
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
    this.input.clipSet(range);
    this.clip = range;
    this.suggested = !!range && suggested;
    this.update();
  }

  markEdge(edge: "start" | "end" | null): void {
    this.marking = edge;
    this.placeEdgeTimes();
  }

  get isScrubbing(): boolean {
    return this.input.isScrubbing;
  }

  get zoomed(): boolean {
    return isZoomed(this.view, this.duration);
  }

  hidePreview(): void {
    this.tips.hidePreview();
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

  get duration(): number {
    return this.model?.duration ?? 0;
  }

  get hasFootage(): boolean {
    return !!this.model && this.model.segments.length > 0 && this.model.duration > 0;
  }

  private zoomAboutPlayhead(f: number): void {
    if (!this.hasFootage) return;
    const v = this.view;
    const anchor = this.time >= v.start && this.time <= v.end ? this.time : (v.start + v.end) / 2;
    this.applyView(zoomBy(v, f, anchor, this.duration));
  }

  applyView(v: View): void {
    this.view = normalise(v, this.duration);
    this.render();
    this.input.viewMoved();
  }

  pauseFollow(): void {
    this.followPauseUntil = performance.now() + FOLLOW_PAUSE_MS;
  }

  private follow(): void {
    if (!this.model || this.input.busy || performance.now() < this.followPauseUntil || !this.zoomed) return;
    const next = reveal(this.view, clamp(this.time, 0, this.duration), this.duration);
    if (next.start !== this.view.start || next.end !== this.view.end) this.applyView(next);
  }

  xAt(t: number): number {
    return xOf(t, this.view, this.width);
  }

  timeAt(x: number, clampToView = true): number {
    return timeAtX(x, this.view, this.width, clampToView);
  }

  secsPerPx(): number {
    return viewLength(this.view) / this.width;
  }

  private frame(): Frame {
    return { view: this.view, width: this.width };
  }

  // ---- Rendering

  private wantsGraph(): boolean {
    return this.graphShown || this.moments.length > 0;
  }

  render(): void {
    for (const lane of [this.bands, this.laneBoss, this.laneKill, this.breaks, this.axis]) lane.replaceChildren();
    this.tips.hide();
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
    const f = this.frame();
    if (this.model && this.hasFootage) {
      drawBands(this.bands, this.stays, f);
      drawFightBars(this.laneBoss, this.fights, f);
      drawMarkers({ boss: this.laneBoss, kill: this.laneKill }, this.model, f, this.showKills, this.marks);
      drawBreaks(this.breaks, this.model, f);
      drawAxis(this.axis, this.model, f, this.timeMode);
    }
    drawMoments(this.laneMoment, this.moments, f, this.marks);
    this.update();
  }

  private markHandlers(): MarkHandlers {
    return {
      enterMarker: (items, rep, button) => {
        this.tips.keep();
        this.hovered = rep;
        this.hidePreview();
        this.tips.markers(items, button);
        this.update();
      },
      enterMoment: (items, button) => {
        this.tips.keep();
        this.hidePreview();
        this.tips.moments(items, button);
      },
      leave: () => this.tips.hideSoon(),
      chooseMarker: (marker, shift) => this.cb.select(marker, shift),
      chooseMoment: (mark, shift) => this.cb.moment(mark, shift),
    };
  }

  private drawGraph(): void {
    const show = this.wantsGraph() && this.hasFootage;
    this.graph.hidden = !show;
    this.root.classList.toggle("has-graph", show);
    cancelAnimationFrame(this.graphFrame);
    this.graphFrame = 0;
    const later = this.graphLater;
    this.graphLater = false;
    if (!show || !this.model) return;
    if (!later) {
      this.graphRenderer.draw(this.model, this.frame(), this.largestMaxHp);
      return;
    }
    this.graphFrame = requestAnimationFrame(() => {
      this.graphFrame = 0;
      if (this.model) this.graphRenderer.draw(this.model, this.frame(), this.largestMaxHp);
    });
  }

  // ---- State shown over the lanes

  moveHead(): void {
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

  /** Places a band from `a` to `b`, cut at the timeline's edges when zoomed in. */
  private placeSpan(e: HTMLElement, a: number, b: number): void {
    const left = clamp(this.xAt(a), 0, this.width);
    const right = clamp(this.xAt(b), 0, this.width);
    e.style.left = `${left}px`;
    e.style.width = `${Math.max(0, right - left)}px`;
  }

  shownRange(): ClipRange | null {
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
    if (this.marking === edge || this.hoverEdge === edge) return true;
    return this.input.showsEdge(edge);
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
    for (const s of boxes) s.e.style.left = `${keepInside(s.x - s.w / 2, s.w, this.width)}px`;
  }

  placeGhost(): void {
    const at = this.input.ghostAt;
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

  // ---- The preview under the pointer

  showPreview(x: number, overGraph: boolean): void {
    const model = this.model;
    if (!model || !this.hasFootage) return;
    const t = this.timeAt(x);
    const seg = model.segmentAt(t);
    this.tips.showPreview(x, previewText(model, t, this.timeMode, this.roomAt?.(t) ?? null, overGraph), seg ? this.cb.source().thumb(seg) : null);
  }
}
