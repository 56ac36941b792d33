import { describe, expect, it } from "vitest";
import type { Segment, TimelineAnswer } from "../../../src/api/answers";
import { wholeAnswer } from "../../../src/model/timeline_change";

const seg = (file: string, pdt: number, dur = 2, t = 0): Segment => ({ t, dur, pdt, run: "1", file, url: `/media/seg/1/${file}` });

/** An answer whose segment offsets add up as the program writes them. */
function whole(snapshot: number, segments: Segment[], rest: Partial<TimelineAnswer> = {}): TimelineAnswer {
  let t = 0;
  const laid = segments.map((s) => {
    const out = { ...s, t };
    t += s.dur;
    return out;
  });
  return { audio: {}, duration: t, events: [], kept: null, neighbors: null, segments: laid, snapshot, states: {}, ticks: [], ...rest };
}

const held = whole(7, [seg("a", 400_000), seg("b", 402_000), seg("c", 404_000)], {
  events: [{ type: "boss_kc", ts: 100_000 }, { type: "npc_kill", ts: 300_000 }],
  ticks: [[101_000, 1, null, null, null, null], [401_000, 2, null, null, null, null]],
  states: { prayers: [[100_500, []], [401_000, ["a"]], [403_000, ["b"]]], spec: [[402_000, 50]] },
});

describe("an answer by change put together whole", () => {
  it("is the whole answer the program would have given: the start's segments and events gone, new ones after", () => {
    const change: TimelineAnswer = {
      audio: { 1: [] }, dropped: 1, duration: 6, events: [{ type: "loot", ts: 405_000 }], eventsFrom: 102_000, kept: null,
      neighbors: null, segments: [seg("d", 406_000, 2, 4)], since: 7, snapshot: 8,
      // A late prayer row lands among the held ones, after those of its own time.
      states: { prayers: [[403_000, ["late"]], [406_500, []]], attacks: [[406_000, 3, 422, "Zulrah"]] },
      ticks: [[406_000, 9, null, null, null, null]],
    };
    expect(wholeAnswer(held, change)).toEqual(
      whole(8, [seg("b", 402_000), seg("c", 404_000), seg("d", 406_000)], {
        audio: { 1: [] },
        events: [{ type: "npc_kill", ts: 300_000 }, { type: "loot", ts: 405_000 }],
        ticks: [[401_000, 2, null, null, null, null], [406_000, 9, null, null, null, null]],
        states: {
          prayers: [[401_000, ["a"]], [403_000, ["b"]], [403_000, ["late"]], [406_500, []]],
          spec: [[402_000, 50]],
          attacks: [[406_000, 3, 422, "Zulrah"]],
        },
      }),
    );
  });

  it.each([
    ["a whole answer is itself", held, whole(9, [seg("z", 1)]), "itself"],
    ["one following another answer than the one held", held, { ...whole(9, []), since: 6, dropped: 0, eventsFrom: 0 }, null],
    ["one following an answer when none is held", null, { ...whole(9, []), since: 7, dropped: 0, eventsFrom: 0 }, null],
  ])("%s", (_name, before, answer, want) => {
    expect(wholeAnswer(before, answer)).toBe(want === "itself" ? answer : want);
  });
});
