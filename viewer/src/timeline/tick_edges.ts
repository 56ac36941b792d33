// The game-tick edges of the snapshot being watched, fetched from the back end in small windows around
// the playhead: stepping by one tick, the timeline's tick marks and typed times land on them.

import type { TickSpan, TickEdgesAnswer } from "../api/answers";

export type TickEdgesFetch = (
  snapshot: number | string,
  from: number,
  to: number,
  signal: AbortSignal,
) => Promise<TickEdgesAnswer>;

/** Game-tick edges found in the footage; answers undefined while not loaded, null when there is none. */
export interface TickEdges {
  step(t: number, direction: 1 | -1): number | null | undefined;
  edgeAt(t: number): number | null | undefined;
  edgesIn(from: number, to: number): number[];
  load(t: number): Promise<void>;
  /** Loads the edges around `t` unless they are in; settles once they came, or were given up for a later wish. */
  prefetch(t: number): Promise<void>;
  reset(snapshot: number | string, duration: number): void;
}

/** Until the footage's ticks are found, nothing is calibrated: stepping uses the model's ticks. */
export const uncalibratedTickEdges: TickEdges = {
  step: () => null,
  edgeAt: () => null,
  edgesIn: () => [],
  load: () => Promise.resolve(),
  prefetch: () => Promise.resolve(),
  reset: () => {},
};

const FETCH_SIDE = 3;
const STEP_REACH = 1.3;
const PREFETCH_SIDE = 2;
const ABORT_FAR = 1.7;
const MERGE = 0.01;
const SLACK = 0.001;
const STEP_SKIP = 0.02;

interface Running {
  t: number;
  prefetch: boolean;
  abort: AbortController;
}

export class TickEdgeCache implements TickEdges {
  snapshot: number | string = -1;
  duration = 0;
  edges: number[] = [];
  spans: TickSpan[] = [];
  private busy: Promise<void> | null = null;
  private current: Running | null = null;
  private wanted: number | null = null;

  constructor(private readonly fetchEdges: TickEdgesFetch) {}

  reset(snapshot: number | string, duration: number): void {
    this.current?.abort.abort();
    this.snapshot = snapshot;
    this.duration = duration;
    this.edges = [];
    this.spans = [];
    this.wanted = null;
  }

  /** Whether the spans, walked from a, reach b without a gap. */
  covered(a: number, b: number): boolean {
    if (this.duration <= 0) return false;
    a = Math.max(0, a);
    b = Math.min(this.duration, b);
    let reach = a;
    for (const s of this.spans) {
      if (s.from > reach + SLACK) break;
      reach = Math.max(reach, s.to);
      if (reach >= b - SLACK) return true;
    }
    return reach >= b - SLACK;
  }

  calibratedAt(t: number): boolean {
    return this.spans.some((s) => s.calibrated && s.from - SLACK <= t && t <= s.to + SLACK);
  }

  step(t: number, direction: 1 | -1): number | null | undefined {
    const from = direction > 0 ? t : t - STEP_REACH;
    const to = direction > 0 ? t + STEP_REACH : t;
    if (!this.covered(from, to)) return undefined;
    if (!this.calibratedAt(t)) return null;
    if (direction > 0) return this.edges.find((e) => e > t + STEP_SKIP && e <= t + STEP_REACH) ?? null;
    const before = this.edges.filter((e) => e <= t - STEP_SKIP && e >= t - STEP_REACH);
    return before.at(-1) ?? null;
  }

  edgeAt(t: number): number | null {
    if (!this.calibratedAt(t) || !this.covered(t - STEP_REACH, t)) return null;
    const before = this.edges.filter((e) => e <= t + SLACK && e >= t - STEP_REACH);
    return before.at(-1) ?? null;
  }

  edgesIn(a: number, b: number): number[] {
    return this.edges.filter((e) => e > a - SLACK && e <= b);
  }

  async load(t: number, prefetch = false): Promise<void> {
    const snapshot = this.snapshot;
    if (prefetch) this.wanted = t;
    if (this.current?.prefetch && Math.abs(this.current.t - t) > ABORT_FAR) this.current.abort.abort();
    while (this.busy) await this.busy;
    if (snapshot !== this.snapshot || this.covered(t - STEP_REACH, t + STEP_REACH)) return;
    if (prefetch && this.wanted !== t) return;
    const from = Math.max(0, t - FETCH_SIDE);
    const to = Math.min(this.duration, t + FETCH_SIDE);
    const abort = new AbortController();
    this.current = { t, prefetch, abort };
    this.busy = this.fetchWindow(snapshot, from, to, abort).finally(() => {
      this.busy = null;
      this.current = null;
    });
    await this.busy;
  }

  prefetch(t: number): Promise<void> {
    if (this.covered(t - PREFETCH_SIDE, t + PREFETCH_SIDE)) return Promise.resolve();
    return this.load(t, true);
  }

  private async fetchWindow(snapshot: number | string, from: number, to: number, abort: AbortController): Promise<void> {
    try {
      const answer = await this.fetchEdges(snapshot, from, to, abort.signal);
      this.add(snapshot, from, to, answer);
    } catch {
      if (!abort.signal.aborted) this.add(snapshot, from, to, { edges: [], spans: [] });
    }
  }

  /** Adds an answer for the window [from, to] of a snapshot; answers for another snapshot are dropped. */
  add(snapshot: number | string, from: number, to: number, answer: TickEdgesAnswer): void {
    if (snapshot !== this.snapshot) return;
    const calibrated = (answer.spans ?? [{ from, to, calibrated: answer.calibrated === true }]).filter(
      (s) => s.calibrated,
    );
    const inside = (e: number) => calibrated.some((s) => s.from - SLACK <= e && e <= s.to + SLACK);
    const fresh = (answer.edges ?? []).filter((e): e is number => typeof e === "number" && Number.isFinite(e) && inside(e));
    if (fresh.length > 0) this.edges = mergeEdges([...this.edges, ...fresh]);
    this.spans = [...this.spans, { from, to, calibrated: false }, ...calibrated].sort((a, b) => a.from - b.from);
  }
}

/** Sorted, with every edge within 0.01 s of the one before it dropped. */
export function mergeEdges(edges: number[]): number[] {
  const out: number[] = [];
  for (const e of [...edges].sort((a, b) => a - b)) {
    if (out.length === 0 || e - out.at(-1)! >= MERGE) out.push(e);
  }
  return out;
}
