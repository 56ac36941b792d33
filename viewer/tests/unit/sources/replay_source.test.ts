import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { ReplayDataReader, type ReplayData } from "../../../src/sources/replay_data_reader";
import { clipRelative, friendDataFrom, ReplayDataSource, tickEdgesIn } from "../../../src/sources/replay_source";

const written = readFileSync(resolve(__dirname, "../fixtures/replay-data.json"), "utf8");

function dataWith(change: Record<string, unknown> = {}): ReplayData {
  const answer = new ReplayDataReader().readValue({ ...JSON.parse(written), ...change });
  if (!answer.ok) throw new Error(answer.error);
  return answer.data;
}

const report = (name: string, ts: number, killId?: string) => ({
  name, ts, tick: 10, startTick: 1, ticks: 9, killId,
  uptime: { attacks: 2, ticks: 9, basis: "count", weapons: [] },
});

function sourceWithFights(fights: Array<{ boss: string | null; name: string; ts: number; killId?: string }>) {
  const doc = JSON.parse(written);
  doc.pvm.fights = fights.map((f) => ({ boss: f.boss, reply: { report: report(f.name, f.ts, f.killId) } }));
  doc.pvm.deaths = [10_000, 40_000].map((ts) => ({
    ts, recap: { death: { tick: 5, ts, basis: "nearest" }, rows: [] },
  }));
  return new ReplayDataSource(dataWith(doc));
}

async function fightName(source: ReplayDataSource, query: Record<string, string | number>): Promise<string | null> {
  try {
    const reply = (await source.pvm("fight", query)) as { report: { name: string } };
    return reply.report.name;
  } catch (e) {
    expect((e as Error).message).toBe("No Rivira Voveze kill with a known fight start there");
    return null;
  }
}

describe("ReplayDataSource", () => {
  it("answers the panels from the document, and the empty answers when it has none", async () => {
    const source = new ReplayDataSource(dataWith());
    expect(source.friend).toBe(true);
    expect(((await source.pvm("attacks", {})) as { attacks: unknown[] }).attacks).toHaveLength(1);
    expect(await source.pvm("splits", {})).toEqual({ raids: [], watch: [] });
    await expect(source.pvm("nothing", {})).rejects.toThrow("Not found");
  });

  it.each([
    ["a kill id the document lacks, 1.5 s from a report", { kill: "k9", ts: 11_500 }, "Zulrah"],
    ["a time 2.5 s from the nearest report", { ts: 12_500 }, null],
    ["a blank time", { ts: " " }, null],
    ["the kill id", { kill: "k2", ts: 0 }, "Vorkath"],
  ])("finds a fight by %s", async (_what, query, name) => {
    const source = sourceWithFights([
      { boss: "Zulrah", name: "Zulrah", ts: 10_000 },
      { boss: "Vorkath", name: "Vorkath", ts: 20_000, killId: "k2" },
    ]);
    expect(await fightName(source, query)).toBe(name);
  });

  it("prefers the fight whose boss matches the asked one, else the nearer", async () => {
    const source = sourceWithFights([
      { boss: "Zulrah", name: "Zulrah", ts: 9_000 },
      { boss: "The Nightmare", name: "The Nightmare", ts: 11_100 },
    ]);
    expect(await fightName(source, { ts: 10_000, boss: "nightmare" })).toBe("The Nightmare");
    expect(await fightName(source, { ts: 10_000, boss: "Vorkath" })).toBe("Zulrah");
  });

  it.each([
    [20_000, 10_000],
    [20_001, null],
    [35_000, 40_000],
  ])("finds the death recap for %d ms within 10 s", async (asked, found) => {
    const source = sourceWithFights([]);
    const answer = await source.pvm("death", { ts: asked }).then(
      (r) => (r as { death: { ts: number } }).death.ts,
      (e: Error) => (expect(e.message).toBe("Rivira Voveze has no game ticks around this death"), null),
    );
    expect(answer).toBe(found);
  });

  it.each([
    [15_000, 30, "at 0:15"],
    [-90 * 60_000, 30, "1 hour before this clip"],
    [30_000 + 3 * 86_400_000, 30, "3 days after this clip"],
    [-2 * 3_600_000, 30, "2 hours before this clip"],
    [30_000 + 61_000, 30, "1 min after this clip"],
    [-5_000, 30, "just before this clip"],
  ])("words %d ms on a %d s clip as %s", (ms, secs, words) => {
    expect(clipRelative(ms, secs)).toBe(words);
  });

  it("gives the tick edges of a window with its calibrated and uncalibrated parts", () => {
    const data = dataWith({ tickEdges: { spans: [[1000, 2000], [3000, 4000]], edges: [1200, 1800, 3000, 3600] } });
    expect(tickEdgesIn(data, 0.5, 3.7)).toEqual({
      edges: [1.2, 1.8, 3, 3.6],
      calibrated: false,
      region: null,
      spans: [
        { from: 0.5, to: 1, calibrated: false },
        { from: 1, to: 2, calibrated: true },
        { from: 2, to: 3, calibrated: false },
        { from: 3, to: 3.7, calibrated: true },
      ],
    });
    expect(tickEdgesIn(data, 1.1, 1.9).calibrated).toBe(true);
    expect(tickEdgesIn(data, 5, 4).spans).toEqual([{ from: 5, to: 4, calibrated: false }]);
  });
});

describe("friendDataFrom", () => {
  const entry = { id: "f1", durationSecs: 33, replayKind: "boss", title: "Zulrah", kc: 5, focusMs: 1000 };

  it("stands on the entry's own header when the data can't be read", () => {
    for (const text of [null, "{", JSON.stringify({ v: 2 })]) {
      const friend = friendDataFrom(entry, text, 33);
      expect(friend.ok).toBe(false);
      expect(friend.source.data.clip).toEqual({ duration: 33, kind: "boss", title: "Zulrah", detail: "", kc: 5, focus: 1000 });
      expect(friend.drawings).toEqual([]);
    }
  });

  it("keeps the read document and its drawings", () => {
    const friend = friendDataFrom(entry, written, 30);
    expect(friend.ok).toBe(true);
    expect(friend.drawings).toHaveLength(1);
  });

  it("falls back on a one-second clip when even the entry can't be read", () => {
    const friend = friendDataFrom({ id: "f2", durationSecs: -4 }, null, Number.NaN);
    expect(friend.source.data.clip.duration).toBe(0.001);
    const broken = friendDataFrom({ id: "f3", durationSecs: 99999 }, null, Number.NaN);
    expect(broken.source.data.clip).toEqual({ duration: 1, kind: "manual", title: "Clip", detail: "" });
  });
});
