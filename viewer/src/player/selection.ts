// The selected marker and the clip points as the user sets them: choosing and stepping through markers, Begin
// and End at the playhead, and the range they make shown on the Begin and End buttons and the Save button's
// length. The page store holds them; this and the timeline follow its changes.

import { byId, setText } from "../base/dom";
import { formatSeconds } from "../base/format";
import { setPoint, type ClipPoints, type PointName } from "../model/clip_range";
import type { Marker } from "../model/markers";
import { watchStart } from "../model/timeline_model";
import type { PageStore } from "../page/page_store";

/** The playhead the selection moves and reads. */
export interface SelectionPlayer {
  readonly playhead: number;
  readonly live: boolean;
  seek(t: number): void;
}

export class Selection {
  constructor(
    private readonly store: PageStore,
    private readonly player: SelectionPlayer,
  ) {
    store.subscribe((change) => {
      if (change === "range") this.showRange();
    });
    byId("btn-begin").addEventListener("click", () => this.setPointAtPlayhead("begin"));
    byId("btn-end").addEventListener("click", () => this.setPointAtPlayhead("end"));
  }

  chooseMarker(m: Marker, exact = false, at: number = watchStart(m, exact)): void {
    this.store.setSelected(m);
    this.player.seek(at);
  }

  stepMarker(direction: 1 | -1): void {
    const model = this.store.model;
    if (!model) return;
    const list = model.markers
      .filter((m) => m.kind !== "kill" || this.store.showKills)
      .map((m) => ({ m, at: watchStart(m) }))
      .sort((a, b) => a.at - b.at);
    const p = this.player.playhead;
    const pick = direction > 0 ? list.find((x) => x.at > p + 0.25) : list.filter((x) => x.at < p - 0.75).at(-1);
    if (pick) this.chooseMarker(pick.m);
  }

  setPointAtPlayhead(which: PointName): void {
    const { store } = this;
    const model = store.model;
    if (!model?.segments.length) return;
    const t = this.player.live ? model.duration : this.player.playhead;
    store.setPoints(setPoint(store.points, which, t, store.range()?.suggested ? store.suggestion() : null));
  }

  applyPoints(points: ClipPoints): void {
    this.store.setPoints(points);
  }

  private showRange(): void {
    const r = this.store.range();
    const points = this.store.points;
    byId("btn-begin").classList.toggle("active", points.begin !== null);
    byId("btn-end").classList.toggle("active", points.end !== null);
    setText(byId("save-len"), r ? `· ${formatSeconds(r.range.end - r.range.start)}` : "");
  }
}
