import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { ReplayDataReader, type ReadAnswer } from "../../../src/sources/replay_data_reader";

const written = readFileSync(resolve(__dirname, "../fixtures/replay-data.json"), "utf8");
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each test breaks the document somewhere else
const doc = () => JSON.parse(written) as Record<string, any>;
const reader = new ReplayDataReader();

function read(value: unknown, videoSecs?: number) {
  const answer = reader.readValue(value, videoSecs);
  if (!answer.ok) throw new Error(answer.error);
  return answer;
}

function refusal(answer: ReadAnswer): string | null {
  return answer.ok ? null : answer.error;
}

describe("ReplayDataReader", () => {
  it("reads a document as the replay data writer writes it without dropping anything", () => {
    const answer = reader.readText(written, 30.4);
    expect(refusal(answer)).toBeNull();
    if (!answer.ok) return;
    expect(answer.dropped).toBe(0);
    const { data } = answer;
    expect(data.clip).toMatchObject({ duration: 30, kind: "boss", title: "Vorkath", kc: 12, focus: 27000, bossKey: "vorkath" });
    expect(data.events.map((e) => e.type)).toEqual(["instance", "npc_attack", "npc_kill", "boss_kc"]);
    expect(data.ticks).toHaveLength(2);
    expect(data.states.inventory![0]![1]).toEqual([
      { id: 385, name: "Shark", qty: 4 },
      { id: 995, name: "Coins", qty: 100000, slots: [27] },
    ]);
    expect(data.pvm.fights[0]!.reply.report).toMatchObject({ name: "Vorkath", keptId: null, killId: "k1" });
    expect((data.pvm.fights[0]!.reply.compare as { pbKeptId: unknown }).pbKeptId).toBeNull();
    expect((data.pvm.attacks!.attacks as unknown[]).length).toBe(1);
    expect(data.tickEdges).toEqual({ spans: [[0, 2000]], edges: [600, 1200, 1800] });
    expect(data.drawings).toHaveLength(1);
  });

  it.each([
    ["a newer format", { v: 2 }, "This replay data is format 2, from a newer version of Tickreel"],
    ["a fractional format", { v: 1.5 }, "This isn't Tickreel data"],
    ["no format", { v: "1" }, "This isn't Tickreel data"],
    ["no app version", { app: "one" }, "The data doesn't say which version of the app made it"],
    ["no clip", { clip: 3 }, "The data says nothing about its clip"],
    ["a clip of no length", { clip: { duration: 0 } }, "The clip's length is missing or out of range"],
    ["events that aren't a list", { events: {} }, "The events aren't a list"],
    ["ticks that aren't a list", { ticks: 1 }, "The game ticks aren't a list"],
    ["states that aren't an object", { states: [] }, "The states aren't an object"],
    ["a track that isn't a list", { states: { spec: {} } }, "The states.spec entries aren't a list"],
    ["panels that aren't an object", { pvm: 7 }, "The panels' answers aren't an object"],
    ["fights that aren't a list", { pvm: { fights: {} } }, "The fight reports aren't a list"],
  ])("refuses %s", (_what, change, sentence) => {
    expect(refusal(reader.readValue({ ...doc(), ...change }))).toBe(sentence);
  });

  it("refuses a document whose clip is not the video's length, give or take 2 s", () => {
    expect(refusal(reader.readValue(doc(), 33))).toBe("The data is for a clip of 30 s, but the video is 33 s long");
    expect(refusal(reader.readValue(doc(), 31.5))).toBeNull();
  });

  it("refuses text that is too big or not JSON", () => {
    expect(refusal(reader.readText("{"))).toBe("The replay data isn't JSON");
    expect(refusal(reader.readText(" ".repeat(4_194_305)))).toBe("The replay data is too big");
  });

  it("takes 20000 events and refuses 20001", () => {
    const event = { type: "bookmark", ts: 100 };
    expect(read({ ...doc(), events: Array(20000).fill(event) }).data.events).toHaveLength(20000);
    expect(refusal(reader.readValue({ ...doc(), events: Array(20001).fill(event) }))).toBe("Too many events (20001; at most 20000)");
  });

  it("refuses a list past its limit however deep it lies", () => {
    const inventory = [[0, Array(29).fill({ id: 1, qty: 1 })]];
    expect(refusal(reader.readValue({ ...doc(), states: { inventory } }))).toBe("Too many inventory items (29; at most 28)");
    const drawing = { id: "x", ts: 0, dur: 500, tool: "pen", color: "red", width: 1, points: Array(129).fill([0, 0]) };
    expect(refusal(reader.readValue({ ...doc(), drawings: [drawing] }))).toBe("Too many points in one drawing (129; at most 128)");
  });

  it("drops an event from an unknown source and keeps an event with a bad field without that field", () => {
    const events = [
      { type: "npc_kill", ts: 100, source: "mystery", name: "Zulrah" },
      { type: "npc_kill", ts: 200, name: "Zulrah", level: -4 },
    ];
    const answer = read({ ...doc(), events });
    expect(answer.dropped).toBe(1);
    expect(answer.data.events).toEqual([{ type: "npc_kill", ts: 200, name: "Zulrah" }]);
  });

  it.each([
    ["a backslash", "C\\Users\\me"],
    ["an address", "https://example.com"],
    ["a drive path", "see D:/clips"],
    ["a Windows variable", "%USERPROFILE%"],
    ["a home folder", "/home/alice/clip"],
    ["the home shortcut", "~/clips"],
    ["a shell variable", "$HOME/clips"],
  ])("never keeps a name holding %s", (_what, name) => {
    const answer = read({ ...doc(), events: [{ type: "npc_kill", ts: 1, name }] });
    expect(answer.data.events[0]).toEqual({ type: "npc_kill", ts: 1 });
  });

  it("replaces control and direction characters in names", () => {
    const answer = read({ ...doc(), events: [{ type: "npc_kill", ts: 1, name: "a\u202eb\u0007" }] });
    expect(answer.data.events[0]!.name).toBe("a\ufffdb\ufffd");
  });

  it("keeps times only within 3 h before and 10 min after the clip, rounded", () => {
    const events = [-10_800_001, -10_800_000, 12.4, 630_000, 630_001].map((ts) => ({ type: "bookmark", ts }));
    const answer = read({ ...doc(), events });
    expect(answer.data.events.map((e) => e.ts)).toEqual([-10_800_000, 12, 630_000]);
    expect(answer.dropped).toBe(2);
  });

  it("joins touching tick counter stretches and drops edges outside them", () => {
    const answer = read({ ...doc(), tickEdges: { spans: [[500, 900], [0, 500]], edges: [100, 950, 100, 600] } });
    expect(answer.data.tickEdges).toEqual({ spans: [[0, 900]], edges: [100, 600] });
    expect(answer.dropped).toBe(2);
  });

  it("keeps a death recap's NPC attacks only with a name and a known style", () => {
    const row = {
      tick: 10, ts: 6000, before: 0, hits: [], consumed: [],
      attacks: [{ name: "Vorkath", style: "magic" }, { name: "Vorkath" }, { name: "Vorkath", style: "dragonfire" }],
    };
    const recap = { death: { tick: 10, ts: 6000, basis: "combatlogger" }, rows: [row] };
    const answer = read({ ...doc(), pvm: { ...doc().pvm, deaths: [{ ts: 6000, recap }] } });
    const rows = (answer.data.pvm.deaths[0]!.recap as { rows: { attacks: unknown[] }[] }).rows;
    expect(rows[0]!.attacks).toEqual([{ name: "Vorkath", style: "magic" }]);
    expect(answer.dropped).toBe(2);
  });

  it("turns a panel answer it can't read into null and counts it", () => {
    const pvm = { ...doc().pvm, moments: { fights: [] } };
    const answer = read({ ...doc(), pvm });
    expect(answer.data.pvm.moments).toBeNull();
    expect(answer.dropped).toBe(1);
  });

  it("falls back on the clip header's defaults for values it can't read", () => {
    const answer = read({ ...doc(), clip: { duration: 30, kind: "raid", title: "", detail: 4, kc: -1 } });
    expect(answer.data.clip).toEqual({ duration: 30, kind: "manual", title: "Clip", detail: "" });
  });
});
