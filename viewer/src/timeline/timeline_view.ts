// The strip under the player: encounter bands, markers with fight bars, the HP, prayer and damage
// graph, run breaks, the time axis, the playhead, the clip range with its handles and, zoomed in,
// the overview. It turns pointer and wheel input into seeks, marker choices and range edits, told
// through callbacks; it never plays media itself. What it shows is its state (timeline_state.ts) and the
// page store; the drawing, the input and the tips are modules of their own; this one redraws what a change of
// either moved and places what moves on every frame.

import { el } from "../base/dom";
import type { DataSource } from "../sources/data_source";
import { clamp, formatTimeAt } from "../base/format";
import type { Marker } from "../model/markers";
import { SpanIndex } from "../base/sorted";
import type { Encounter, TimelineModel } from "../model/timeline_model";
import { TimelineInput, type InputCallbacks } from "./timeline_input";
import {
  drawAxis, drawBands, drawBreaks, drawFightBars, drawMarkers, drawMoments, GraphRenderer, type Frame, type MarkHandlers,
  type MomentMark,
} from "./timeline_render";
import { TimelineState, type StateChange, type TimelinePage } from "./timeline_state";
import { keepInside, previewText, TimelineTips } from "./timeline_tips";
import {
  atSmallestSpan, carryView, centreOn, FOLLOW_PAUSE_MS, reveal, showsRange, TOGGLE_SPAN_SECS, viewLength, wholeView,
  zoomBy, zoomToRange, type View,
} from "./timeline_zoom";

export type { MomentMark } from "./timeline_render";

export interface TimelineCallbacks extends InputCallbacks {
  select(marker: Marker, shift: boolean): void;
  moment(mark: MomentMark, shift: boolean): void;
  /** The data source of the footage shown, for the hover preview's pictures. */
  source(): DataSource;
}

const fightId = (m: Marker) => (m.killId !== null ? String(m.killId) : `@${m.ts}`);

export class TimelineView {
  private readonly state: TimelineState;
  private reported: View | null = null;
  private hovered: Marker | null = null;
  private moments: MomentMark[] = [];
  private roomAt: ((t: number) => string | null) | null = null;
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
  /** The model's boss fights and encounter stays, found by the view rather than walked whole on every render. */
  private fights = new SpanIndex<Marker>([], (m) => m.tStart!, (m) => m.t);
  private stays = new SpanIndex<Encounter>([], (e) => e.t, (e) => e.tEnd);

  private readonly bands: HTMLElement;
  private readonly laneBoss: HTMLElement;
  private readonly laneKill: HTMLElement;
  private readonly played: HTMLElement;
  private readonly breaks: HTMLElement;
  private readonly dim: HTMLElement;
  private readonly graph: HTMLCanvasElement;
  private readonly graphRenderer: GraphRenderer;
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
  private readonly tips: TimelineTips;
  private readonly input: TimelineInput;
  private readonly marks: MarkHandlers;
  private readonly zoomButtons: Record<"out" | "in" | "fit" | "clip", HTMLButtonElement>;

  private readonly viewListeners: Array<(view: View) => void> = [];

  constructor(private readonly root: HTMLElement, page: TimelinePage, private readonly cb: TimelineCallbacks, zoomBox: HTMLElement) {
    this.state = new TimelineState(page);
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
    this.tips = new TimelineTips(root, this.state, {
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
    this.input = new TimelineInput(this.state, {
      root, overview: this.overview, graph: this.graph, tips: this.tips,
      dragChanged: () => {
        this.placeGhost();
        this.update();
      },
      pauseFollow: () => this.pauseFollow(),
      showPreview: (x, overGraph) => this.showPreview(x, overGraph),
    }, cb);
    this.state.subscribe((change) => this.changed(change));
    page.subscribe((change) => {
      if (change === "range") {
        this.input.clipSet(this.state.clip);
        this.update();
      } else if (change === "selected") {
        this.update();
      } else if (change === "kills" || change === "mode") {
        this.render();
      }
    });
    new ResizeObserver(() => {
      if (Math.max(1, this.root.clientWidth) !== this.state.width) this.render();
    }).observe(root);
    this.render();
  }

  // ---- Public operations

  /** What a change of the state moved, redrawn. */
  private changed(change: StateChange): void {
    if (change === "view") {
      this.render();
      this.input.viewMoved();
    } else if (change === "head") {
      this.moveHead();
    } else if (change === "draft") {
      this.placeGhost();
      this.update();
    }
  }

  /**
   * Draws the replay the page store just opened; `old` is the one shown before it, whose zoom is carried over
   * when `carry` says it is the same replay again.
   */
  showReplay(old: TimelineModel | null, carry = false, wasLive = false): void {
    const model = this.state.page.model;
    const { view: oldView, time: oldTime } = this.state;
    this.input.reset();
    const atEnd = wasLive || (!!old && Math.abs(oldTime - old.duration) <= 0.5);
    this.carried = !!model && !!old && carry;
    this.state.showReplay(model && old && carry ? carryView(oldView, old, model, atEnd) : wholeView(model?.duration ?? 0));
    this.moments = [];
    this.hovered = null;
    this.tips.forgetThumb();
    this.fights = new SpanIndex(model?.markers.filter((m) => m.kind === "boss" && m.tStart !== null) ?? [], (m) => m.tStart!, (m) => m.t);
    this.stays = new SpanIndex(model?.encounters ?? [], (e) => e.t, (e) => e.tEnd);
    this.graphShown = !!model && model.hasVitals;
    // On a day's buffer the graph is the first drawing's longest part: the page's first timeline shows its
    // markers a frame before it.
    this.graphLater = !old && !!model;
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
    this.state.setTime(t);
    if (this.carried) this.carried = false;
    else this.follow();
  }

  markEdge(edge: "start" | "end" | null): void {
    this.marking = edge;
    this.placeEdgeTimes();
  }

  get isScrubbing(): boolean {
    return this.input.isScrubbing;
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
    this.state.setView(wholeView(this.state.duration));
  }

  zoomToClip(): void {
    const s = this.state;
    const clip = s.clip;
    if (clip) s.setView(zoomToRange(clip, s.duration));
  }

  toggleZoom(): void {
    const s = this.state;
    const d = s.duration;
    const clip = s.clip;
    if (clip && !showsRange(s.view, clip, d)) this.zoomToClip();
    else if (s.zoomed) this.fit();
    else s.setView(centreOn(s.time, Math.min(TOGGLE_SPAN_SECS, d), d));
  }

  reveal(t: number): void {
    const s = this.state;
    const next = reveal(s.view, clamp(t, 0, s.duration), s.duration);
    if (next.start !== s.view.start || next.end !== s.view.end) s.setView(next);
  }

  // ---- View

  private zoomAboutPlayhead(f: number): void {
    const s = this.state;
    if (!s.hasFootage) return;
    const v = s.view;
    const anchor = s.time >= v.start && s.time <= v.end ? s.time : (v.start + v.end) / 2;
    s.setView(zoomBy(v, f, anchor, s.duration));
  }

  private pauseFollow(): void {
    this.followPauseUntil = performance.now() + FOLLOW_PAUSE_MS;
  }

  private follow(): void {
    const s = this.state;
    if (!s.page.model || this.input.busy || performance.now() < this.followPauseUntil || !s.zoomed) return;
    this.reveal(s.time);
  }

  private frame(): Frame {
    return { view: this.state.view, width: this.state.width };
  }

  /** Told the view's window each time it is drawn moved. */
  onView(listener: (view: View) => void): void {
    this.viewListeners.push(listener);
  }

  // ---- Rendering

  private wantsGraph(): boolean {
    return this.graphShown || this.moments.length > 0;
  }

  private render(): void {
    const s = this.state;
    for (const lane of [this.bands, this.laneBoss, this.laneKill, this.breaks, this.axis]) lane.replaceChildren();
    this.tips.hide();
    this.root.classList.toggle("empty", !s.hasFootage);
    s.markDrawn(Math.max(1, this.root.clientWidth));
    this.headPx = NaN;
    this.overHeadPx = NaN;
    this.placeGhost();
    this.drawGraph();
    this.updateZoomButtons();
    if (!this.reported || this.reported.start !== s.view.start || this.reported.end !== s.view.end) {
      this.reported = { ...s.view };
      for (const listener of this.viewListeners) listener({ ...s.view });
    }
    const f = this.frame();
    const { model, showKills, timeMode } = s.page;
    if (model && s.hasFootage) {
      drawBands(this.bands, this.stays, f);
      drawFightBars(this.laneBoss, this.fights, f);
      drawMarkers({ boss: this.laneBoss, kill: this.laneKill }, model, f, showKills, this.marks);
      drawBreaks(this.breaks, model, f);
      drawAxis(this.axis, model, f, timeMode);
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
    const s = this.state;
    const model = s.page.model;
    const show = this.wantsGraph() && s.hasFootage;
    this.graph.hidden = !show;
    this.root.classList.toggle("has-graph", show);
    cancelAnimationFrame(this.graphFrame);
    this.graphFrame = 0;
    const later = this.graphLater;
    this.graphLater = false;
    if (!show || !model) return;
    if (!later) {
      this.graphRenderer.draw(model, this.frame(), model.largestMaxHp);
      return;
    }
    this.graphFrame = requestAnimationFrame(() => {
      this.graphFrame = 0;
      const now = s.page.model;
      if (now) this.graphRenderer.draw(now, this.frame(), now.largestMaxHp);
    });
  }

  // ---- State shown over the lanes

  private moveHead(): void {
    const s = this.state;
    if (!s.drawn || s.drawn.start !== s.view.start || s.drawn.end !== s.view.end) return;
    const d = s.duration;
    const t = clamp(s.time, 0, d);
    const frac = (t - s.view.start) / (viewLength(s.view) || 1);
    const dpr = window.devicePixelRatio || 1;
    const px = Math.round(frac * s.width * dpr);
    if (px !== this.headPx) {
      this.headPx = px;
      this.head.hidden = frac < 0 || frac > 1 || !s.hasFootage;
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

  private update(): void {
    const s = this.state;
    const selected = s.page.selected;
    this.moveHead();
    const fight = this.hovered ?? selected;
    this.span.hidden = !fight || fight.tStart === null || !s.hasFootage;
    if (fight && fight.tStart !== null) this.placeSpan(this.span, fight.tStart, fight.t);
    this.placeRange();
    const range = s.page.range();
    this.zoomButtons.clip.disabled = !range;
    this.zoomButtons.clip.classList.toggle("tz-off", !range);
    this.zoomButtons.clip.title = range?.suggested ? "Zoom to the selected fight (Z)" : "Zoom to the clip range (Z)";
    const selTs = selected ? String(selected.ts) : null;
    for (const b of this.root.querySelectorAll<HTMLElement>(".tl-lane-boss .mk, .tl-lane-kill .mk")) {
      b.classList.toggle("selected", b.dataset.ts === selTs);
    }
    const selFight = selected && (selected.kind === "boss" || selected.kind === "kill") ? fightId(selected) : null;
    for (const b of this.laneMoment.querySelectorAll<HTMLElement>(".mk")) {
      b.classList.toggle("other", selFight !== null && !(b.dataset.fights ?? "").split(" ").includes(selFight));
    }
    this.placeEdgeTimes();
  }

  /** Places a band from `a` to `b`, cut at the timeline's edges when zoomed in. */
  private placeSpan(e: HTMLElement, a: number, b: number): void {
    const s = this.state;
    const left = clamp(s.xAt(a), 0, s.width);
    const right = clamp(s.xAt(b), 0, s.width);
    e.style.left = `${left}px`;
    e.style.width = `${Math.max(0, right - left)}px`;
  }

  private placeRange(): void {
    const s = this.state;
    const r = s.shownRange();
    const suggested = s.page.range()?.suggested ?? false;
    this.range.hidden = !r || !s.hasFootage;
    this.dim.hidden = !r || suggested || !!s.draft || !s.hasFootage;
    this.ovRange.hidden = !r || this.overview.hidden;
    if (!r) return;
    const provisional = !!s.draft;
    this.range.classList.toggle("suggested", suggested && !provisional);
    this.range.classList.toggle("cut-start", r.start < s.view.start);
    this.range.classList.toggle("cut-end", r.end > s.view.end);
    const a = clamp(s.xAt(r.start), -1, s.width + 1);
    const b = clamp(s.xAt(r.end), -1, s.width + 1);
    this.range.style.left = `${a}px`;
    this.range.style.width = `${Math.max(0, b - a)}px`;
    this.dim.style.left = `${(clamp((r.start - s.view.start) / viewLength(s.view), -0.001, 1.001)) * 100}%`;
    this.dim.style.width = `${Math.max(0, clamp((r.end - s.view.start) / viewLength(s.view), -0.001, 1.001) - clamp((r.start - s.view.start) / viewLength(s.view), -0.001, 1.001)) * 100}%`;
    const d = s.duration || 1;
    this.ovRange.style.left = `${(r.start / d) * 100}%`;
    this.ovRange.style.width = `${((r.end - r.start) / d) * 100}%`;
  }

  private edgeShown(edge: "start" | "end"): boolean {
    if (this.marking === edge || this.hoverEdge === edge) return true;
    return this.input.showsEdge(edge);
  }

  private placeEdgeTimes(): void {
    const s = this.state;
    const { model, timeMode } = s.page;
    const r = s.shownRange();
    const shown: Array<{ e: HTMLElement; x: number }> = [];
    (["start", "end"] as const).forEach((edge, i) => {
      const e = this.edgeTimes[i]!;
      const t = r?.[edge];
      e.hidden = !r || !model || t === undefined || t < s.view.start || t > s.view.end || !this.edgeShown(edge);
      if (e.hidden || !model || t === undefined) return;
      e.textContent = formatTimeAt(model, t, timeMode, true);
      shown.push({ e, x: s.xAt(t) });
    });
    const boxes = shown.map((box) => ({ ...box, w: box.e.offsetWidth }));
    if (boxes.length === 2) {
      const [a, b] = boxes as [typeof boxes[0], typeof boxes[0]];
      const need = (a.w + b.w) / 2 + 4;
      if (b.x - a.x < need) {
        const mid = (a.x + b.x) / 2;
        a.x = mid - need / 2 - 2;
        b.x = mid + need / 2 + 2;
      }
    }
    for (const box of boxes) box.e.style.left = `${keepInside(box.x - box.w / 2, box.w, s.width)}px`;
  }

  private placeGhost(): void {
    const at = this.input.ghostAt;
    this.ghost.hidden = at === null;
    if (at !== null) this.ghost.style.left = `${this.state.xAt(at)}px`;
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
    const s = this.state;
    const zoomed = s.zoomed;
    this.zoomButtons.out.disabled = !zoomed;
    this.zoomButtons.fit.disabled = !zoomed;
    this.zoomButtons.in.disabled = !s.hasFootage || atSmallestSpan(s.view, s.duration);
    this.root.classList.toggle("zoomed", zoomed);
    this.overview.hidden = !zoomed;
    if (!zoomed) return;
    const d = s.duration || 1;
    this.ovBox.style.left = `${(s.view.start / d) * 100}%`;
    this.ovBox.style.width = `${(viewLength(s.view) / d) * 100}%`;
  }

  // ---- The preview under the pointer

  private showPreview(x: number, overGraph: boolean): void {
    const s = this.state;
    const model = s.page.model;
    if (!model || !s.hasFootage) return;
    const t = s.timeAt(x);
    const seg = model.segmentAt(t);
    this.tips.showPreview(x, previewText(model, t, s.page.timeMode, this.roomAt?.(t) ?? null, overGraph), seg ? this.cb.source().thumb(seg) : null);
  }
}
