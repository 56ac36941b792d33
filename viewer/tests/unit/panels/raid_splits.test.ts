import { describe, expect, it } from "vitest";
import type { RaidSplit, RoomSplit } from "../../../src/api/answers";
import { roomBands, rowExplanation, splitsHelp, totalExplanation } from "../../../src/panels/raid_splits";

const when = (ts: number) => `at ${ts}`;

function raid(over: Partial<RaidSplit> = {}): RaidSplit {
  return {
    id: "r1", raid: "Theatre of Blood", title: "Theatre of Blood", key: "tob", modeKnown: true, startTs: 0,
    endTs: 1, left: false, cut: false, partial: false, method: "regions", completed: true, kc: 12, kcTs: 1,
    totalSecs: 900, totalFrom: "game", totalBest: null, totalDiff: null, rooms: [], ...over,
  };
}

function room(over: Partial<RoomSplit> = {}): RoomSplit {
  return {
    name: "Maiden", kind: "boss", startTs: 0, endTs: 1, visits: [], fromTs: 0, toTs: 1, secs: 75, from: "start",
    after: null, to: "kill", complete: true, boss: "The Maiden of Sugadinti", best: null, diff: null, ...over,
  };
}

describe("room row explanations", () => {
  it.each([
    ["a boss from the room's start", room(), raid(), false,
      "Maiden: 1:15.0 from the room's start (as the game's timer) to The Maiden of Sugadinti's death\n" +
      "No best yet: no other completed raid of this mode has it"],
    ["a friend's best", room({ from: "entered", best: { secs: 70, ts: 5, raidId: "r0", keptId: null } }), raid(), true,
      "Maiden: 1:15.0 from walking in to The Maiden of Sugadinti's death\nTheir best: 1:10.0 (at 5)"],
    ["a puzzle walked out of", room({ kind: "puzzle", from: "raid", to: "left", boss: null }), raid(), false,
      "Maiden: 1:15.0 from going into the raid to walking out\n" +
      "No best yet: no other completed raid of this mode has it"],
    ["a boss room left in an unfinished raid", room({ from: "kill", after: "Bloat", to: "left" }),
      raid({ completed: false, modeKnown: false }), false,
      "Maiden: 1:15.0 from the end of Bloat to walking out (its boss didn’t die)\n" +
      "Not compared: the raid's mode isn't known until its kill count"],
    ["the footage's end", room({ from: "kill", to: "end", boss: null }), raid(), false,
      "Maiden: 1:15.0 from the room boss before to the end (its boss’s death wasn’t logged, so no time)\n" +
      "No best yet: no other completed raid of this mode has it"],
    ["a room still going", room({ to: null }), raid(), false,
      "Maiden: 1:15.0 from the room's start (as the game's timer) you're still in it\n" +
      "No best yet: no other completed raid of this mode has it"],
  ])("%s", (_name, r, rd, friend, expected) => {
    expect(rowExplanation(r, rd, "1:15.0", friend, when)).toBe(`${expected}\nClick: go to the room`);
  });

  it("the total row tells where its time came from", () => {
    const best = { secs: 880, ts: 9, raidId: "r0", keptId: null };
    expect(totalExplanation(raid({ totalBest: best }), false, when))
      .toBe("The raid's time by the game's timer\nYour best: 14:40 (at 9)");
    expect(totalExplanation(raid({ totalFrom: "entered" }), false, when))
      .toBe("From going in to the last boss's death (the game's time wasn't heard of)");
  });
});

describe("the splits help", () => {
  it("names how the rooms were cut and what isn't known", () => {
    const help = splitsHelp(raid({ raid: "Chambers of Xeric", method: "kills", modeKnown: false, partial: true }))
      .split("\n\n");
    expect(help).toHaveLength(4);
    expect(help[0]).toMatch(/^The Chambers of Xeric builds every raid from room pieces/);
    expect(help[1]).toMatch(/^Best: your fastest of the same room/);
    expect(help[2]).toMatch(/^The raid's mode \(Entry, Normal, Hard or Expert\)/);
    expect(help[3]).toBe("This replay starts after the raid did, so the first room's time may not be known.");
    expect(splitsHelp(raid()).split("\n\n")[0]).toMatch(/^Each room by the region you were in, timed from/);
    expect(splitsHelp(raid({ raid: "Tombs of Amascut" })).split("\n\n")[0]).toMatch(/The Nexus isn't timed\.$/);
    expect(splitsHelp(raid({ raid: "Tombs of Amascut", method: "kills" })).split("\n\n")[0])
      .toMatch(/^Recorded before the app noted/);
  });
});

describe("the room bands", () => {
  // 100 s of footage from ts 0; the raid's last room is visited from 40 s to its end at 60 s.
  const model = { segments: [{ pdt: 0, dur: 100 }], duration: 100, tsToT: (ts: number) => Math.min(100, Math.max(0, ts / 1000)) };
  const last = room({ name: "Bloat", visits: [[40_000, 60_000]] });
  it.each([
    ["a raid still going on", { completed: false }, 100],
    ["a completed raid", { completed: true }, 60],
    ["a raid left", { completed: false, left: true }, 60],
    ["a raid the footage cuts", { completed: false, cut: true }, 60],
  ])("%s: the last room's band ends where it should", (_what, over, end) => {
    const [band] = roomBands([raid({ endTs: 60_000, rooms: [last], ...over })], model);
    expect([band?.start, band?.end]).toEqual([40, end]);
  });
});
