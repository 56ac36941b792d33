// The timeline's input: a press scrubs, trims or moves the clip range or, with Shift, draws a new one;
// the wheel zooms and pans; the overview's box is dragged; a drag past the edge pans the view; Escape
// and Ctrl or Alt act on a running drag. Seeks are sent at most once a frame while scrubbing.

import { clamp, formatDuration, formatTimeAt } from "../base/format";
import { drawRange, dragEdge, moveRange, snapTargets, type ClipRange, type SnapTarget, type Snapped } from "../model/clip_range";
import type { TimelineState } from "./timeline_state";
import type { TimelineTips } from "./timeline_tips";
import {
  centreOn, edgePanSecs, panBy, viewLength, wheelPanSecs, wheelPixels, wheelZoomFactor, zoomBy, type View,
} from "./timeline_zoom";

/** The timeline's parts the input listens on and shows through; what it reads and changes is the state. */
export interface InputHost {
  readonly root: HTMLElement;
  readonly overview: HTMLElement;
  readonly graph: HTMLCanvasElement;
  readonly tips: TimelineTips;
  /** A drag started or ended: the ghost playhead and the edges' times follow it. */
  dragChanged(): void;
  /** The user moved the view: it doesn't follow the playhead for a while. */
  pauseFollow(): void;
  showPreview(x: number, overGraph: boolean): void;
}

/** What the input tells the page: seeks, a new clip range, the tick edges to snap to, the video held still. */
export interface InputCallbacks {
  seek(t: number): void;
  clip(range: ClipRange): void;
  ticks(from: number, to: number): number[];
  holdVideo(on: boolean): void;
}

type Drag =
  | { kind: "scrub"; x0: number; moved: boolean }
  | { kind: "edge"; edge: "start" | "end"; from: ClipRange; x0: number; t0: number; moved: boolean; playhead: number | null }
  | { kind: "move"; from: ClipRange; x0: number; t0: number; moved: boolean }
  | { kind: "select"; t0: number; x0: number; moved: boolean; playhead: number | null }
  | { kind: "off"; select: boolean };

const EDIT_TRAVEL_PX = 3;
const SELECT_TRAVEL_PX = 6;
const SNAP_PX = 6;

export class TimelineInput {
  private drag: Drag | null = null;
  private pointer: { x: number; clientX: number; ctrl: boolean } | null = null;
  private lastSnap: SnapTarget | null = null;
  private held = false;
  private panned = false;
  private pendingSeek: number | null = null;
  private seekFrame = 0;
  private wheel = { factor: 1, anchorX: null as number | null, px: 0, frame: 0 };
  private over: { x0: number; view: View } | null = null;
  private edgePan = { frame: 0, last: 0 };
  private escapeSwallow = false;

  constructor(private readonly state: TimelineState, private readonly host: InputHost, private readonly cb: InputCallbacks) {
    this.listen();
  }

  // ---- What the timeline asks of a running drag

  /** A press scrubs, trims an edge or draws a range: the video's own time mustn't move the playhead. */
  get isScrubbing(): boolean {
    const k = this.drag?.kind;
    return k === "scrub" || k === "edge" || k === "select";
  }

  /** A drag or an overview drag is running: the view doesn't follow the playhead meanwhile. */
  get busy(): boolean {
    return !!this.drag || !!this.over;
  }

  /** Where the playhead was when an edge drag or a drawn range took it away, or null. */
  get ghostAt(): number | null {
    const d = this.drag;
    return d && (d.kind === "edge" || d.kind === "select") ? d.playhead : null;
  }

  /** Whether a drag shows that edge's time. */
  showsEdge(edge: "start" | "end"): boolean {
    const drag = this.drag;
    if (drag?.kind === "edge") return drag.edge === edge;
    return (drag?.kind === "move" || drag?.kind === "select") && drag.moved;
  }

  /** The view moved under a still pointer: a drag follows it, else the preview does. */
  viewMoved(): void {
    if (this.drag && this.pointer) this.applyDrag(this.pointer.x);
    else if (this.host.tips.previewShown && this.pointer) this.host.showPreview(this.pointer.x, false);
  }

  /** A new model: whatever was running stops. */
  reset(): void {
    this.cancelDrag();
    this.over = null;
    this.wheel = { factor: 1, anchorX: null, px: 0, frame: 0 };
  }

  /** The clip range was set from outside: a drag not yet moved starts from it, a cleared range ends any edit. */
  clipSet(range: ClipRange | null): void {
    if (!range && this.drag && this.drag.kind !== "scrub") this.turnOff(false);
    const d = this.drag;
    if (range && d && (d.kind === "edge" || d.kind === "move") && !d.moved) d.from = range;
  }

  // ---- Pointer

  private listen(): void {
    const r = this.host.root;
    r.addEventListener("pointerdown", (e) => this.onDown(e));
    r.addEventListener("pointermove", (e) => this.onMove(e));
    r.addEventListener("pointerup", (e) => this.onUp(e, false));
    r.addEventListener("pointercancel", (e) => this.onUp(e, true));
    r.addEventListener("lostpointercapture", (e) => this.onUp(e, true));
    r.addEventListener("pointerleave", () => {
      if (!this.drag) this.host.tips.hidePreview();
    });
    r.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    this.host.overview.addEventListener("pointerdown", (e) => this.onOverviewDown(e));
    window.addEventListener("keydown", (e) => this.onKey(e, true), true);
    window.addEventListener("keyup", (e) => this.onKey(e, false), true);
  }

  private localX(e: { clientX: number }): number {
    return e.clientX - this.host.root.getBoundingClientRect().left;
  }

  private outsideTargets(target: EventTarget | null): boolean {
    const t = target as HTMLElement | null;
    return !!t?.closest?.(".mk, .tl-tip, .tl-over");
  }

  private onDown(e: PointerEvent): void {
    const h = this.host;
    const s = this.state;
    if (e.button !== 0 || this.drag || this.over || !s.page.model || !s.hasFootage || this.outsideTargets(e.target)) return;
    const x = this.localX(e);
    this.pointer = { x, clientX: e.clientX, ctrl: e.ctrlKey || e.altKey };
    this.panned = false;
    h.root.setPointerCapture?.(e.pointerId);
    const target = e.target as HTMLElement;
    const handle = target.closest<HTMLElement>(".rg-handle");
    const t0 = s.timeAt(x, false);
    const clip = s.clip;
    if ((handle || target.closest(".rg-body")) && clip) h.tips.hidePreview();
    if (handle && clip) {
      const edge = handle.dataset.edge === "start" ? "start" : "end";
      const at = clip[edge];
      const ghosted = Math.abs(s.xAt(s.time) - s.xAt(at)) > 1 ? s.time : null;
      this.drag = { kind: "edge", edge, from: { ...clip }, x0: x, t0, moved: false, playhead: ghosted };
      this.hold(true);
      this.seekNow(at);
      h.root.classList.add("trimming");
      this.lastSnap = null;
      this.showRangeTip();
    } else if (target.closest(".rg-body") && clip) {
      this.drag = { kind: "move", from: { ...clip }, x0: x, t0, moved: false };
      h.root.classList.add("moving");
    } else if (e.shiftKey) {
      const anchor = target.closest(".tl-knob") ? s.time : s.timeAt(x);
      this.drag = { kind: "select", t0: anchor, x0: x, moved: false, playhead: null };
      this.seekNow(anchor);
    } else {
      this.drag = { kind: "scrub", x0: x, moved: false };
      h.root.classList.add("scrubbing");
      this.seekSoon(s.timeAt(x));
      h.showPreview(x, false);
    }
    h.dragChanged();
    e.preventDefault();
  }

  private onMove(e: PointerEvent): void {
    const x = this.localX(e);
    this.pointer = { x, clientX: e.clientX, ctrl: e.ctrlKey || e.altKey };
    if (!this.drag) {
      if (this.outsideTargets(e.target)) this.host.tips.hidePreview();
      else this.host.showPreview(x, this.overGraph(e));
      return;
    }
    this.applyDrag(x);
    this.keepEdgePan();
  }

  private overGraph(e: PointerEvent): boolean {
    const graph = this.host.graph;
    if (graph.hidden) return false;
    const box = graph.getBoundingClientRect();
    return e.clientY >= box.top - 2 && e.clientY <= box.bottom + 2;
  }

  private reapplyDrag(): void {
    if (this.pointer) this.applyDrag(this.pointer.x);
  }

  private snapReach(): number {
    return this.pointer?.ctrl ? 0 : SNAP_PX * this.state.secsPerPx();
  }

  private targets(times: number[], playhead: number | null): SnapTarget[] {
    const model = this.state.page.model;
    const src = model ? { markers: model.markers, showKills: this.state.page.showKills, tickEdges: (a: number, b: number) => this.cb.ticks(a, b) } : null;
    return snapTargets(src, times, this.snapReach(), playhead);
  }

  private applyDrag(x: number): void {
    const s = this.state;
    const d = this.drag;
    if (!d || d.kind === "off" || !s.page.model) return;
    const travelled = Math.abs(x - d.x0);
    if (d.kind === "scrub") {
      if (!d.moved && travelled >= EDIT_TRAVEL_PX) {
        d.moved = true;
        this.hold(true);
      }
      this.seekSoon(s.timeAt(x));
      this.host.showPreview(x, false);
      return;
    }
    if (d.kind === "select") {
      this.applySelect(d, x, travelled);
      return;
    }
    if (!d.moved && travelled < EDIT_TRAVEL_PX) return;
    d.moved = true;
    const dur = s.duration;
    const t = s.timeAt(x, false);
    let result: Snapped;
    if (d.kind === "edge") {
      const moved = d.from[d.edge] + (t - d.t0);
      const at = s.zoomed ? clamp(moved, s.view.start, s.view.end) : moved;
      // The playhead follows the dragged edge; the place it was taken from (the ghost) is what snaps.
      result = dragEdge(d.from, d.edge, at, dur, this.targets([at], d.playhead), this.snapReach());
    } else {
      const shift = t - d.t0;
      const moved = { start: d.from.start + shift, end: d.from.end + shift };
      const clip = s.clip;
      const onEdge = Math.abs(s.time - (clip?.start ?? NaN)) < 1e-6 || Math.abs(s.time - (clip?.end ?? NaN)) < 1e-6;
      result = moveRange(d.from, shift, dur, this.targets([moved.start, moved.end], onEdge ? null : s.time), this.snapReach());
    }
    this.lastSnap = result.snapped;
    this.cb.clip(result.range);
    if (d.kind === "edge") this.seekSoon(result.range[d.edge]);
    this.showRangeTip();
  }

  private applySelect(d: Extract<Drag, { kind: "select" }>, x: number, travelled: number): void {
    const s = this.state;
    if (!d.moved) {
      if (travelled < SELECT_TRAVEL_PX) return;
      d.moved = true;
      d.playhead = s.time;
      this.hold(true);
      this.host.root.classList.add("trimming");
      this.host.tips.hidePreview();
    }
    const t = s.timeAt(x);
    const result = drawRange(d.t0, t, s.duration, this.targets([d.t0, t], null), this.snapReach());
    this.lastSnap = result.snapped;
    s.setDraft(result.range);
    const moving = t >= d.t0 ? result.range.end : result.range.start;
    this.seekSoon(moving);
    this.showRangeTip();
  }

  private onUp(e: PointerEvent, cancelled: boolean): void {
    const d = this.drag;
    if (!d) return;
    this.host.root.releasePointerCapture?.(e.pointerId);
    this.drag = null;
    this.stopEdgePan();
    if (d.kind === "move" && !d.moved) this.seekNow(this.state.timeAt(d.x0));
    if (d.kind === "scrub") this.flushSeek();
    if (d.kind === "select" && d.moved) this.endSelect(d, cancelled);
    this.escapeSwallow = false;
    this.finishDrag();
  }

  private endSelect(d: Extract<Drag, { kind: "select" }>, cancelled: boolean): void {
    const s = this.state;
    const draft = s.draft;
    s.setDraft(null);
    if (cancelled || !draft) {
      this.seekNow(d.t0);
      return;
    }
    this.cb.clip(draft);
    this.seekNow(draft.start);
  }

  private finishDrag(): void {
    const h = this.host;
    h.root.classList.remove("trimming", "moving", "scrubbing");
    h.tips.hideRange();
    this.lastSnap = null;
    this.hold(false);
    if (this.panned) h.pauseFollow();
    this.panned = false;
    h.dragChanged();
  }

  /** Cancels a running drag (a new model, a cleared range); the pointer may still be down. */
  private cancelDrag(): void {
    if (this.drag && this.drag.kind !== "off") this.turnOff(false);
  }

  private turnOff(select: boolean): void {
    const d = this.drag;
    if (d?.kind === "select" && d.moved) this.endSelect(d, true);
    this.state.setDraft(null);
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

  // ---- Seeks

  private seekSoon(t: number): void {
    this.state.setTime(t);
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
    this.state.setTime(t);
    this.cb.seek(t);
  }

  private showRangeTip(): void {
    const s = this.state;
    const tips = this.host.tips;
    const r = s.shownRange();
    const model = s.page.model;
    if (!r || !model) return;
    const d = this.drag;
    const fmt = (t: number) => formatTimeAt(model, t, s.page.timeMode, true);
    const length = formatDuration(r.end - r.start);
    const snap = this.lastSnap?.label ?? null;
    if (d?.kind === "edge") tips.range(s.xAt(r[d.edge]), d.edge === "start" ? "Begin" : "End", fmt(r[d.edge]), length, snap);
    else tips.range(s.xAt((r.start + r.end) / 2), null, `${fmt(r.start)} – ${fmt(r.end)}`, length, snap);
  }

  // ---- Wheel, overview and edge pan

  private onWheel(e: WheelEvent): void {
    const s = this.state;
    if (!s.hasFootage) return;
    const overOverview = !!(e.target as HTMLElement).closest?.(".tl-over");
    const dx = wheelPixels(e.deltaX, e.deltaMode, s.width);
    const dy = wheelPixels(e.deltaY, e.deltaMode, s.width);
    const horizontal = Math.abs(dx) > Math.abs(dy) || (e.shiftKey && !e.ctrlKey);
    if (horizontal) {
      const px = Math.abs(dx) >= Math.abs(dy) ? dx : dy;
      if (!s.zoomed || px === 0) return;
      this.wheel.px += px;
    } else if (dy !== 0) {
      this.wheel.factor *= wheelZoomFactor(dy);
      this.wheel.anchorX = overOverview ? null : this.localX(e);
    } else {
      return;
    }
    e.preventDefault();
    this.host.pauseFollow();
    if (!this.wheel.frame) this.wheel.frame = requestAnimationFrame(() => this.wheelFrame());
  }

  private wheelFrame(): void {
    const s = this.state;
    const { factor, anchorX, px } = this.wheel;
    this.wheel = { factor: 1, anchorX: null, px: 0, frame: 0 };
    const d = s.duration;
    const anchor = anchorX === null ? (s.view.start + s.view.end) / 2 : s.timeAt(anchorX);
    let next = zoomBy(s.view, factor, anchor, d);
    next = panBy(next, wheelPanSecs(px, next), d);
    // A wheel at the zoom's limit leaves the view as drawn: nothing to redraw.
    if (!s.drawn || next.start !== s.drawn.start || next.end !== s.drawn.end) s.setView(next);
  }

  private onOverviewDown(e: PointerEvent): void {
    const h = this.host;
    const s = this.state;
    const overview = h.overview;
    if (e.button !== 0 || this.drag || !s.page.model) return;
    e.stopPropagation();
    e.preventDefault();
    const box = overview.getBoundingClientRect();
    const timeAtOver = (clientX: number) => clamp((clientX - box.left) / Math.max(1, box.width), 0, 1) * s.duration;
    if (!(e.target as HTMLElement).closest(".ov-box")) {
      s.setView(centreOn(timeAtOver(e.clientX), viewLength(s.view), s.duration));
    }
    this.over = { x0: e.clientX, view: { ...s.view } };
    overview.classList.add("dragging");
    overview.setPointerCapture?.(e.pointerId);
    h.pauseFollow();
    let frame = 0;
    let lastX = e.clientX;
    const move = (ev: PointerEvent) => {
      lastX = ev.clientX;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (!this.over) return;
        const shift = timeAtOver(lastX) - timeAtOver(this.over.x0);
        h.pauseFollow();
        s.setView(panBy(this.over.view, shift, s.duration));
      });
    };
    const end = () => {
      this.over = null;
      overview.classList.remove("dragging");
      h.pauseFollow();
      overview.removeEventListener("pointermove", move);
      overview.removeEventListener("pointerup", end);
      overview.removeEventListener("pointercancel", end);
      overview.removeEventListener("lostpointercapture", end);
    };
    overview.addEventListener("pointermove", move);
    overview.addEventListener("pointerup", end);
    overview.addEventListener("pointercancel", end);
    overview.addEventListener("lostpointercapture", end);
  }

  private beyondEdge(): number {
    const x = this.pointer?.x ?? 0;
    if (x < 0) return x;
    return x > this.state.width ? x - this.state.width : 0;
  }

  private edgePanWanted(): boolean {
    const d = this.drag;
    if (!d || d.kind === "off" || !this.state.zoomed) return false;
    return (d.kind === "scrub" || d.moved) && this.beyondEdge() !== 0;
  }

  private keepEdgePan(): void {
    if (this.edgePan.frame || !this.edgePanWanted()) return;
    this.edgePan.last = 0;
    const step = (now: number) => {
      const s = this.state;
      this.edgePan.frame = 0;
      if (!this.edgePanWanted()) return;
      const ms = this.edgePan.last ? now - this.edgePan.last : 16;
      this.edgePan.last = now;
      const before = s.view.start;
      this.panned = true;
      this.host.pauseFollow();
      s.setView(panBy(s.view, edgePanSecs(this.beyondEdge(), s.view, ms), s.duration));
      if (s.view.start !== before) this.edgePan.frame = requestAnimationFrame(step);
    };
    this.edgePan.frame = requestAnimationFrame(step);
  }

  private stopEdgePan(): void {
    if (this.edgePan.frame) cancelAnimationFrame(this.edgePan.frame);
    this.edgePan.frame = 0;
  }
}
