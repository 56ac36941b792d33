// Each of the reader's ranged numbers and list caps, put to it at the edges the shared table gives: the reader
// takes the least and the most and refuses one past either, so it can't drift from the other readers.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { ReplayDataReader } from "../../../src/sources/replay_data_reader";
import { parseRanges } from "../../../tools/replay-data-ranges.mjs";

const table = parseRanges(readFileSync(resolve(__dirname, "../../../../data/replay-data-ranges.tsv"), "utf8")) as Record<
  string, { kind: "whole" | "list"; least: number; most: number }
>;
const written = readFileSync(resolve(__dirname, "../fixtures/replay-data.json"), "utf8");
const reader = new ReplayDataReader();

type Obj = Record<string, unknown>;
const rules = { perKind: 5, bigHitPercent: 15, closeCallPercent: 20, minGapTicks: 3 };
const fight = { name: "Vorkath", ts: 27000, tick: 1021, startTs: 14400, startTick: 1000, gapsKnown: true, moments: [] as unknown[] };
const close = { kind: "close", tick: 1013, ts: 16200, rank: 1, hp: 15, maxHp: 99, lowTick: 1014, lowTs: 16800 };
const gap = { kind: "gap", tick: 1013, ts: 16200, rank: 1, endTick: 1015, endTs: 17400, ticks: 2, lost: 1, speed: 4, spells: false, last: true };
const hit = { kind: "hit", tick: 1012, ts: 15600, rank: 1, amount: 32, hits: [32] };

/** The written document with its moments panel replaced; the panel the reader gives back, or "failed". */
function readMoments(moments: Obj): Obj | null | "failed" {
  const doc = JSON.parse(written) as Obj & { pvm: Obj };
  const answer = reader.readValue({ ...doc, pvm: { ...doc.pvm, moments } }, 30.4);
  return answer.ok ? (answer.data.pvm.moments as Obj | null) : "failed";
}

/** Whether the one moment of one fight is kept. */
const momentKept = (moment: Obj) => {
  const panel = readMoments({ fights: [{ ...fight, moments: [moment] }], rules, live: null });
  return panel !== "failed" && panel !== null && ((panel.fights as Obj[])[0]?.moments as unknown[]).length === 1;
};
const nulls = (n: number) => Array.from({ length: n }, () => null);

/** How each tabled key is put to the reader: true when it takes n there. */
const checks: Record<string, (n: number) => boolean> = {
  ...Object.fromEntries(Object.keys(rules).map((key) => [`pvm.moments.rules.${key}`, (n: number) => {
    const panel = readMoments({ fights: [], rules: { ...rules, [key]: n }, live: null });
    return panel !== "failed" && panel !== null && (panel.rules as Obj)[key] === n;
  }])),
  "pvm.moments.fights": (n) => readMoments({ fights: nulls(n), rules, live: null }) !== "failed",
  "pvm.moments.fights[].moments": (n) => readMoments({ fights: [{ ...fight, moments: nulls(n) }], rules, live: null }) !== "failed",
  "pvm.moments.fights[].moments[].rank": (n) => momentKept({ ...close, rank: n }),
  "pvm.moments.fights[].moments[].speed": (n) => momentKept({ ...gap, speed: n }),
  "pvm.moments.fights[].moments[].hits": (n) =>
    readMoments({ fights: [{ ...fight, moments: [{ ...hit, hits: Array.from({ length: n }, () => 1) }] }], rules, live: null }) !== "failed",
};

describe("the replay data reader's ranges", () => {
  it.each(Object.entries(table))("%s: the table's edges are taken and one past them refused", (key, row) => {
    const takes = checks[key];
    expect(takes, "no check puts this key to the reader").toBeDefined();
    expect([takes!(row.most), takes!(row.most + 1)]).toEqual([true, false]);
    if (row.kind === "whole") expect([takes!(row.least), takes!(row.least - 1)]).toEqual([true, false]);
  });

  it("has a check for no key the table lacks", () => {
    expect(Object.keys(checks).sort()).toEqual(Object.keys(table).sort());
  });
});
