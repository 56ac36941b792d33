// Opening replays: the buffer at its end or live, a saved replay, the buffer at a fight of the history,
// a refresh that keeps the playhead's moment, and the buffer again after footage was deleted. Each asks
// the API for the timeline, builds the model and has the player apply it; an answer that a newer request
// overtook is dropped.

import type { Segment, TimelineAnswer } from "../api/answers";
import { api } from "../api/api";
import { afterPaint } from "../base/dom";
import { bufferKillStart, nearestBossMarker, type HistoryKillTimes } from "../model/buffer_kill";
import type { Marker } from "../model/markers";
import { wholeAnswer } from "../model/timeline_change";
import { TimelineModel } from "../model/timeline_model";
import type { PageStore } from "../page/page_store";
import type { ShownSource } from "../sources/friend_source";
import type { LocalDataSource } from "../sources/local_source";
import type { EmptyNotice } from "./empty_notice";
import type { Part } from "./parts";

export const OPEN_BEFORE_END_SECS = 30;
/** The last stretch of a replay that is never sought into. */
export const END_GUARD_SECS = 0.05;

export interface ApplyOptions {
  t: number;
  play: boolean;
  live: boolean;
  arm: boolean;
  /** Keeps the timeline's zoom when the same replay is shown again. */
  carry: boolean;
  /** Leaves the loaded media playing: a refresh that changed nothing of the footage loaded. */
  keepMedia: boolean;
  /** The data source of its panels, and a friend's data. */
  shown: ShownSource;
  /** The points and the selection a refresh found again in the new model, kept instead of cleared. */
  carried?: Carried;
}

export interface Carried {
  points: { begin: number | null; end: number | null };
  selected: Marker | null;
}

/** What the loader hands its models to: the player. */
export interface LoadTarget {
  readonly live: boolean;
  /** Playing, or paused by a hold that will resume it. */
  readonly playing: boolean;
  readonly playhead: number;
  /** The part whose playlist is loaded, while one is. */
  readonly loadedPart: Part | null;
  /** Draws the model on the timeline (the first load shows it before the rest is set up). */
  showModel(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void;
  /** Sets up the sound, the parts, the panels and the video for the model shown. */
  finishApply(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void;
  revealEnd(): void;
}

export interface LoaderDeps {
  store: PageStore;
  empty: EmptyNotice;
  toast: (text: string) => void;
  local: LocalDataSource;
  /** The data source for a saved replay's panels (a friend's replay's own data), or null for the local one. */
  dataSource?: (answer: TimelineAnswer) => Promise<ShownSource | null>;
  /** Told when opening a saved replay failed (the Saved list may be out of date). */
  openFailed?: () => void;
}

/** Whether the new segments hold the loaded part's segments unchanged, at the same places. */
function keepsPart(before: Segment[], after: Segment[], part: Part): boolean {
  for (let i = part.first; i <= part.last; i++) {
    const a = before[i];
    const b = after[i];
    if (!a || !b || a.run !== b.run || a.file !== b.file || Math.abs(a.t - b.t) > 1e-6 || Math.abs(a.dur - b.dur) > 1e-6) {
      return false;
    }
  }
  return true;
}

/** The place in `model` of the wall-clock moment `ts`: the last segment started by then, else 30 s before the end. */
function sameMoment(model: TimelineModel, ts: number | null): number {
  const segs = model.segments;
  if (ts !== null) {
    for (let i = segs.length - 1; i >= 0; i--) {
      const s = segs[i]!;
      if (s.pdt <= ts) return s.t + Math.min((ts - s.pdt) / 1000, s.dur);
    }
  }
  return Math.max(0, model.duration - OPEN_BEFORE_END_SECS);
}

export class ReplayLoader {
  /** Counts the requests: an answer to any but the newest is dropped. */
  private generation = 0;
  private readonly local: ShownSource;
  /** The buffer's answer last shown, which a refresh asks to be followed by what changed; null for a saved one. */
  private shownBuffer: TimelineAnswer | null = null;

  constructor(private readonly target: LoadTarget, private readonly deps: LoaderDeps) {
    this.local = { source: deps.local, friend: null };
  }

  private newRequest(): number {
    this.generation += 1;
    return this.generation;
  }

  private isNewest(gen: number): boolean {
    return gen === this.generation;
  }

  private cantReach(): void {
    this.deps.empty.show("Can't reach the recorder", "The Tickreel app isn't running or its port is blocked.");
  }

  private buildModel(answer: TimelineAnswer): TimelineModel {
    return new TimelineModel(answer, (slug) => this.deps.local.bossIcon(slug));
  }

  private apply(answer: TimelineAnswer, model: TimelineModel, options: Partial<ApplyOptions> & { t: number }): void {
    const full: ApplyOptions = {
      play: false, live: false, arm: false, carry: false, keepMedia: false, shown: this.local, ...options,
    };
    this.showModel(answer, model, full);
    this.target.finishApply(answer, model, full);
  }

  private showModel(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void {
    this.shownBuffer = answer.kept ? null : answer;
    this.target.showModel(answer, model, options);
  }

  /** The buffer's timeline again: what changed since the answer shown, put together whole, when it can be. */
  private async bufferAgain(hold: boolean): Promise<TimelineAnswer> {
    const held = this.shownBuffer;
    const answer = await api.timeline(hold, held?.snapshot);
    return wholeAnswer(held, answer) ?? api.timeline(hold);
  }

  /**
   * Opens the buffer at `target`; `requested` is the page's first timeline, asked for early. That first load
   * gives way to anything the user opened before it began (Jump to live, a saved replay): it would replace it.
   */
  async open(target: "end" | "live" | number, play: boolean, requested?: Promise<TimelineAnswer>): Promise<void> {
    if (requested && this.generation > 0) return;
    const gen = this.newRequest();
    let answer: TimelineAnswer;
    try {
      answer = await (requested ?? api.timeline(target !== "live"));
    } catch {
      if (this.isNewest(gen)) this.cantReach();
      return;
    }
    if (!this.isNewest(gen)) return;
    const model = this.buildModel(answer);
    const d = model.duration;
    const live = target === "live";
    const t = live ? d : target === "end" ? Math.max(0, d - OPEN_BEFORE_END_SECS) : target;
    const options = { t, play: play && !live, live, arm: live };
    if (this.deps.store.model) {
      this.apply(answer, model, options);
      return;
    }
    // The page's first timeline is shown first and the rest (the lists, the video) set up once it is painted:
    // on a day's buffer that rest is a frame's work the player would otherwise wait through to see anything.
    // Later loads replace footage that may be playing, so they change everything at once.
    const full: ApplyOptions = { ...options, carry: false, keepMedia: false, shown: this.local };
    this.showModel(answer, model, full);
    await afterPaint();
    if (this.isNewest(gen)) this.target.finishApply(answer, model, full);
  }

  /** Opens the buffer 30 s before its end. */
  openNearEnd(play = false, requested?: Promise<TimelineAnswer>): Promise<void> {
    return this.open("end", play, requested);
  }

  async openSaved(id: string): Promise<void> {
    const gen = this.newRequest();
    let answer: TimelineAnswer;
    try {
      answer = await api.keptTimeline(id);
    } catch (e) {
      this.deps.toast(`Couldn't open it: ${(e as Error).message}`);
      this.deps.openFailed?.();
      return;
    }
    if (!this.isNewest(gen)) return;
    const shown = await this.settleSource(answer);
    if (!this.isNewest(gen)) return;
    this.apply(answer, this.buildModel(answer), { t: 0, play: true, shown });
  }

  private async settleSource(answer: TimelineAnswer): Promise<ShownSource> {
    return (await this.deps.dataSource?.(answer)) ?? this.local;
  }

  /**
   * Opens the buffer where a fight of the history happened, plays it and selects its boss marker; false,
   * with nothing changed, when its footage is no longer in the buffer.
   */
  async openBufferAt(fight: HistoryKillTimes): Promise<boolean> {
    const gen = this.newRequest();
    let answer: TimelineAnswer;
    try {
      answer = await api.timeline();
    } catch {
      this.deps.toast("Can't reach the recorder");
      return true;
    }
    const model = this.buildModel(answer);
    const t = bufferKillStart(model.segments, fight);
    if (t === null) return false;
    if (!this.isNewest(gen)) return true;
    this.apply(answer, model, { t, play: true });
    const best = nearestBossMarker(model.markers, fight.ts);
    if (best) this.deps.store.setSelected(best);
    return true;
  }

  /**
   * Reloads the same replay keeping the playhead's moment, the points and the selection. It never interrupts
   * what plays: while the footage loaded is unchanged, the media goes on and only what follows it is new.
   */
  async refresh(toLive = false): Promise<void> {
    const { target, deps: { store } } = this;
    const old = store.model;
    if (!old) return;
    const gen = this.generation;
    const wasLive = target.live;
    const goLive = toLive && !store.entry && !wasLive;
    const keepPlaying = target.playing && !goLive;
    const headTs = old.tToTs(target.playhead);
    const pointTs = (t: number | null) => (t === null ? null : old.tToTs(t));
    const points = store.points;
    const beginTs = pointTs(points.begin);
    const endTs = pointTs(points.end);
    const selectedTs = store.selected?.ts ?? null;
    const keptId = store.entryId;
    let answer: TimelineAnswer;
    try {
      answer = keptId ? await api.keptTimeline(keptId) : await this.bufferAgain(!(wasLive || goLive));
    } catch {
      if (this.isNewest(gen) && store.model === old && !target.live) void this.open("end", false);
      return;
    }
    if (!this.isNewest(gen) || store.model !== old || target.live !== wasLive) return;
    const shown = keptId ? await this.settleSource(answer) : this.local;
    if (!this.isNewest(gen) || store.model !== old) return;
    const model = this.buildModel(answer);
    const live = wasLive || goLive;
    const part = target.loadedPart;
    const keepMedia = !live && !!part && keepsPart(old.segments, model.segments, part);
    const t = live ? model.duration : keepMedia ? target.playhead : sameMoment(model, headTs);
    // Found again before the model is handed round, so an unchanged selection is never cleared and set anew.
    const back = (ts: number | null) => (ts === null ? null : model.tsToT(ts));
    const carried: Carried = {
      points: { begin: back(beginTs), end: back(endTs) },
      selected: selectedTs === null ? null : (model.markers.find((x) => x.ts === selectedTs) ?? null),
    };
    this.apply(answer, model, { t, play: keepPlaying, live, carry: true, keepMedia, shown, carried });
    if (goLive) target.revealEnd();
  }

  /**
   * Reloads the buffer after footage was deleted, at the place `place` finds in the new model (the end in
   * the live view), with the zoom, the play state and the live view kept.
   */
  async afterDelete(place: (model: TimelineModel) => number | null): Promise<void> {
    const gen = this.newRequest();
    const live = this.target.live;
    const playing = this.target.playing;
    let answer: TimelineAnswer;
    try {
      answer = await api.timeline(!live);
    } catch {
      if (this.isNewest(gen)) this.cantReach();
      return;
    }
    if (!this.isNewest(gen)) return;
    const model = this.buildModel(answer);
    const end = Math.max(0, model.duration - END_GUARD_SECS);
    const t = live ? model.duration : Math.min(place(model) ?? 0, end);
    this.apply(answer, model, { t, play: playing && !live, live, carry: true });
  }
}
