// The readouts under the video: the clock, the time left, the tick, HP and prayer, and the fight at the
// playhead; each text is written only when it changed.

import { byId } from "../base/dom";
import { formatDuration, formatTimeAt, type TimeMode } from "../base/format";
import type { Marker } from "../model/markers";
import type { TickState, TimelineModel } from "../model/timeline_model";
import type { TickEdges } from "../timeline/tick_edges";

const MINUS = "\u2212";

export class Readouts {
  private readonly texts = new Map<string, string>();

  constructor(private readonly tickEdges: TickEdges) {}

  /** Writes the readouts for `t`; the tick row and the fight there are returned for the panels that follow them. */
  show(model: TimelineModel, t: number, mode: TimeMode, selected: Marker | null, force: boolean): { tick: TickState | null; fight: Marker | null } {
    if (force) this.texts.clear();
    this.write("ro-clock", formatTimeAt(model, t, mode, true));
    this.write("ro-live", `${MINUS}${formatDuration(model.duration - t)}`);
    const edge = this.tickEdges.edgeAt(t);
    const tick = typeof edge === "number" ? model.tickNear(edge) : model.tickAt(t);
    const hasTicks = model.ticks.length > 0;
    this.write("ro-tick", hasTicks ? (tick ? `Tick ${tick.tick}` : "Tick –") : "");
    this.meter("ro-hp", tick?.hp ?? null, tick?.maxHp ?? null, hasTicks);
    this.meter("ro-pray", tick?.prayer ?? null, tick?.maxPrayer ?? null, hasTicks);
    const fight = fightAt(model, t, selected);
    this.write("ro-fight", fightText(fight, model, t, tick?.tick ?? null));
    return { tick, fight };
  }

  private write(id: string, text: string): void {
    if (this.texts.get(id) === text) return;
    this.texts.set(id, text);
    byId(id).textContent = text;
  }

  private meter(id: string, value: number | null, max: number | null, shown: boolean): void {
    const known = value !== null && max !== null && max > 0;
    this.write(id + "-text", known ? `${value}/${max}` : "–");
    const box = byId(id);
    box.hidden = !shown;
    box.title = known ? `${value}/${max}` : "–";
    byId(`${id}-bar`).style.width = `${known ? Math.min(100, (value / max) * 100) : 0}%`;
  }
}

/** The selected fight from 3 s before its start to 1 s after it, else the fight the model has at `t`. */
function fightAt(model: TimelineModel, t: number, s: Marker | null): Marker | null {
  return s && s.tStart !== null && t >= s.tStart - 3 && t <= s.t + 1 ? s : model.fightAt(t);
}

function fightText(fight: Marker | null, model: TimelineModel, t: number, tick: number | null): string {
  if (!fight || fight.tStart === null) return "";
  const since = sinceFightStart(fight, model, t);
  if (since < 0) return `${fight.label} starts in ${formatDuration(-since)}`;
  const first = fight.startTick ?? model.tickNear(fight.tStart)?.tick ?? null;
  const n = tick !== null && first !== null ? ` · tick ${tick - first + 1}` : "";
  return `${fight.label}  +${formatDuration(since)}${n}`;
}

/**
 * Seconds from the fight's start to the playhead by the clock of the game: where the recording has a gap
 * in the fight, or began after its start, the replay's own time would leave out what wasn't recorded.
 */
function sinceFightStart(fight: Marker, model: TimelineModel, t: number): number {
  const now = model.tToTs(t);
  if (fight.startTs === null || fight.startTs === undefined || now === null) return t - fight.tStart!;
  return Math.round(now - fight.startTs) / 1000;
}
