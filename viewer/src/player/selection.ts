// The selected marker and the clip points: choosing and stepping through markers, Begin and End at the
// playhead, and the range that loop, Save and Keep act on (the user's points, else the selected fight's
// suggestion).

import { byId, setText } from "../base/dom";
import { formatSeconds } from "../base/format";
import { rangeOfPoints, setPoint, suggestionFor, type ClipRange, type PointName } from "../model/clip_range";
import type { Marker } from "../model/markers";
import { watchStart, type TimelineModel } from "../model/timeline_model";
import type { ViewerState } from "../model/viewer_state";
import type { TimelineView } from "../timeline/timeline_view";

/** Where the footage's Begin and End fields are told to redraw, to close (without resuming) and how they read. */
export interface ClipFields {
  render(): void;
  drop(): void;
  readonly editing: boolean;
}

export interface SelectionDeps {
  state: ViewerState;
  timeline: Pick<TimelineView, "setClip" | "setSelected" | "showKills">;
  model(): TimelineModel | null;
  position(): number;
  live(): boolean;
  seek(t: number): void;
  clipFields(): ClipFields | null;
}

export class Selection {
  selected: Marker | null = null;
  private readonly listeners: Array<(m: Marker | null) => void> = [];
  private readonly rangeListeners: Array<() => void> = [];

  constructor(private readonly deps: SelectionDeps) {}

  onSelect(listener: (m: Marker | null) => void): void {
    this.listeners.push(listener);
  }

  /** Told when the range may have changed: new points, another marker, other footage. */
  onRange(listener: () => void): void {
    this.rangeListeners.push(listener);
  }

  select(m: Marker | null): void {
    this.selected = m;
    this.deps.state.selected = m;
    this.deps.timeline.setSelected(m);
    for (const l of this.listeners) l(m);
    this.refreshRange();
  }

  /** Drops the points and the selection of the replay before (or takes those carried over), without telling anyone yet. */
  forget(carried?: { points: { begin: number | null; end: number | null }; selected: Marker | null }): void {
    this.deps.state.clipPoints = carried?.points ?? { begin: null, end: null };
    this.selected = carried?.selected ?? null;
    this.deps.state.selected = this.selected;
  }

  /** Tells the timeline and the listeners what is selected in the new model. */
  told(): void {
    if (this.selected) this.deps.timeline.setSelected(this.selected);
    for (const l of this.listeners) l(this.selected);
  }

  chooseMarker(m: Marker, exact = false, at: number = watchStart(m, exact)): void {
    this.select(m);
    this.deps.seek(at);
  }

  stepMarker(direction: 1 | -1): void {
    const model = this.deps.model();
    if (!model) return;
    const list = model.markers
      .filter((m) => m.kind !== "kill" || this.deps.timeline.showKills)
      .map((m) => ({ m, at: watchStart(m) }))
      .sort((a, b) => a.at - b.at);
    const p = this.deps.position();
    const pick = direction > 0 ? list.find((x) => x.at > p + 0.25) : list.filter((x) => x.at < p - 0.75).at(-1);
    if (pick) this.chooseMarker(pick.m);
  }

  private suggestion(): ClipRange | null {
    const m = this.selected;
    const model = this.deps.model();
    return m && model ? suggestionFor(m, model.duration) : null;
  }

  /** The range loop, Save and Keep act on: the user's points, else the selected fight's suggestion. */
  range(): { range: ClipRange; suggested: boolean } | null {
    const model = this.deps.model();
    if (!model) return null;
    const points = this.deps.state.clipPoints;
    const user = rangeOfPoints(points, model.duration);
    if (user) return { range: user, suggested: false };
    const s = points.begin === null && points.end === null ? this.suggestion() : null;
    return s ? { range: s, suggested: true } : null;
  }

  setPointAtPlayhead(which: PointName): void {
    const model = this.deps.model();
    if (!model?.segments.length) return;
    const t = this.deps.live() ? model.duration : this.deps.position();
    this.applyPoints(setPoint(this.deps.state.clipPoints, which, t, this.range()?.suggested ? this.suggestion() : null));
  }

  applyPoints(points: { begin: number | null; end: number | null }): void {
    this.deps.state.clipPoints = points;
    this.refreshRange();
  }

  clearPoints(): void {
    this.deps.state.clipPoints = { begin: null, end: null };
    this.select(null);
  }

  refreshRange(): void {
    const r = this.range();
    this.deps.timeline.setClip(r?.range ?? null, r?.suggested ?? false);
    const points = this.deps.state.clipPoints;
    byId("btn-begin").classList.toggle("active", points.begin !== null);
    byId("btn-end").classList.toggle("active", points.end !== null);
    setText(byId("save-len"), r ? `· ${formatSeconds(r.range.end - r.range.start)}` : "");
    this.deps.clipFields()?.render();
    for (const l of this.rangeListeners) l();
  }
}
