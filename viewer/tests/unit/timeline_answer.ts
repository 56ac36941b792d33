// Small timeline answers for the model's, markers' and clip range's tests.

import type { Segment, TickRow, TimelineAnswer } from "../../src/api/answers";
export const T0 = Date.UTC(2026, 5, 15, 13, 40, 0);

/** Segments laid end to end in replay time: [pdt, dur, run] each. */
export function segments(spec: Array<[number, number, string?]>): Segment[] {
  let t = 0;
  return spec.map(([pdt, dur, run = "r1"], i) => {
    const s = { t, dur, pdt, run, file: `seg_${i}.ts`, url: `/media/seg/${run}/seg_${i}.ts`, thumb: `/media/thumb/${run}/seg_${i}.ts` };
    t += dur;
    return s;
  });
}

export function answer(spec: Array<[number, number, string?]>, more: Partial<TimelineAnswer> = {}): TimelineAnswer {
  const segs = segments(spec);
  const last = segs.at(-1);
  return { snapshot: 1, duration: last ? last.t + last.dur : 0, segments: segs, ticks: [], states: {}, events: [], ...more };
}

/** One run of footage from T0, `secs` long in 2 s segments. */
export function footage(secs: number, more: Partial<TimelineAnswer> = {}): TimelineAnswer {
  const spec: Array<[number, number]> = [];
  for (let s = 0; s < secs; s += 2) spec.push([T0 + s * 1000, Math.min(2, secs - s)]);
  return answer(spec, more);
}

export function tickRows(fromMs: number, count: number, firstTick = 100): TickRow[] {
  return Array.from({ length: count }, (_, i) => [fromMs + i * 600, firstTick + i, 80, 99, 40, 70] as TickRow);
}
