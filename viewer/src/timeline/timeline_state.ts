// What the timeline shows, in one place: the replay, the view's window on it, the playhead, the clip range
// and the range being drawn. Its input changes it through these methods, its renderers and tips read it, and
// the timeline subscribes to redraw what a change moved.

import type { TimeMode } from "../base/format";
import type { ClipRange } from "../model/clip_range";
import type { TimelineModel } from "../model/timeline_model";
import { isZoomed, normalise, timeAtX, viewLength, xOf, type View } from "./timeline_zoom";

/** What moved: the view's window, the playhead, the clip range, the range being drawn, or how marks are shown. */
export type StateChange = "view" | "head" | "range" | "draft" | "shown";

interface Shown {
  model: TimelineModel | null;
  view: View;
  drawn: View | null;
  width: number;
  time: number;
  clip: ClipRange | null;
  suggested: boolean;
  draft: ClipRange | null;
  showKills: boolean;
  timeMode: TimeMode;
}

export class TimelineState {
  private readonly s: Shown = {
    model: null, view: { start: 0, end: 0 }, drawn: null, width: 1, time: 0, clip: null, suggested: false, draft: null,
    showKills: true, timeMode: "clock",
  };
  private readonly listeners: Array<(change: StateChange) => void> = [];

  subscribe(listener: (change: StateChange) => void): void {
    this.listeners.push(listener);
  }

  private changed(change: StateChange): void {
    for (const listener of this.listeners) listener(change);
  }

  get model(): TimelineModel | null {
    return this.s.model;
  }
  get view(): View {
    return this.s.view;
  }
  /** The view the lanes were last drawn for. */
  get drawn(): View | null {
    return this.s.drawn;
  }
  get width(): number {
    return this.s.width;
  }
  /** The playhead. */
  get time(): number {
    return this.s.time;
  }
  get clip(): ClipRange | null {
    return this.s.clip;
  }
  /** The clip range is the selected fight's suggestion, not points the user set. */
  get suggested(): boolean {
    return this.s.suggested;
  }
  /** The range being drawn with Shift, shown until it is let go. */
  get draft(): ClipRange | null {
    return this.s.draft;
  }
  get showKills(): boolean {
    return this.s.showKills;
  }
  get timeMode(): TimeMode {
    return this.s.timeMode;
  }

  get duration(): number {
    return this.s.model?.duration ?? 0;
  }

  get hasFootage(): boolean {
    const m = this.s.model;
    return !!m && m.segments.length > 0 && m.duration > 0;
  }

  get zoomed(): boolean {
    return isZoomed(this.s.view, this.duration);
  }

  /** The range shown: the one being drawn, else the clip range. */
  shownRange(): ClipRange | null {
    return this.s.draft ?? this.s.clip;
  }

  xAt(t: number): number {
    return xOf(t, this.s.view, this.s.width);
  }

  timeAt(x: number, clampToView = true): number {
    return timeAtX(x, this.s.view, this.s.width, clampToView);
  }

  secsPerPx(): number {
    return viewLength(this.s.view) / this.s.width;
  }

  /** A new replay shown over `view`: its clip range and draft start empty. Told by the caller, which redraws all. */
  setModel(model: TimelineModel | null, view: View): void {
    this.s.model = model;
    this.s.view = view;
    this.s.clip = null;
    this.s.suggested = false;
    this.s.draft = null;
  }

  /** The lanes were drawn for the view, `width` pixels wide. */
  markDrawn(width: number): void {
    this.s.width = width;
    this.s.drawn = { ...this.s.view };
  }

  setView(v: View): void {
    this.s.view = normalise(v, this.duration);
    this.changed("view");
  }

  setTime(t: number): void {
    this.s.time = t;
    this.changed("head");
  }

  setClip(range: ClipRange | null, suggested = false): void {
    this.s.clip = range;
    this.s.suggested = !!range && suggested;
    this.changed("range");
  }

  setDraft(range: ClipRange | null): void {
    this.s.draft = range;
    this.changed("draft");
  }

  setShowKills(on: boolean): void {
    this.s.showKills = on;
    this.changed("shown");
  }

  setTimeMode(mode: TimeMode): void {
    this.s.timeMode = mode;
    this.changed("shown");
  }
}
