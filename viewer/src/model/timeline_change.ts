// The buffer's timeline asked for by what changed: while the page holds a live answer, its refresh names that
// answer's snapshot and the program may answer with only what came after it. This puts the whole answer back
// together, as the program would have answered it whole: the held segments without those gone from the start,
// then the new ones, their offsets added up again; the held events, tick rows and state rows from the new
// window on, then the new ones (state rows in time order).

import type { GameEvent, PlayerStates, Segment, StateRow, TimelineAnswer } from "../api/answers";

/** What an answer by change adds to a whole answer's keys. */
interface ChangeFields {
  since: number;
  dropped: number;
  eventsFrom: number;
}

function changeOf(answer: TimelineAnswer): ChangeFields | null {
  const { since, dropped, eventsFrom } = answer;
  if (typeof since !== "number" || typeof dropped !== "number" || typeof eventsFrom !== "number") return null;
  return { since, dropped, eventsFrom };
}

function joinSegments(held: Segment[], added: Segment[]): Segment[] {
  const out: Segment[] = [];
  let t = 0;
  for (const segment of [...held, ...added]) {
    out.push({ ...segment, t });
    t += segment.dur;
  }
  return out;
}

const rowTs = (row: readonly unknown[]): number => Number(row[0]);

/** The held rows from `from` on, then the new ones placed after every held row of their time or before. */
function mergeRows(held: StateRow[] = [], added: StateRow[] = [], from: number): StateRow[] {
  const out = held.filter((row) => rowTs(row) >= from);
  for (const row of added) {
    let at = out.length;
    while (at > 0 && rowTs(out[at - 1]!) > rowTs(row)) at--;
    out.splice(at, 0, row);
  }
  return out;
}

function mergeStates(held: PlayerStates = {}, added: PlayerStates = {}, from: number): PlayerStates {
  const out: PlayerStates = {};
  const keys = new Set([...Object.keys(held), ...Object.keys(added)]) as Set<keyof PlayerStates>;
  for (const key of keys) out[key] = mergeRows(held[key], added[key], from);
  return out;
}

/**
 * The whole answer `answer` stands for, given the answer the page holds; `answer` itself when it is whole;
 * null when it follows another answer than `held` (the page then asks for the whole timeline).
 */
export function wholeAnswer(held: TimelineAnswer | null, answer: TimelineAnswer): TimelineAnswer | null {
  const change = changeOf(answer);
  if (!change) return answer;
  if (!held || held.snapshot !== change.since) return null;
  const from = change.eventsFrom;
  const inWindow = (event: GameEvent) => Number(event.ts) >= from;
  const whole: TimelineAnswer = { ...answer };
  for (const key of ["since", "dropped", "eventsFrom"]) delete whole[key];
  return {
    ...whole,
    segments: joinSegments(held.segments.slice(change.dropped), answer.segments),
    events: [...(held.events ?? []).filter(inWindow), ...(answer.events ?? [])],
    ticks: [...(held.ticks ?? []).filter((row) => rowTs(row) >= from), ...(answer.ticks ?? [])],
    states: mergeStates(held.states, answer.states, from),
  };
}
