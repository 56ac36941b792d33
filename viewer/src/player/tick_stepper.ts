// Stepping the playhead by game ticks: queued steps taken one at a time from the tick edges found in the
// footage, waiting a little for edges that are still loading, else by the replay's own tick rows.

import { clamp } from "../base/format";
import type { TimelineModel } from "../model/timeline_model";
import type { TickEdges } from "../timeline/tick_edges";

const TICK_WAIT_MS = 1500;
const MAX_QUEUED_STEPS = 4;
/** Where a step lands after a tick edge, so the edge's own picture shows. */
export const EDGE_OFFSET = 0.005;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export interface StepperDeps {
  model(): TimelineModel | null;
  position(): number;
  live(): boolean;
  tickEdges: TickEdges;
  pause(): void;
  seek(t: number): void;
  leaveLive(t: number): void;
}

export class TickStepper {
  private steps = 0;
  private stepping = false;

  constructor(private readonly deps: StepperDeps) {}

  stepTick(direction: 1 | -1): void {
    if (!this.deps.model() || (direction > 0 && this.deps.live())) return;
    this.deps.pause();
    this.steps = clamp(this.steps + direction, -MAX_QUEUED_STEPS, MAX_QUEUED_STEPS);
    if (!this.stepping) void this.runSteps();
  }

  private async runSteps(): Promise<void> {
    const { deps } = this;
    this.stepping = true;
    try {
      while (this.steps !== 0) {
        const dir = this.steps > 0 ? 1 : -1;
        this.steps -= dir;
        const model = deps.model();
        if (!model) break;
        const from = deps.live() ? model.duration : deps.position();
        let edge = deps.tickEdges.step(from, dir);
        if (edge === undefined) {
          await Promise.race([deps.tickEdges.load(from), sleep(TICK_WAIT_MS)]);
          if (model !== deps.model() || Math.abs(deps.position() - from) > 0.05) break;
          edge = deps.tickEdges.step(from, dir);
        }
        const target = typeof edge === "number" ? edge + EDGE_OFFSET : model.stepTick(from, dir);
        void deps.tickEdges.prefetch(target);
        if (deps.live()) {
          deps.leaveLive(target);
          break;
        }
        deps.seek(target);
      }
    } finally {
      this.steps = 0;
      this.stepping = false;
    }
  }

  /** Pauses and seeks to the cached tick edge nearest `t` within 0.3 s, else to `t`. */
  seekToTick(t: number): void {
    this.deps.pause();
    let best: number | null = null;
    for (const e of this.deps.tickEdges.edgesIn(t - 0.3, t + 0.3)) {
      if (best === null || Math.abs(e - t) < Math.abs(best - t)) best = e;
    }
    this.deps.seek(best === null ? t : best + EDGE_OFFSET);
  }
}
