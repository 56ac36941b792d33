// A replay's footage cut into parts where the runs change container or sound (the HLS library can't switch
// inside one playlist), and the crossing from part to part while the video plays.

import type { Segment } from "../api/answers";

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

/**
 * Keeps playback going across parts: it watches the video near the end of what its playlist holds and
 * crosses to what follows. A refresh that keeps the media playing grows the parts but not the loaded
 * playlist, so footage added past it is crossed to as to a next part.
 */
export class PartPlayer {
  parts: Part[] = [];
  loaded = -1;
  /** The stretch the loaded playlist holds. */
  private span: { from: number; to: number } | null = null;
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

  /** Takes the parts of a refreshed replay whose loaded footage is unchanged, keeping the playlist loaded. */
  grow(segments: Segment[], audio: Record<string, unknown> | null | undefined): void {
    this.parts = buildParts(segments, audio);
    this.plan();
  }

  playlist(snapshot: number | string, t: number): string {
    this.loaded = partIndex(this.parts, t);
    this.stuck = null;
    const base = `/media/snap/${encodeURIComponent(String(snapshot))}/playlist.m3u8`;
    const p = this.parts[this.loaded];
    this.span = p ? { from: p.from, to: p.to } : null;
    return this.parts.length > 1 && p ? `${base}?part=${p.first}-${p.last}` : base;
  }

  /** The loaded part, while a playlist is loaded. */
  get loadedPart(): Part | null {
    return this.parts[this.loaded] ?? null;
  }

  elsewhere(t: number): boolean {
    const s = this.span;
    if (this.loaded < 0 || !s) return false;
    return partIndex(this.parts, t) !== this.loaded || t >= s.to;
  }

  detach(): void {
    this.loaded = -1;
    this.span = null;
    this.dropTimer();
  }

  /** Where the footage after the loaded playlist starts and ends; none at the replay's end. */
  private following(): { from: number; to: number } | null {
    const s = this.span;
    const p = this.parts[this.loaded];
    if (!s || !p) return null;
    if (p.to > s.to + 1e-6) return { from: s.to, to: p.to };
    const next = this.parts[this.loaded + 1];
    return next ? { from: next.from, to: next.to } : null;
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
    const s = this.span;
    if (!s || !this.following() || v.paused) return;
    const pos = v.currentTime;
    if (v.seeking || v.readyState < FUTURE_DATA) {
      if (s.to - pos <= NEAR_END_SECS) this.check();
      return;
    }
    this.schedule(((s.to - pos) / (v.playbackRate || 1)) * 1000);
  }

  private check(): void {
    const v = this.video;
    const s = this.span;
    const next = this.following();
    if (!s || !next || v.paused) return;
    const pos = v.currentTime;
    let stuckMs = 0;
    if (v.seeking || v.readyState < FUTURE_DATA) {
      if (this.stuck && this.stuck.pos === pos) stuckMs = performance.now() - this.stuck.since;
      else this.stuck = { pos, since: performance.now() };
    } else {
      this.stuck = null;
    }
    if (this.finished(s.to, pos, stuckMs)) {
      this.dropTimer();
      this.cross(Math.max(next.from, Math.min(pos, next.to)));
    } else if (s.to - pos <= NEAR_END_SECS) {
      this.schedule(RECHECK_MS);
    }
  }

  private finished(end: number, pos: number, stuckMs: number): boolean {
    if (pos >= end - CROSS_AT_SECS) return true;
    if (pos < end - NEAR_END_SECS) return false;
    const b = this.video.buffered;
    let holds = false;
    for (let i = 0; i < b.length; i++) {
      if (b.start(i) > pos + CROSS_AT_SECS && b.start(i) < end - CROSS_AT_SECS) return false;
      if (b.start(i) <= pos + CROSS_AT_SECS && b.end(i) >= pos + CROSS_AT_SECS) holds = true;
    }
    if (stuckMs >= STUCK_MS) return true;
    return !holds && pos >= end - NOTHING_BUFFERED_SECS;
  }
}
