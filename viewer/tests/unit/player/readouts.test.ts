// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { GameEvent } from "../../../src/api/answers";
import { TimelineModel } from "../../../src/model/timeline_model";
import { Readouts } from "../../../src/player/readouts";
import type { TickEdges } from "../../../src/timeline/tick_edges";
import { answer, T0 } from "../timeline_answer";

const at = (s: number) => T0 + s * 1000;
const IDS = ["ro-clock", "ro-live", "ro-tick", "ro-hp", "ro-hp-text", "ro-hp-bar", "ro-pray", "ro-pray-text", "ro-pray-bar", "ro-fight"];

beforeEach(() => {
  document.body.innerHTML = IDS.map((id) => `<span id="${id}"></span>`).join("");
});

/** The fight line at replay time t of a buffer whose recording ran [0 s, 60 s] and, after a gap, [300 s, 360 s]. */
function fightLine(events: GameEvent[], t: number, selectFirst = false): string {
  const model = new TimelineModel(answer([[at(0), 60], [at(300), 60, "r2"]], { events }));
  const readouts = new Readouts({ edgeAt: () => null } as unknown as TickEdges);
  readouts.show(model, t, "video", selectFirst ? model.markers[0]! : null, true);
  return document.getElementById("ro-fight")!.textContent ?? "";
}

const vorkath = (killS: number, startS: number): GameEvent => ({
  type: "npc_kill", source: "combatlogger", ts: at(killS), name: "Vorkath", fightStartTs: at(startS), killId: 1,
});

describe("the fight readout", () => {
  it.each([
    ["on footage all along, the replay's time into it", vorkath(40, 10), 25, false, "Vorkath  +0:15.0"],
    ["begun in the gap, the game's time since its start where the footage goes on", vorkath(330, 290), 60, false, "Vorkath  +0:10.0"],
    ["begun before the gap, the game's time since its start after it", vorkath(320, 50), 62, false, "Vorkath  +4:12.0"],
    ["picked, before a start on footage, the time to go", vorkath(40, 10), 8, true, "Vorkath starts in 0:02.0"],
  ])("of a fight %s", (_name, event, t, selectFirst, want) => expect(fightLine([event], t, selectFirst)).toBe(want));

  it("says nothing of a kill in the gap where the footage goes on", () => {
    expect(fightLine([vorkath(200, 190)], 60)).toBe("");
    expect(fightLine([vorkath(200, 190)], 58)).toBe("");
  });
});
