// Playback: the opened replay's footage in the page's video, with the timeline and the readouts on one
// playhead. The player shows the models its loader (loader.ts) builds, and puts together the media (media.ts),
// the tick stepping (tick_stepper.ts) and the readouts (readouts.ts); it owns seeking, the live view's switch,
// play and pause, loop and the time mode's buttons. What is open, selected and chosen it reads from the page
// store.

import type { TimelineAnswer } from "../api/answers";
import { api } from "../api/api";
import { byId } from "../base/dom";
import { clamp } from "../base/format";
import { iconNode } from "../base/icons";
import { loadTypedPref, savePref } from "../base/prefs";
import type { TickState, TimelineModel } from "../model/timeline_model";
import type { PageStore } from "../page/page_store";
import { uncalibratedTickEdges, type TickEdges } from "../timeline/tick_edges";
import type { TimelineView } from "../timeline/timeline_view";
import type { EmptyNotice } from "./empty_notice";
import { END_GUARD_SECS, OPEN_BEFORE_END_SECS, type ApplyOptions, type LoadTarget } from "./loader";
import { MediaController } from "./media";
import type { Part } from "./parts";
import { Readouts } from "./readouts";
import { TickStepper } from "./tick_stepper";
import type { AttackStrip } from "./attack_strip";
import type { VolumeControl } from "./volume";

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
  store: PageStore;
  empty: EmptyNotice;
  toast: (text: string) => void;
  tickEdges?: TickEdges;
  /** Told the current tick row and fight by every readout. */
  attackStrip?: Pick<AttackStrip, "update">;
  liveView?: LiveView;
}

const LIVE_END_SECS = 0.5;
const LOOP_END_SECS = 0.25;
const PAUSE_PREFETCH_MS = 250;
const STUCK_TITLE = "The video won't start here";
const STUCK_TEXT = "It stayed still after two tries, the second with the footage loaded again. Press Play to try once more, or pick another moment.";

type ReadoutListener = (t: number, tick: TickState | null) => void;

export class Player implements LoadTarget {
  loop = loadTypedPref("loop");
  readonly tickEdges: TickEdges;
  readonly liveView: LiveView;
  private readonly store: PageStore;
  private readonly media: MediaController;
  private readonly stepper: TickStepper;
  private readonly readouts: Readouts;
  private frame = 0;
  private pauseTimer = 0;
  private readonly readoutListeners: ReadoutListener[] = [];
  private readonly liveLeftListeners: Array<() => void> = [];
  private readonly video: HTMLVideoElement;
  private stuckShown = false;

  constructor(private readonly deps: PlayerDeps) {
    this.video = deps.video;
    this.store = deps.store;
    this.tickEdges = deps.tickEdges ?? uncalibratedTickEdges;
    this.liveView = deps.liveView ?? noLiveView;
    this.media = new MediaController(this.video, deps.volume, deps.toast, (t) => this.showTime(t), (at) => this.showStuck(at));
    this.readouts = new Readouts(this.tickEdges);
    this.stepper = new TickStepper({
      model: () => this.store.model,
      position: () => this.media.position,
      live: () => this.live,
      tickEdges: this.tickEdges,
      pause: () => this.video.pause(),
      seek: (t) => this.seek(t),
      leaveLive: (t) => this.leaveLive(t),
    });
    this.store.subscribe((change) => {
      if (change === "replay") this.showTimeMode();
      else if (change === "mode") this.timeModeChanged();
    });
    this.wireVideo();
    this.wireControls();
  }

  /** Told the playhead's video time and tick row on every readout refresh. */
  onReadout(listener: ReadoutListener): void {
    this.readoutListeners.push(listener);
  }

  /** Told when the player left the live view for the replay. */
  onLiveLeft(listener: () => void): void {
    this.liveLeftListeners.push(listener);
  }

  get playhead(): number {
    return this.media.position;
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
    return !!this.store.model && this.store.model.segments.length > 0;
  }

  // ---- Showing what the loader opened

  revealEnd(): void {
    const model = this.store.model;
    if (model) this.deps.timeline.reveal(model.duration);
  }

  /** Takes the new model and draws the timeline from it. */
  showModel(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void {
    const { store, timeline } = this.deps;
    const oldId = store.entry?.id ?? null;
    const old = store.model;
    const wasLive = this.live;
    const entry = answer.kept && typeof answer.kept === "object" ? answer.kept : null;
    store.setReplay({ answer, model, entry, ...options.shown });
    if (!options.keepMedia) this.media.dropHolds();
    this.tickEdges.reset(model.snapshot, model.duration);
    const sameEntry = oldId === (entry?.id ?? null);
    timeline.showReplay(old, options.carry && sameEntry, wasLive);
  }

  /** Sets up the rest for the model just shown: the sound, the parts, the listeners and the video. */
  finishApply(answer: TimelineAnswer, model: TimelineModel, options: ApplyOptions): void {
    const { t, play, live, arm, keepMedia } = options;
    this.deps.volume.setAudio(answer.audio);
    this.media.setSource(model);
    if (keepMedia) this.media.parts.grow(model.segments, answer.audio);
    else this.media.parts.setReplay(model.segments, answer.audio);
    this.liveView.show(live, arm);
    this.deps.store.replayReady(options.carried);
    if (!this.hasFootage || live) this.media.unload(live);
    if (!this.hasFootage && !live) {
      if (this.deps.store.entry) this.deps.empty.show("No footage left", "The video files of this saved replay are missing.");
      else this.deps.empty.showEmptyBuffer(this.deps.store.status);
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
    const model = this.store.model;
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
    const model = this.store.model;
    if (!model || !this.hasFootage) return;
    void api.hold().catch(() => {});
    this.liveView.show(false, false);
    this.media.load(clamp(t, 0, model.duration - END_GUARD_SECS), play);
    for (const l of this.liveLeftListeners) l();
  }

  playOrPause(): void {
    const model = this.store.model;
    if (!model) return;
    if (this.live) {
      this.leaveLive(model.duration - OPEN_BEFORE_END_SECS, true);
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

  /** Moves the playhead to the tick edge nearest a wall-clock time of the open replay. */
  seekToTs(ts: number): void {
    const t = this.store.model?.tsToT(ts, true);
    if (t !== null && t !== undefined) this.seekToTick(t);
  }

  // ---- Loop, time mode

  setLoop(on: boolean): void {
    this.loop = on;
    savePref("loop", on);
    const b = byId("btn-loop");
    b.classList.toggle("active", on);
    b.setAttribute("aria-pressed", String(on));
  }

  private timeModeChanged(): void {
    this.showTimeMode();
    this.readout(this.media.position, true);
  }

  /** The time mode's buttons and the clock's title; a friend's replay only has its own video time. */
  private showTimeMode(): void {
    const friend = this.store.friendReplay;
    const mode = this.store.timeMode;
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
    if (!this.store.model || this.video.seeking || this.video.readyState < 1) return;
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
    const r = this.loop ? this.store.range() : null;
    if (!r || this.video.paused || this.video.seeking) return false;
    const end = r.range.end;
    const allowance = (Math.max(0, now - prev.at) / 1000) * (this.video.playbackRate || 1) * 1.5 + 0.3;
    if (!(prev.t <= end && end <= t && t - prev.t <= allowance)) return false;
    this.seek(r.range.start);
    return true;
  }

  private onEnded(): void {
    const r = this.loop ? this.store.range() : null;
    const model = this.store.model;
    if (!r || !model || model.duration - r.range.end > LOOP_END_SECS) return;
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
      const model = this.store.model;
      // Refreshed once the edges are in, so the tick readout shows the tick of the exact edge.
      void this.tickEdges.prefetch(this.media.position).then(() => {
        if (this.store.model === model && stillPaused()) this.readout(this.media.position, true);
      });
    }, PAUSE_PREFETCH_MS);
  }

  private readout(t: number, force = false): void {
    const model = this.store.model;
    if (!model) return;
    const { tick, fight } = this.readouts.show(model, t, this.store.timeMode, this.store.selected, force);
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
      b.addEventListener("click", () => this.store.setTimeMode(b.dataset.mode === "video" ? "video" : "clock"));
    }
    byId("ro-clock").addEventListener("click", () => this.store.setTimeMode(this.store.timeMode === "clock" ? "video" : "clock"));
    this.showTimeMode();
  }
}
