// Where the buffer's footage of a kill from the history starts playing: the kill's wall-clock times turned
// into video times through the live timeline's segments, and the boss marker that shows it.

import type { Marker } from "./markers";

export interface TimedSegment {
  t: number;
  dur: number;
  pdt: number;
}

export interface HistoryKillTimes {
  ts: number;
  start: number | null;
}

/** A kill this long or longer plays from just before the kill rather than from its fight's start. */
const LONGEST_FIGHT_SECS = 900;
/** A time this far past the end of a segment still falls into it. */
const LATE_SLACK_MS = 250;
/** How far from the kill's time its boss marker may lie. */
const MARKER_REACH_MS = 20_000;

/** The video time of a wall-clock time, or null when the footage doesn't hold it. */
export function videoTimeOf(segments: readonly TimedSegment[], ts: number): number | null {
  let index = -1;
  segments.forEach((s, i) => {
    if (s.pdt <= ts && index === i - 1) index = i;
  });
  const seg = segments[index];
  if (!seg) return null;
  if (ts <= seg.pdt + seg.dur * 1000 + LATE_SLACK_MS) return seg.t + Math.min((ts - seg.pdt) / 1000, seg.dur);
  return segments[index + 1]?.t ?? null;
}

/** Where playback starts for the kill, or null when its footage has gone from the buffer. */
export function bufferKillStart(segments: readonly TimedSegment[], kill: HistoryKillTimes): number | null {
  const killT = videoTimeOf(segments, kill.ts);
  if (killT === null) return null;
  if (kill.start !== null && (kill.ts - kill.start) / 1000 < LONGEST_FIGHT_SECS) {
    const startT = videoTimeOf(segments, kill.start);
    if (startT !== null) return Math.max(0, startT - 2);
  }
  return Math.max(0, killT - 8);
}

/** The boss marker nearest to a kill's time, within 20 s of it, or null. */
export function nearestBossMarker(markers: readonly Marker[], ts: number): Marker | null {
  let best: Marker | null = null;
  for (const m of markers) {
    if (m.kind !== "boss" || Math.abs(m.ts - ts) > MARKER_REACH_MS) continue;
    if (!best || Math.abs(m.ts - ts) < Math.abs(best.ts - ts)) best = m;
  }
  return best;
}
