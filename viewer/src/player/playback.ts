// Playback: the opened replay's footage in the page's video, with the timeline, the readouts and the side
// panels on one playhead. The player applies the models its loader builds, and puts together the media
// (media.ts), the tick stepping (tick_stepper.ts), the selection and clip points (selection.ts) and the
// readouts (readouts.ts); it owns seeking, the live view's switch, play and pause, loop and the time mode.

import type { TimelineAnswer } from "../api/answers";
import { api } from "../api/api";
import type { KeptEntry } from "../api/kept";
import { byId } from "../base/dom";
import { clamp, type TimeMode } from "../base/format";
import { iconNode } from "../base/icons";
import { loadTypedPref, savePref } from "../base/prefs";
import type { HistoryKillTimes } from "../model/buffer_kill";
import type { PointName } from "../model/clip_range";
import type { Marker } from "../model/markers";
import type { TickState, TimelineModel } from "../model/timeline_model";
import type { ViewerState } from "../model/viewer_state";
import type { DataSource } from "../sources/data_source";
import { LocalDataSource } from "../sources/local_source";
import { uncalibratedTickEdges, type TickEdges } from "../timeline/tick_edges";
import type { TimelineView } from "../timeline/timeline_view";
import type { EmptyNotice } from "./empty_notice";
import { END_GUARD_SECS, OPEN_BEFORE_END_SECS, ReplayLoader, type ApplyOptions, type LoadTarget } from "./loader";
import { MediaController } from "./media";
import type { Part } from "./parts";
import { Readouts } from "./readouts";
import { Selection, type ClipFields } from "./selection";
import { TickStepper } from "./tick_stepper";
import type { AttackStrip } from "./attack_strip";
import type { VolumeControl } from "./volume";

export type { ClipFields } from "./selection";

/** The live view over the player. */
export interface LiveView {
  readonly on: boolean;
  show(live: boolean, arm: boolean): void;
}

export const noLiveView: LiveView = { on: false, show: () => {} };

export interface PlayerDeps {
  video: HTMLVideoElement;
  volume: VolumeControl;
  timeline: TimelineView;
  state: ViewerState;
  empty: EmptyNotice;
  toast: (text: string) => void;
  tickEdges?: TickEdges;
  /** Told the current tick row and fight by every readout. */
  attackStrip?: Pick<AttackStrip, "update">;
  liveView?: LiveView;
  /** The data source for a saved replay's panels (a friend's replay's own data), or null for the local one. */
  dataSource?: (answer: TimelineAnswer) => Promise<DataSource | null>;
  /** Told when a saved replay could not be opened. */
  openFailed?: () => void;
}

const LIVE_END_SECS = 0.5;
const LOOP_END_SECS = 0.25;
const PAUSE_PREFETCH_MS = 250;
const STUCK_TITLE = "The video won't start here";
const STUCK_TEXT = "It stayed still after two tries, the second with the footage loaded again. Press Play to try once more, or pick another moment.";

type ApplyListener = (model: TimelineModel, answer: TimelineAnswer) => void;
type ReadoutListener = (t: number, tick: TickState | null) => void;

export class Player implements LoadTarget {
  model: TimelineModel | null = null;
  kept: KeptEntry | null = null;
  loop = loadTypedPref("loop");
  readonly tickEdges: TickEdges;
  readonly liveView: LiveView;
  clipFields: ClipFields | null = null;
  private readonly media: MediaController;
  private readonly selection: Selection;
  private readonly stepper: TickStepper;
  private readonly loader: ReplayLoader;
  private readonly readouts: Readouts;
  private frame = 0;
  private pauseTimer = 0;
  private readonly local = new LocalDataSource();
  private shownSource: DataSource = this.local;
  private readonly applyListeners: ApplyListener[] = [];
  private readonly readoutListeners: ReadoutListener[] = [];
  private readonly modeListeners: Array<(mode: TimeMode) => void> = [];
  private readonly liveLeftListeners: Array<() => void> = [];
  /** The time mode chosen for the user's own replays: it holds even when storage can't keep it. */
  private ownTimeMode: TimeMode = loadTypedPref("timeMode") === "video" ? "video" : "clock";
  private readonly video: HTMLVideoElement;
  private stuckShown = false;

  constructor(private readonly deps: PlayerDeps) {
    this.video = deps.video;
    this.tickEdges = deps.tickEdges ?? uncalibratedTickEdges;
    this.liveView = deps.liveView ?? noLiveView;
    this.media = new MediaController(this.video, deps.volume, deps.toast, (t) => this.showTime(t), (at) => this.showStuck(at));
    this.readouts = new Readouts(this.tickEdges);
    this.selection = new Selection({
      state: deps.state,
      timeline: deps.timeline,
      model: () => this.model,
      position: () => this.media.position,
      live: () => this.live,
      seek: (t) => this.seek(t),
      clipFields: () => this.clipFields,
    });
    this.stepper = new TickStepper({
      model: () => this.model,
      position: () => this.media.position,
      live: () => this.live,
      tickEdges: this.tickEdges,
      pause: () => this.video.pause(),
      seek: (t) => this.seek(t),
      leaveLive: (t) => this.leaveLive(t),
    });
    this.loader = new ReplayLoader(this, {
      state: deps.state, empty: deps.empty, toast: deps.toast, local: this.local, dataSource: deps.dataSource,
      openFailed: deps.openFailed,
    });
    this.wireVideo();
    this.wireControls();
  }

  onApply(listener: ApplyListener): void {
    this.applyListeners.push(listener);
  }

  /** Told the playhead's video time and tick row on every readout refresh. */
  onReadout(listener: ReadoutListener): void {
    this.readoutListeners.push(listener);
  }

  onSelect(listener: (m: Marker | null) => void): void {
    this.selection.onSelect(listener);
  }

  /** Told when the range to save may have changed: new points, another marker, other footage. */
  onRange(listener: () => void): void {
    this.selection.onRange(listener);
  }

  onTimeMode(listener: (mode: TimeMode) => void): void {
    this.modeListeners.push(listener);
  }

  /** Told when the player left the live view for the replay. */
  onLiveLeft(listener: () => void): void {
    this.liveLeftListeners.push(listener);
  }

  /** The data source of the footage shown: the local API, or the open friend's replay's own data. */
  get source(): DataSource {
    return this.shownSource;
  }

  get playhead(): number {
    return this.media.position;
  }

  get selected(): Marker | null {
    return this.selection.selected;
  }

  get timeMode(): TimeMode {
    return this.deps.state.timeMode;
  }

  get live(): boolean {
    return this.liveView.on;
  }

  get playing(): boolean {
    return this.media.playing;
  }

  get loadedPart(): Part | null {
    return this.media.parts.loadedPart;
  }

  private get hasFootage(): boolean {
    return !!this.model && this.model.segments.length > 0;
  }

  // ---- Opening (the loader's)

  open(target: "end" | "live" | number, play: boolean, requested?: Promise<TimelineAnswer>): Promise<void> {
    return this.loader.open(target, play, requested);
  }

  openSaved(id: string): Promise<void> {
    return this.loader.openSaved(id);
  }

  openBufferAt(fight: HistoryKillTimes): Promise<boolean> {
    return this.loader.openBufferAt(fight);
  }

  refresh(toLive = false): Promise<void> {
    return this.loader.refresh(toLive);
  }

  /** Reloads the buffer after a deletion at the place `place` finds in it. */
  afterDelete(place: (model: TimelineModel) => number | null): Promise<void> {
    return this.loader.afterDelete(place);
  }

  revealEnd(): void {
    if (this.model) this.deps.timeline.reveal(this.model.duration);
  }

  /** Takes the new model and draws the timeline from it. */
  showModel(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void {
    const { state, timeline } = this.deps;
    const oldKept = this.kept;
    const wasLive = this.live;
    this.model = model;
    this.kept = answer.kept && typeof answer.kept === "object" ? answer.kept : null;
    state.model = model;
    state.openSaved = this.kept;
    this.shownSource = options.source;
    this.settleTimeMode();
    this.clipFields?.drop();
    if (!options.keepMedia) this.media.dropHolds();
    this.tickEdges.reset(model.snapshot, model.duration);
    const sameEntry = (oldKept?.id ?? null) === (this.kept?.id ?? null);
    timeline.setModel(model, options.carry && sameEntry, wasLive);
  }

  /** Sets up the rest for the model just shown: the sound, the parts, the listeners and the video. */
  finishApply(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void {
    const { t, play, live, arm, keepMedia } = options;
    this.deps.volume.setAudio(answer.audio);
    this.media.setSource(model);
    if (keepMedia) this.media.parts.grow(model.segments, answer.audio);
    else this.media.parts.setReplay(model.segments, answer.audio);
    this.liveView.show(live, arm);
    this.selection.forget(options.carried);
    for (const l of this.applyListeners) l(model, answer);
    this.selection.told();
    this.selection.refreshRange();
    if (!this.hasFootage || live) this.media.unload(live);
    if (!this.hasFootage && !live) {
      if (this.kept) this.deps.empty.show("No footage left", "The video files of this saved replay are missing.");
      else this.deps.empty.showEmptyBuffer(this.deps.state.status);
      return;
    }
    this.deps.empty.hide();
    const at = clamp(t, 0, model.duration);
    if (live || keepMedia) {
      this.media.place(at);
      this.showTime(at);
    } else {
      this.media.load(at, play);
    }
  }

  // ---- Moving the playhead

  seek(t: number): void {
    const model = this.model;
    if (!model) return;
    if (this.live) {
      // Nothing lies past the newest footage: a seek at or beyond the end stays live.
      if (t >= model.duration - LIVE_END_SECS) {
        this.showTime(model.duration);
        return;
      }
      this.leaveLive(t);
      return;
    }
    const at = clamp(t, 0, Math.max(model.duration - END_GUARD_SECS, 0));
    if (this.media.parts.elsewhere(at)) {
      this.media.load(at, !this.video.paused);
      return;
    }
    this.media.seek(at);
    this.showTime(at);
  }

  leaveLive(t: number, play = false): void {
    const model = this.model;
    if (!model || !this.hasFootage) return;
    void api.hold().catch(() => {});
    this.liveView.show(false, false);
    this.media.load(clamp(t, 0, model.duration - END_GUARD_SECS), play);
    for (const l of this.liveLeftListeners) l();
  }

  playOrPause(): void {
    if (!this.model) return;
    if (this.live) {
      this.leaveLive(this.model.duration - OPEN_BEFORE_END_SECS, true);
      return;
    }
    if (this.video.paused) void this.deps.volume.play(this.video);
    else this.video.pause();
  }

  setLoading(on: boolean): void {
    this.media.setLoading(on);
  }

  hold(on: boolean, resume = true): void {
    this.media.hold(on, resume);
  }

  stepTick(direction: 1 | -1): void {
    this.stepper.stepTick(direction);
  }

  seekToTick(t: number): void {
    this.stepper.seekToTick(t);
  }

  // ---- Selection and clip points (the selection's)

  select(m: Marker | null): void {
    this.selection.select(m);
  }

  chooseMarker(m: Marker, exact = false, at?: number): void {
    this.selection.chooseMarker(m, exact, at);
  }

  stepMarker(direction: 1 | -1): void {
    this.selection.stepMarker(direction);
  }

  range(): ReturnType<Selection["range"]> {
    return this.selection.range();
  }

  setPointAtPlayhead(which: PointName): void {
    this.selection.setPointAtPlayhead(which);
  }

  applyPoints(points: { begin: number | null; end: number | null }): void {
    this.selection.applyPoints(points);
  }

  clearPoints(): void {
    this.selection.clearPoints();
  }

  // ---- Loop, time mode

  setLoop(on: boolean): void {
    this.loop = on;
    savePref("loop", on);
    const b = byId("btn-loop");
    b.classList.toggle("active", on);
    b.setAttribute("aria-pressed", String(on));
  }

  setTimeMode(mode: TimeMode): void {
    // A friend's replay only has its own video time.
    if (this.kept?.imported === true) return;
    savePref("timeMode", mode);
    this.ownTimeMode = mode;
    this.settleTimeMode();
    this.deps.timeline.setTimeMode(this.deps.state.timeMode);
    this.clipFields?.render();
    for (const l of this.modeListeners) l(this.deps.state.timeMode);
    this.readout(this.media.position, true);
  }

  private settleTimeMode(): void {
    const friend = this.kept?.imported === true;
    const mode: TimeMode = friend ? "video" : this.ownTimeMode;
    this.deps.state.timeMode = mode;
    for (const b of byId("time-mode").querySelectorAll<HTMLButtonElement>("button")) {
      b.disabled = friend;
      b.classList.toggle("active", b.dataset.mode === mode);
      b.setAttribute("aria-pressed", String(b.dataset.mode === mode));
    }
    byId("ro-clock").title = friend
      ? "Time into this friend's replay (its times are the clip's own)"
      : mode === "video"
        ? "Time into this replay (click for the time of day)"
        : "Time of day (click for the time into this replay)";
  }

  /** Says that the video stalled in place of a still picture, paused so that Play tries again; or takes it away. */
  private showStuck(at: number | null): void {
    if (at === null) {
      if (this.stuckShown) this.deps.empty.hide();
      this.stuckShown = false;
      return;
    }
    this.stuckShown = true;
    this.video.pause();
    this.deps.empty.show(STUCK_TITLE, STUCK_TEXT);
  }

  // ---- Frame updates and readouts

  private showTime(t: number): void {
    this.deps.timeline.setTime(t);
    this.readout(t);
  }

  private frameUpdate(): void {
    // Before its metadata a freshly loaded video reads 0, not the place it is being loaded at.
    if (!this.model || this.video.seeking || this.video.readyState < 1) return;
    const t = this.video.currentTime;
    const media = this.media;
    if (t === media.lastSeen.t || this.deps.timeline.isScrubbing) return;
    const now = performance.now();
    const prev = media.lastSeen;
    media.position = t;
    media.lastSeen = { t, at: now };
    if (this.loopJump(prev, t, now)) return;
    this.showTime(t);
  }

  private loopJump(prev: { t: number; at: number }, t: number, now: number): boolean {
    const r = this.loop ? this.range() : null;
    if (!r || this.video.paused || this.video.seeking) return false;
    const end = r.range.end;
    const allowance = (Math.max(0, now - prev.at) / 1000) * (this.video.playbackRate || 1) * 1.5 + 0.3;
    if (!(prev.t <= end && end <= t && t - prev.t <= allowance)) return false;
    this.seek(r.range.start);
    return true;
  }

  private onEnded(): void {
    const r = this.loop ? this.range() : null;
    if (!r || !this.model || this.model.duration - r.range.end > LOOP_END_SECS) return;
    this.seek(r.range.start);
    void this.deps.volume.play(this.video);
  }

  private runFrames(): void {
    if (this.frame) return;
    const tick = () => {
      this.frame = 0;
      if (this.video.paused || document.hidden) return;
      this.frameUpdate();
      this.frame = requestAnimationFrame(tick);
    };
    this.frame = requestAnimationFrame(tick);
  }

  private afterPauseOrSeek(): void {
    clearTimeout(this.pauseTimer);
    const stillPaused = () => this.video.paused && this.hasFootage && !this.live;
    this.pauseTimer = window.setTimeout(() => {
      if (!stillPaused()) return;
      const model = this.model;
      // Refreshed once the edges are in, so the tick readout shows the tick of the exact edge.
      void this.tickEdges.prefetch(this.media.position).then(() => {
        if (this.model === model && stillPaused()) this.readout(this.media.position, true);
      });
    }, PAUSE_PREFETCH_MS);
  }

  readout(t: number, force = false): void {
    const model = this.model;
    if (!model) return;
    const { tick, fight } = this.readouts.show(model, t, this.timeMode, this.selected, force);
    this.deps.attackStrip?.update(tick, fight);
    for (const l of this.readoutListeners) l(t, tick);
  }

  // ---- Wiring

  private wireVideo(): void {
    const v = this.video;
    const play = byId("btn-play");
    const showPlayState = () => {
      const paused = v.paused;
      play.replaceChildren(iconNode(paused ? "play" : "pause"));
      play.title = paused ? "Play (Space)" : "Pause (Space)";
    };
    showPlayState();
    v.addEventListener("play", () => {
      showPlayState();
      this.runFrames();
    });
    v.addEventListener("pause", () => {
      showPlayState();
      this.afterPauseOrSeek();
    });
    v.addEventListener("seeked", () => this.afterPauseOrSeek());
    v.addEventListener("timeupdate", () => this.frameUpdate());
    v.addEventListener("ended", () => this.onEnded());
    v.addEventListener("click", () => this.playOrPause());
    document.addEventListener("visibilitychange", () => {
      if (!document.hidden && !v.paused) this.runFrames();
    });
  }

  private wireControls(): void {
    byId("btn-play").addEventListener("click", () => this.playOrPause());
    const back = byId("btn-back");
    const fwd = byId("btn-fwd");
    back.title = "Previous game tick (←)";
    fwd.title = "Next game tick (→)";
    back.addEventListener("click", () => this.stepTick(-1));
    fwd.addEventListener("click", () => this.stepTick(1));
    byId("btn-begin").addEventListener("click", () => this.setPointAtPlayhead("begin"));
    byId("btn-end").addEventListener("click", () => this.setPointAtPlayhead("end"));
    const loop = byId("btn-loop");
    loop.title = "Loop: play from Begin to End over and over (R)";
    loop.addEventListener("click", () => this.setLoop(!this.loop));
    this.setLoop(this.loop);
    const speed = byId<HTMLSelectElement>("speed");
    const media = this.media;
    if (![...speed.options].some((o) => Number(o.value) === media.speed)) media.speed = 1;
    speed.value = String(media.speed);
    this.video.playbackRate = media.speed;
    speed.addEventListener("change", () => media.setSpeed(Number(speed.value) || 1));
    for (const b of byId("time-mode").querySelectorAll<HTMLButtonElement>("button")) {
      b.addEventListener("click", () => this.setTimeMode(b.dataset.mode === "video" ? "video" : "clock"));
    }
    byId("ro-clock").addEventListener("click", () => this.setTimeMode(this.timeMode === "clock" ? "video" : "clock"));
    this.settleTimeMode();
  }
}
