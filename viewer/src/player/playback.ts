// Playback: the opened replay's footage in the page's video, cut into parts where the runs change
// container or sound (the HLS library can't switch inside one playlist), crossed from part to part
// by itself; opening, seeking, holding, stepping by ticks and markers, looping over the clip range,
// speed, the time mode and the readouts under the video, all on one playhead.

import type { Segment, TimelineAnswer } from "../api/answers";
import Hls from "hls.js";
import { api, apiUrl } from "../api/api";
import { bufferKillStart, nearestBossMarker, type HistoryKillTimes } from "../model/buffer_kill";
import { rangeOfPoints, setPoint, suggestionFor, type ClipRange, type PointName } from "../model/clip_range";
import type { DataSource } from "../sources/data_source";
import { afterPaint, byId } from "../base/dom";
import type { EmptyNotice } from "./empty_notice";
import { clamp, formatDuration, formatSeconds, formatTimeAt, type TimeMode } from "../base/format";
import { iconNode } from "../base/icons";
import { LocalDataSource } from "../sources/local_source";
import type { Marker } from "../model/markers";
import { loadTypedPref, savePref } from "../base/prefs";
import { TimelineModel, watchStart, type TickState } from "../model/timeline_model";
import type { TimelineView } from "../timeline/timeline_view";
import { uncalibratedTickEdges, type TickEdges } from "../timeline/tick_edges";
import type { ViewerState } from "../model/viewer_state";
import type { KeptEntry } from "../api/kept";
import type { VolumeControl } from "./volume";
import { LoadGate } from "./load_gate";

// ---- Parts

export interface Part {
  first: number;
  last: number;
  from: number;
  to: number;
}

const CROSS_AT_SECS = 0.05;
const NEAR_END_SECS = 2.5;
const NOTHING_BUFFERED_SECS = 1;
const STUCK_MS = 750;
const RECHECK_MS = 250;
const FUTURE_DATA = 3;

function partKey(s: Segment, audio: Record<string, unknown> | null | undefined): string {
  const format = s.file.endsWith(".m4s") ? "fmp4" : "ts";
  const sources = audio?.[s.run];
  const silent = Array.isArray(sources) && sources.length === 0;
  return `${format}/${silent ? "silent" : "sound"}`;
}

export function buildParts(segments: Segment[], audio: Record<string, unknown> | null | undefined): Part[] {
  const parts: Part[] = [];
  let key = "";
  segments.forEach((s, i) => {
    const k = partKey(s, audio);
    const last = parts.at(-1);
    if (last && k === key) {
      last.last = i;
      last.to = s.t + s.dur;
    } else {
      parts.push({ first: i, last: i, from: s.t, to: s.t + s.dur });
    }
    key = k;
  });
  return parts;
}

export function partIndex(parts: Part[], t: number): number {
  if (!parts.length) return -1;
  let at = 0;
  parts.forEach((p, i) => {
    if (p.from <= t + 1e-6) at = i;
  });
  return at;
}

/** Keeps playback going across parts: it watches the video near a part's end and crosses to the next. */
export class PartPlayer {
  parts: Part[] = [];
  loaded = -1;
  private timer = 0;
  private stuck: { pos: number; since: number } | null = null;

  constructor(private readonly video: HTMLVideoElement, private readonly cross: (t: number) => void) {
    for (const ev of ["play", "playing", "waiting", "seeking", "seeked", "ratechange", "timeupdate"]) {
      video.addEventListener(ev, () => this.plan());
    }
    for (const ev of ["pause", "emptied"]) video.addEventListener(ev, () => this.dropTimer());
  }

  setReplay(segments: Segment[], audio: Record<string, unknown> | null | undefined): void {
    this.parts = buildParts(segments, audio);
    this.detach();
  }

  playlist(snapshot: number | string, t: number): string {
    this.loaded = partIndex(this.parts, t);
    this.stuck = null;
    const base = `/media/snap/${encodeURIComponent(String(snapshot))}/playlist.m3u8`;
    const p = this.parts[this.loaded];
    return this.parts.length > 1 && p ? `${base}?part=${p.first}-${p.last}` : base;
  }

  elsewhere(t: number): boolean {
    return this.parts.length > 1 && this.loaded >= 0 && partIndex(this.parts, t) !== this.loaded;
  }

  detach(): void {
    this.loaded = -1;
    this.dropTimer();
  }

  private dropTimer(): void {
    clearTimeout(this.timer);
    this.timer = 0;
  }

  private schedule(ms: number): void {
    this.dropTimer();
    this.timer = window.setTimeout(() => this.check(), Math.max(0, ms));
  }

  private plan(): void {
    this.dropTimer();
    const v = this.video;
    const p = this.parts[this.loaded];
    if (!p || this.loaded === this.parts.length - 1 || v.paused) return;
    const pos = v.currentTime;
    if (v.seeking || v.readyState < FUTURE_DATA) {
      if (p.to - pos <= NEAR_END_SECS) this.check();
      return;
    }
    this.schedule(((p.to - pos) / (v.playbackRate || 1)) * 1000);
  }

  private check(): void {
    const v = this.video;
    const p = this.parts[this.loaded];
    const next = this.parts[this.loaded + 1];
    if (!p || !next || v.paused) return;
    const pos = v.currentTime;
    let stuckMs = 0;
    if (v.seeking || v.readyState < FUTURE_DATA) {
      if (this.stuck && this.stuck.pos === pos) stuckMs = performance.now() - this.stuck.since;
      else this.stuck = { pos, since: performance.now() };
    } else {
      this.stuck = null;
    }
    if (this.finished(p, pos, stuckMs)) {
      this.dropTimer();
      this.cross(Math.max(next.from, Math.min(pos, next.to)));
    } else if (p.to - pos <= NEAR_END_SECS) {
      this.schedule(RECHECK_MS);
    }
  }

  private finished(p: Part, pos: number, stuckMs: number): boolean {
    if (pos >= p.to - CROSS_AT_SECS) return true;
    if (pos < p.to - NEAR_END_SECS) return false;
    const b = this.video.buffered;
    let holds = false;
    for (let i = 0; i < b.length; i++) {
      if (b.start(i) > pos + CROSS_AT_SECS && b.start(i) < p.to - CROSS_AT_SECS) return false;
      if (b.start(i) <= pos + CROSS_AT_SECS && b.end(i) >= pos + CROSS_AT_SECS) holds = true;
    }
    if (stuckMs >= STUCK_MS) return true;
    return !holds && pos >= p.to - NOTHING_BUFFERED_SECS;
  }
}

const ELEMENT_RECOVERIES = 3;
const ELEMENT_RECOVERY_WINDOW_MS = 60_000;

/**
 * A fatal media error is recovered from; any other fatal error is told. An error of the video element
 * itself (a busy machine can make the web view's decoder fail) is one too: the library only notices it at
 * its next append, and footage that is all buffered has none coming, so the picture would stay black for
 * good. Footage the web view can't decode at all fails again at once, so after three element errors in a
 * minute the error is told instead.
 */
export function recoverOrTell(hls: Hls, video: HTMLVideoElement, toast: (text: string) => void): void {
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (!data.fatal) return;
    if (data.type === Hls.ErrorTypes.MEDIA_ERROR) hls.recoverMediaError();
    else toast(`Playback error: ${data.details}`);
  });
  const recoveries: number[] = [];
  const onElementError = () => {
    const error = video.error;
    if (!error) return;
    const now = performance.now();
    while (recoveries.length && now - recoveries[0]! > ELEMENT_RECOVERY_WINDOW_MS) recoveries.shift();
    if (recoveries.length >= ELEMENT_RECOVERIES) {
      toast(`Playback error: media error ${error.code}${error.message ? ` (${error.message})` : ""}`);
      return;
    }
    recoveries.push(now);
    hls.recoverMediaError();
  };
  video.addEventListener("error", onElementError);
  hls.on(Hls.Events.DESTROYING, () => video.removeEventListener("error", onElementError));
}

// ---- Seams for the parts other work fills in

/** The live view over the player. */
export interface LiveView {
  readonly on: boolean;
  show(live: boolean, arm: boolean): void;
}

export const noLiveView: LiveView = { on: false, show: () => {} };

/** Where the footage's Begin and End fields are told to redraw, to close (without resuming) and how they read. */
export interface ClipFields {
  render(): void;
  drop(): void;
  readonly editing: boolean;
}

export interface PlayerDeps {
  video: HTMLVideoElement;
  volume: VolumeControl;
  timeline: TimelineView;
  state: ViewerState;
  empty: EmptyNotice;
  toast: (text: string) => void;
  tickEdges?: TickEdges;
  /** Told the current tick row and fight by every readout. */
  attackStrip?: { update(tick: TickState | null, fight: Marker | null): void };
  liveView?: LiveView;
  /** The data source for a saved replay's panels (a friend's replay's own data), or null for the local one. */
  dataSource?: (answer: TimelineAnswer) => Promise<DataSource | null>;
}

// ---- The player

const OPEN_BEFORE_END_SECS = 30;
const LIVE_END_SECS = 0.5;
const END_GUARD_SECS = 0.05;
const TICK_WAIT_MS = 1500;
const MAX_QUEUED_STEPS = 4;
const EDGE_OFFSET = 0.005;
const LOOP_END_SECS = 0.25;
const PAUSE_PREFETCH_MS = 250;
const JUMP_CHECK_MS = 1000;
const MINUS = "\u2212";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

type ApplyListener = (model: TimelineModel, answer: TimelineAnswer) => void;
type ReadoutListener = (t: number, tick: TickState | null) => void;

export class Player {
  model: TimelineModel | null = null;
  kept: KeptEntry | null = null;
  selected: Marker | null = null;
  loop = loadTypedPref("loop");
  speed = loadTypedPref("speed");
  readonly parts: PartPlayer;
  readonly tickEdges: TickEdges;
  readonly liveView: LiveView;
  clipFields: ClipFields | null = null;
  private hls: Hls | null = null;
  private position = 0;
  private lastSeen = { t: 0, at: 0 };
  /** The place the last load or seek asked the video for. */
  private asked = 0;
  private holdCount = 0;
  /** Shut while footage is deleted: the library fetches no segments until the timeline is reloaded. */
  private readonly loadGate = new LoadGate();
  private readonly gatedLoader = this.loadGate.loader(Hls.DefaultConfig.loader);
  private resume = false;
  private steps = 0;
  private stepping = false;
  private frame = 0;
  private pauseTimer = 0;
  private readouts = new Map<string, string>();
  private readonly local = new LocalDataSource();
  private nextSource: DataSource = this.local;
  private shownSource: DataSource = this.local;
  private readonly applyListeners: ApplyListener[] = [];
  private readonly readoutListeners: ReadoutListener[] = [];
  private readonly selectListeners: Array<(m: Marker | null) => void> = [];
  private readonly rangeListeners: Array<() => void> = [];
  private readonly modeListeners: Array<(mode: TimeMode) => void> = [];
  private readonly video: HTMLVideoElement;

  constructor(private readonly deps: PlayerDeps) {
    this.video = deps.video;
    this.tickEdges = deps.tickEdges ?? uncalibratedTickEdges;
    this.liveView = deps.liveView ?? noLiveView;
    this.parts = new PartPlayer(this.video, (t) => this.loadMedia(t, true));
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
    this.selectListeners.push(listener);
  }

  /** Told when the range to save may have changed: new points, another marker, other footage. */
  onRange(listener: () => void): void {
    this.rangeListeners.push(listener);
  }

  onTimeMode(listener: (mode: TimeMode) => void): void {
    this.modeListeners.push(listener);
  }

  /** The data source of the footage shown: the local API, or the open friend's replay's own data. */
  get source(): DataSource {
    return this.shownSource;
  }

  get playhead(): number {
    return this.position;
  }

  get timeMode(): TimeMode {
    return this.deps.state.timeMode;
  }

  private get hasFootage(): boolean {
    return !!this.model && this.model.segments.length > 0;
  }

  private get live(): boolean {
    return this.liveView.on;
  }

  // ---- Opening

  private newRequest(): number {
    this.deps.state.loadGeneration += 1;
    return this.deps.state.loadGeneration;
  }

  private isNewest(gen: number): boolean {
    return gen === this.deps.state.loadGeneration;
  }

  private cantReach(): void {
    this.deps.empty.show("Can't reach the recorder", "The Tickreel app isn't running or its port is blocked.");
  }

  /** Opens the buffer at `target`; `requested` is a timeline request already on its way (the first load starts it early). */
  async open(target: "end" | "live" | number, play: boolean, requested?: Promise<TimelineAnswer>): Promise<void> {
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
    const t = target === "live" ? d : target === "end" ? Math.max(0, d - OPEN_BEFORE_END_SECS) : target;
    const live = target === "live";
    if (this.model) {
      this.apply(answer, model, t, play && !live, live, live, false);
      return;
    }
    // The page's first timeline is shown first and the rest (the lists, the video) set up once it is painted:
    // on a day's buffer that rest is a frame's work the player would otherwise wait through to see anything.
    // Later loads replace footage that may be playing, so they change everything at once.
    this.showModel(answer, model, false);
    await afterPaint();
    if (this.isNewest(gen)) this.finishApply(answer, model, t, play && !live, live, live);
  }

  async openSaved(id: string): Promise<void> {
    const gen = this.newRequest();
    let answer: TimelineAnswer;
    try {
      answer = await api.keptTimeline(id);
    } catch (e) {
      this.deps.toast(`Couldn't open it: ${(e as Error).message}`);
      return;
    }
    if (!this.isNewest(gen) || !(await this.settleSource(answer, gen))) return;
    this.apply(answer, this.buildModel(answer), 0, true, false, false, false);
  }

  /** Makes the saved replay's data source the next one; false when a newer request came meanwhile. */
  private async settleSource(answer: TimelineAnswer, gen: number): Promise<boolean> {
    const source = (await this.deps.dataSource?.(answer)) ?? this.local;
    if (!this.isNewest(gen)) return false;
    this.nextSource = source;
    return true;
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
    this.apply(answer, model, t, true, false, false, false);
    const best = nearestBossMarker(model.markers, fight.ts);
    if (best) this.select(best);
    return true;
  }

  /** Reloads the same replay keeping the playhead's moment, the points and the selection. */
  async refresh(toLive = false): Promise<void> {
    const old = this.model;
    if (!old) return;
    const gen = this.deps.state.loadGeneration;
    const wasLive = this.live;
    const goLive = toLive && !this.kept && !wasLive;
    const keepPlaying = !this.video.paused && !goLive;
    const headTs = old.tToTs(this.position);
    const pointTs = (t: number | null) => (t === null ? null : old.tToTs(t));
    const points = this.deps.state.clipPoints;
    const beginTs = pointTs(points.begin);
    const endTs = pointTs(points.end);
    const selectedTs = this.selected?.ts ?? null;
    const keptId = typeof this.kept?.id === "string" ? this.kept.id : null;
    let answer: TimelineAnswer;
    try {
      answer = keptId ? await api.keptTimeline(keptId) : await api.timeline(!(wasLive || goLive));
    } catch {
      if (this.isNewest(gen) && this.model === old && !this.live) void this.open("end", false);
      return;
    }
    if (!this.isNewest(gen) || this.model !== old || this.live !== wasLive) return;
    if (keptId && (!(await this.settleSource(answer, gen)) || this.model !== old)) return;
    const model = this.buildModel(answer);
    const live = wasLive || goLive;
    const t = live ? model.duration : this.sameMoment(model, headTs);
    this.apply(answer, model, t, keepPlaying, live, false, true);
    const back = (ts: number | null) => (ts === null ? null : model.tsToT(ts));
    this.applyPoints({ begin: back(beginTs), end: back(endTs) });
    if (selectedTs !== null) {
      const m = model.markers.find((x) => x.ts === selectedTs);
      if (m) this.select(m);
    }
    if (goLive) this.deps.timeline.reveal(model.duration);
  }

  private sameMoment(model: TimelineModel, ts: number | null): number {
    const segs = model.segments;
    if (ts !== null) {
      for (let i = segs.length - 1; i >= 0; i--) {
        const s = segs[i]!;
        if (s.pdt <= ts) return s.t + Math.min((ts - s.pdt) / 1000, s.dur);
      }
    }
    return Math.max(0, model.duration - OPEN_BEFORE_END_SECS);
  }

  private buildModel(answer: TimelineAnswer): TimelineModel {
    return new TimelineModel(answer, (slug) => this.local.bossIcon(slug));
  }

  private apply(answer: TimelineAnswer, model: TimelineModel, t: number, play: boolean, live: boolean, arm: boolean, carry: boolean): void {
    this.showModel(answer, model, carry);
    this.finishApply(answer, model, t, play, live, arm);
  }

  /** Takes the new model and draws the timeline from it. */
  private showModel(answer: TimelineAnswer, model: TimelineModel, carry: boolean): void {
    const { state, timeline } = this.deps;
    const oldKept = this.kept;
    const wasLive = this.live;
    this.model = model;
    this.kept = answer.kept && typeof answer.kept === "object" ? answer.kept : null;
    state.model = model;
    state.openSaved = this.kept;
    this.shownSource = this.nextSource;
    this.nextSource = this.local;
    this.settleTimeMode();
    this.clipFields?.drop();
    this.holdCount = 0;
    this.resume = false;
    this.tickEdges.reset(model.snapshot, model.duration);
    const sameEntry = (oldKept?.id ?? null) === (this.kept?.id ?? null);
    timeline.setModel(model, carry && sameEntry, wasLive);
  }

  /** Sets up the rest for the model just shown: the sound, the parts, the listeners and the video. */
  private finishApply(answer: TimelineAnswer, model: TimelineModel, t: number, play: boolean, live: boolean, arm: boolean): void {
    const { state, volume } = this.deps;
    volume.setAudio(answer.audio);
    this.parts.setReplay(model.segments, answer.audio);
    this.liveView.show(live, arm);
    state.clipPoints = { begin: null, end: null };
    this.selected = null;
    state.selected = null;
    for (const l of this.applyListeners) l(model, answer);
    for (const l of this.selectListeners) l(null);
    this.refreshRange();
    if (!this.hasFootage || live) this.unloadMedia(live);
    if (!this.hasFootage && !live) {
      if (this.kept) this.deps.empty.show("No footage left", "The video files of this saved replay are missing.");
      else this.deps.empty.showEmptyBuffer(state.status);
      return;
    }
    this.deps.empty.hide();
    const at = clamp(t, 0, model.duration);
    if (live) {
      this.position = at;
      this.showTime(at);
    } else {
      this.loadMedia(at, play);
    }
  }

  private unloadMedia(reload: boolean): void {
    this.destroyHls();
    this.parts.detach();
    this.video.removeAttribute("src");
    if (reload) this.video.load();
  }

  private destroyHls(): void {
    this.hls?.destroy();
    this.hls = null;
  }

  loadMedia(t: number, play: boolean): void {
    const model = this.model;
    if (!model) return;
    this.asked = t;
    this.position = t;
    this.lastSeen = { t, at: performance.now() };
    this.destroyHls();
    const url = apiUrl(this.parts.playlist(model.snapshot, t));
    const part = this.parts.parts[this.parts.loaded];
    const ts = !!part && !model.segments[part.first]!.file.endsWith(".m4s");
    if (Hls.isSupported()) {
      // Loading starts once the playlist is in, and only then: a deletion that stops loading while the
      // playlist is on its way would otherwise be overridden when it arrives.
      const hls = new Hls({
        startPosition: t, maxBufferLength: 20, maxMaxBufferLength: 40, backBufferLength: 30, autoStartLoad: false,
        fLoader: this.gatedLoader,
      });
      this.hls = hls;
      hls.on(Hls.Events.MANIFEST_PARSED, () => {
        if (this.loadGate.open) hls.startLoad(t);
        if (play) void this.deps.volume.play(this.video);
        if (ts) this.rescueStalledStart(hls);
      });
      recoverOrTell(hls, this.video, this.deps.toast);
      hls.loadSource(url);
      hls.attachMedia(this.video);
    } else {
      this.video.src = url;
      this.video.currentTime = t;
      if (play) void this.deps.volume.play(this.video);
    }
    this.showTime(t);
  }

  /**
   * FFmpeg's MPEG-TS footage starts a little after 0 and the library jumps that gap before the first
   * frame; WebKit sometimes never finishes the jump, so a start still waiting after a second seeks again.
   * It seeks to the place asked for last, not the load's: a seek made in that second must stand.
   */
  private rescueStalledStart(hls: Hls): void {
    window.setTimeout(() => {
      if (this.hls !== hls || this.video.readyState >= FUTURE_DATA) return;
      const b = this.video.buffered;
      const t = this.asked;
      this.video.currentTime = b.length && t < b.start(0) ? b.start(0) : t;
    }, JUMP_CHECK_MS);
  }

  // ---- Moving the playhead

  seek(t: number): void {
    const model = this.model;
    if (!model) return;
    if (this.live) {
      if (Math.abs(t - model.duration) <= LIVE_END_SECS) {
        this.showTime(model.duration);
        return;
      }
      this.leaveLive(t);
      return;
    }
    const at = clamp(t, 0, Math.max(model.duration - END_GUARD_SECS, 0));
    if (this.parts.elsewhere(at)) {
      this.loadMedia(at, !this.video.paused);
      return;
    }
    this.video.currentTime = at;
    this.asked = at;
    this.position = at;
    this.lastSeen = { t: at, at: performance.now() };
    this.showTime(at);
  }

  leaveLive(t: number, play = false): void {
    const model = this.model;
    if (!model || !this.hasFootage) return;
    void api.hold().catch(() => {});
    this.liveView.show(false, false);
    this.loadMedia(clamp(t, 0, model.duration - END_GUARD_SECS), play);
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

  /**
   * Stops fetching segments while footage is deleted (the video pauses with it), or starts again once the
   * deletion failed or the timeline was reloaded after it. Loading starts again before the gate opens, so
   * that fetches held meanwhile are dropped, not sent and then aborted.
   */
  setLoading(on: boolean): void {
    if (on === this.loadGate.open) return;
    if (on) {
      this.hls?.startLoad(this.position);
      this.loadGate.setOpen(true);
      this.hold(false);
    } else {
      this.loadGate.setOpen(false);
      this.hold(true);
      this.hls?.stopLoad();
    }
  }

  hold(on: boolean, resume = true): void {
    if (on) {
      if (this.holdCount === 0) this.resume = !this.video.paused;
      this.holdCount += 1;
      this.video.pause();
      return;
    }
    if (this.holdCount === 0) return;
    if (!resume) this.resume = false;
    this.holdCount -= 1;
    if (this.holdCount === 0 && this.resume) {
      this.resume = false;
      void this.deps.volume.play(this.video);
    }
  }

  stepTick(direction: 1 | -1): void {
    if (!this.model || (direction > 0 && this.live)) return;
    this.video.pause();
    this.steps = clamp(this.steps + direction, -MAX_QUEUED_STEPS, MAX_QUEUED_STEPS);
    if (!this.stepping) void this.runSteps();
  }

  private async runSteps(): Promise<void> {
    this.stepping = true;
    try {
      while (this.steps !== 0) {
        const dir = this.steps > 0 ? 1 : -1;
        this.steps -= dir;
        const model = this.model;
        if (!model) break;
        const from = this.live ? model.duration : this.position;
        let edge = this.tickEdges.step(from, dir);
        if (edge === undefined) {
          await Promise.race([this.tickEdges.load(from), sleep(TICK_WAIT_MS)]);
          if (model !== this.model || Math.abs(this.position - from) > 0.05) break;
          edge = this.tickEdges.step(from, dir);
        }
        const target = typeof edge === "number" ? edge + EDGE_OFFSET : model.stepTick(from, dir);
        this.tickEdges.prefetch(target);
        if (this.live) {
          this.leaveLive(target);
          break;
        }
        this.seek(target);
      }
    } finally {
      this.steps = 0;
      this.stepping = false;
    }
  }

  seekToTick(t: number): void {
    this.video.pause();
    let best: number | null = null;
    for (const e of this.tickEdges.edgesIn(t - 0.3, t + 0.3)) {
      if (best === null || Math.abs(e - t) < Math.abs(best - t)) best = e;
    }
    this.seek(best === null ? t : best + EDGE_OFFSET);
  }

  select(m: Marker | null): void {
    this.selected = m;
    this.deps.state.selected = m;
    this.deps.timeline.setSelected(m);
    for (const l of this.selectListeners) l(m);
    this.refreshRange();
  }

  chooseMarker(m: Marker, exact = false, at: number = watchStart(m, exact)): void {
    this.select(m);
    this.seek(at);
  }

  stepMarker(direction: 1 | -1): void {
    const model = this.model;
    if (!model) return;
    const list = model.markers
      .filter((m) => m.kind !== "kill" || this.deps.timeline.showKills)
      .map((m) => ({ m, at: watchStart(m) }))
      .sort((a, b) => a.at - b.at);
    const p = this.position;
    const pick = direction > 0 ? list.find((x) => x.at > p + 0.25) : list.filter((x) => x.at < p - 0.75).at(-1);
    if (pick) this.chooseMarker(pick.m);
  }

  // ---- Clip points

  private suggestion(): ClipRange | null {
    const m = this.selected;
    return m && this.model ? suggestionFor(m, this.model.duration) : null;
  }

  /** The range loop, Save and Keep act on: the user's points, else the selected fight's suggestion. */
  range(): { range: ClipRange; suggested: boolean } | null {
    const model = this.model;
    if (!model) return null;
    const points = this.deps.state.clipPoints;
    const user = rangeOfPoints(points, model.duration);
    if (user) return { range: user, suggested: false };
    const s = points.begin === null && points.end === null ? this.suggestion() : null;
    return s ? { range: s, suggested: true } : null;
  }

  setPointAtPlayhead(which: PointName): void {
    if (!this.hasFootage) return;
    const t = this.live && this.model ? this.model.duration : this.position;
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
    byId("save-len").textContent = r ? `· ${formatSeconds(r.range.end - r.range.start)}` : "";
    this.clipFields?.render();
    for (const l of this.rangeListeners) l();
  }

  // ---- Loop, speed, time mode

  setLoop(on: boolean): void {
    this.loop = on;
    savePref("loop", on);
    const b = byId("btn-loop");
    b.classList.toggle("active", on);
    b.setAttribute("aria-pressed", String(on));
  }

  setSpeed(speed: number): void {
    this.speed = speed;
    savePref("speed", speed);
    this.video.playbackRate = speed;
  }

  setTimeMode(mode: TimeMode): void {
    savePref("timeMode", mode);
    this.deps.state.timeMode = mode;
    this.settleTimeMode();
    this.deps.timeline.setTimeMode(this.deps.state.timeMode);
    this.clipFields?.render();
    for (const l of this.modeListeners) l(this.deps.state.timeMode);
    this.readout(this.position, true);
  }

  private settleTimeMode(): void {
    const friend = this.kept?.imported === true;
    const mode: TimeMode = friend ? "video" : loadTypedPref("timeMode") === "video" ? "video" : "clock";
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

  // ---- Frame updates and readouts

  private showTime(t: number): void {
    this.deps.timeline.setTime(t);
    this.readout(t);
  }

  private frameUpdate(): void {
    // Before its metadata a freshly loaded video reads 0, not the place it is being loaded at.
    if (!this.model || this.video.seeking || this.video.readyState < 1) return;
    const t = this.video.currentTime;
    if (t === this.lastSeen.t || this.deps.timeline.isScrubbing) return;
    const now = performance.now();
    const prev = this.lastSeen;
    this.lastSeen = { t, at: now };
    this.position = t;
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
    this.pauseTimer = window.setTimeout(() => {
      if (!this.video.paused || !this.hasFootage || this.live) return;
      this.tickEdges.prefetch(this.position);
      this.readout(this.position, true);
    }, PAUSE_PREFETCH_MS);
  }

  private write(id: string, text: string): void {
    if (this.readouts.get(id) === text) return;
    this.readouts.set(id, text);
    byId(id).textContent = text;
  }

  readout(t: number, force = false): void {
    if (force) this.readouts.clear();
    const model = this.model;
    if (!model) return;
    this.write("ro-clock", formatTimeAt(model, t, this.timeMode, true));
    this.write("ro-live", `${MINUS}${formatDuration(model.duration - t)}`);
    const edge = this.tickEdges.edgeAt(t);
    const tick = typeof edge === "number" ? model.tickNear(edge) : model.tickAt(t);
    const hasTicks = model.ticks.length > 0;
    this.write("ro-tick", hasTicks ? (tick ? `Tick ${tick.tick}` : "Tick –") : "");
    this.meter("ro-hp", tick?.hp ?? null, tick?.maxHp ?? null, hasTicks);
    this.meter("ro-pray", tick?.prayer ?? null, tick?.maxPrayer ?? null, hasTicks);
    const fight = this.fightAt(model, t);
    this.write("ro-fight", this.fightText(fight, model, t, tick?.tick ?? null));
    this.deps.attackStrip?.update(tick, fight);
    for (const l of this.readoutListeners) l(t, tick);
  }

  private meter(id: string, value: number | null, max: number | null, shown: boolean): void {
    const known = value !== null && max !== null && max > 0;
    this.write(id + "-text", known ? `${value}/${max}` : "–");
    const box = byId(id);
    box.hidden = !shown;
    box.title = known ? `${value}/${max}` : "–";
    byId(`${id}-bar`).style.width = `${known ? Math.min(100, (value / max) * 100) : 0}%`;
  }

  private fightAt(model: TimelineModel, t: number): Marker | null {
    const s = this.selected;
    return s && s.tStart !== null && t >= s.tStart - 3 && t <= s.t + 1 ? s : model.fightAt(t);
  }

  private fightText(fight: Marker | null, model: TimelineModel, t: number, tick: number | null): string {
    if (!fight || fight.tStart === null) return "";
    if (t < fight.tStart) return `${fight.label} starts in ${formatDuration(fight.tStart - t)}`;
    const first = fight.startTick ?? model.tickNear(fight.tStart)?.tick ?? null;
    const n = tick !== null && first !== null ? ` · tick ${tick - first + 1}` : "";
    return `${fight.label}  +${formatDuration(t - fight.tStart)}${n}`;
  }

  // ---- Wiring

  private wireVideo(): void {
    const v = this.video;
    const play = byId("btn-play");
    const showPlayState = () => {
      const paused = v.paused;
      play.replaceChildren(iconNode(paused ? "play" : "pause"));
      play.title = paused ? "Play (Space)" : "Pause (Space)";
      document.documentElement.classList.toggle("video-playing", !paused);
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
    v.addEventListener("loadedmetadata", () => (v.playbackRate = this.speed));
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
    if (![...speed.options].some((o) => Number(o.value) === this.speed)) this.speed = 1;
    speed.value = String(this.speed);
    this.video.playbackRate = this.speed;
    speed.addEventListener("change", () => this.setSpeed(Number(speed.value) || 1));
    for (const b of byId("time-mode").querySelectorAll<HTMLButtonElement>("button")) {
      b.addEventListener("click", () => this.setTimeMode(b.dataset.mode === "video" ? "video" : "clock"));
    }
    byId("ro-clock").addEventListener("click", () => this.setTimeMode(this.timeMode === "clock" ? "video" : "clock"));
    this.settleTimeMode();
  }
}
