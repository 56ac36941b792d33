// What the timeline shows, in one place: the view's window on the replay, the playhead and the range being
// drawn are its own; the replay, its clip range, the selected marker and how marks are shown it reads from the
// page store. Its input changes its own through these methods, its renderers and tips read it, and the timeline
// subscribes to redraw what a change moved.

import type { PageStore } from "../page/page_store";
import type { ClipRange } from "../model/clip_range";
import { isZoomed, normalise, timeAtX, viewLength, xOf, type View } from "./timeline_zoom";

/** What moved: the view's window, the playhead or the range being drawn. */
export type StateChange = "view" | "head" | "draft";

/** What the timeline reads of the page store. */
export type TimelinePage = Pick<PageStore, "model" | "range" | "selected" | "showKills" | "timeMode" | "subscribe">;

interface Own {
  view: View;
  drawn: View | null;
  width: number;
  time: number;
  draft: ClipRange | null;
}

export class TimelineState {
  private readonly s: Own = { view: { start: 0, end: 0 }, drawn: null, width: 1, time: 0, draft: null };
  private readonly listeners: Array<(change: StateChange) => void> = [];

  constructor(readonly page: TimelinePage) {}

  subscribe(listener: (change: StateChange) => void): void {
    this.listeners.push(listener);
  }

  private changed(change: StateChange): void {
    for (const listener of this.listeners) listener(change);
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
  /** The range being drawn with Shift, shown until it is let go. */
  get draft(): ClipRange | null {
    return this.s.draft;
  }

  /** The clip range: the user's points, else the selected fight's suggestion. */
  get clip(): ClipRange | null {
    return this.page.range()?.range ?? null;
  }

  get duration(): number {
    return this.page.model?.duration ?? 0;
  }

  get hasFootage(): boolean {
    const m = this.page.model;
    return !!m && m.segments.length > 0 && m.duration > 0;
  }

  get zoomed(): boolean {
    return isZoomed(this.s.view, this.duration);
  }

  /** The range shown: the one being drawn, else the clip range. */
  shownRange(): ClipRange | null {
    return this.s.draft ?? this.clip;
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

  /** The page's new replay shown over `view`, with no range being drawn. Told by the caller, which redraws all. */
  showReplay(view: View): void {
    this.s.view = view;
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

  setDraft(range: ClipRange | null): void {
    this.s.draft = range;
    this.changed("draft");
  }
}
