// The footage in the page's video: one HLS library instance per loaded part, crossing from part to part,
// the video's place and the holds that pause it during drags and deletions, the playback speed, the second
// seek that rescues a stalled MPEG-TS start, and the watch that tries again when a seek or Play stalls.

import Hls from "hls.js";
import { apiUrl } from "../api/api";
import type { Segment } from "../api/answers";
import { loadTypedPref, savePref } from "../base/prefs";
import { LoadGate } from "./load_gate";
import { PartPlayer } from "./parts";
import { SegmentCap } from "./segment_cap";
import { StallWatch } from "./stall_watch";
import type { VolumeControl } from "./volume";

const FUTURE_DATA = 3;
const JUMP_CHECK_MS = 1000;
const START_GAP_SECS = 0.5;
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

function isBuffered(video: HTMLVideoElement, t: number): boolean {
  const b = video.buffered;
  for (let i = 0; i < b.length; i++) if (b.start(i) <= t && t < b.end(i)) return true;
  return false;
}

/** What the media is loaded from: the replay's snapshot and its segments. */
export interface FootageSource {
  snapshot: number | string;
  segments: Segment[];
}

export class MediaController {
  readonly parts: PartPlayer;
  speed = loadTypedPref("speed");
  /** The playhead as last placed or seen. */
  position = 0;
  lastSeen = { t: 0, at: 0 };
  private source: FootageSource | null = null;
  private hls: Hls | null = null;
  /** The place the last load or seek asked the video for. */
  private asked = 0;
  /** The place the loaded media was loaded at: the first footage it was given starts there. */
  private origin = 0;
  private holdCount = 0;
  private resume = false;
  /** Shut while footage is deleted: the library fetches no segments until the timeline is reloaded. */
  private readonly loadGate = new LoadGate();
  private readonly cap = new SegmentCap();
  private readonly gatedLoader = this.loadGate.loader(this.cap.loader(Hls.DefaultConfig.loader));
  private readonly watch: StallWatch;

  constructor(
    private readonly video: HTMLVideoElement,
    private readonly volume: Pick<VolumeControl, "play">,
    private readonly toast: (text: string) => void,
    /** Told the place of every load, where the timeline's playhead and the readouts go at once. */
    private readonly loaded: (t: number) => void,
    /** Told the place of a seek or Play that stalled after both tries, and null once the video moved after all. */
    stuck: (at: number | null) => void,
  ) {
    this.parts = new PartPlayer(video, (t) => this.load(t, true));
    this.watch = new StallWatch(video, {
      reseek: (at) => (video.currentTime = this.startOr(at)),
      reload: (at, play) => {
        this.cap.clear();
        this.load(at, play);
      },
      stuck,
      held: () => this.holdCount > 0 || !this.loadGate.open || document.hidden,
    });
    video.addEventListener("loadedmetadata", () => (video.playbackRate = this.speed));
    video.addEventListener("play", () => this.watch.played(this.position));
  }

  /** The replay whose media later loads take. */
  setSource(source: FootageSource | null): void {
    this.source = source;
  }

  /** Moves the playhead to `t` without touching the video. */
  place(t: number): void {
    this.position = t;
    this.lastSeen = { t, at: performance.now() };
  }

  /** A new library instance at `t`, playing once its playlist is in when `play`. */
  load(t: number, play: boolean): void {
    const source = this.source;
    if (!source) return;
    this.asked = t;
    this.origin = t;
    this.place(t);
    this.destroyHls();
    const url = apiUrl(this.parts.playlist(source.snapshot, t));
    const part = this.parts.loadedPart;
    const ts = !!part && !source.segments[part.first]!.file.endsWith(".m4s");
    if (Hls.isSupported()) this.attach(url, t, play, ts);
    else {
      this.video.src = url;
      this.video.currentTime = t;
      if (play) void this.volume.play(this.video);
    }
    this.loaded(t);
    this.watch.watch(t, play);
  }

  private attach(url: string, t: number, play: boolean, ts: boolean): void {
    // Loading starts once the playlist is in, and only then: a deletion that stops loading while the
    // playlist is on its way would otherwise be overridden when it arrives.
    const hls = new Hls({
      startPosition: t, maxBufferLength: 20, maxMaxBufferLength: 40, backBufferLength: 30, autoStartLoad: false,
      fLoader: this.gatedLoader,
    });
    this.hls = hls;
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      if (this.loadGate.open) hls.startLoad(t);
      if (play) void this.volume.play(this.video);
      if (ts) this.rescueStalledStart(hls);
    });
    recoverOrTell(hls, this.video, this.toast);
    hls.loadSource(url);
    hls.attachMedia(this.video);
  }

  /** No media; `reload` empties the video element too (the live view shows instead). */
  unload(reload: boolean): void {
    const wasPlaying = !this.video.paused;
    this.watch.stop();
    this.destroyHls();
    this.parts.detach();
    this.video.removeAttribute("src");
    if (reload) this.video.load();
    // Emptying the element stops it without a pause event (and drops one queued before), so it is told here:
    // the play button and the rest of the page must hear that nothing plays.
    if (wasPlaying) this.video.dispatchEvent(new Event("pause"));
  }

  private destroyHls(): void {
    this.hls?.destroy();
    this.hls = null;
  }

  /**
   * FFmpeg's MPEG-TS footage starts a little after 0 and the library jumps that gap before the first
   * frame; WebKit sometimes never finishes the jump, so a start still waiting after a second seeks again.
   * It seeks to the place asked for last, not the load's: a seek made in that second must stand.
   */
  private rescueStalledStart(hls: Hls): void {
    window.setTimeout(() => {
      if (this.hls !== hls || this.video.readyState >= FUTURE_DATA) return;
      this.video.currentTime = this.startOr(this.asked);
    }, JUMP_CHECK_MS);
  }

  /** Where the footage starts when `t` lies in the small gap before it, else `t`. */
  private startOr(t: number): number {
    const b = this.video.buffered;
    return b.length && t < b.start(0) && b.start(0) - t < START_GAP_SECS ? b.start(0) : t;
  }

  /**
   * Seeks the loaded media to `at`, which its playlist holds. A place before where the media was loaded,
   * not buffered, is loaded anew instead: the window's web engine drops sound appended earlier than the
   * first sound its media source was given (the picture is kept), so such a seek would wait on sound that
   * never comes, with the library fetching the same segments again and again.
   */
  seek(at: number): void {
    if (at < this.origin && !isBuffered(this.video, at)) {
      this.load(at, !this.video.paused);
      return;
    }
    this.video.currentTime = at;
    this.asked = at;
    this.place(at);
    this.watch.watch(at, !this.video.paused);
  }

  /** Whether the video plays, or played before a hold that still lasts paused it. */
  get playing(): boolean {
    return !this.video.paused || (this.holdCount > 0 && this.resume);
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
      void this.volume.play(this.video);
    }
  }

  /** Forgets the holds of the replay before. */
  dropHolds(): void {
    this.holdCount = 0;
    this.resume = false;
  }

  setSpeed(speed: number): void {
    this.speed = speed;
    savePref("speed", speed);
    this.video.playbackRate = speed;
  }
}
