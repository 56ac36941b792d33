// The buffers the viewer's benchmarks load: a day's worth of segments in one run (hard links of real footage)
// and the journals of mixed events and of a slayer day over it.
import { linkSync, mkdirSync, renameSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tempDir } from "../../viewer/tests/browser/harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeIndex } from "../../viewer/tests/browser/footage.mjs";

// The tests run each benchmark once at a tiny size (TICKREEL_BENCH_TINY set) to show it still runs; its figures
// mean nothing then.
const TINY = !!process.env.TICKREEL_BENCH_TINY && process.env.TICKREEL_BENCH_TINY !== "0";
export const sized = (full, tiny) => (TINY ? tiny : full);
export const SEGMENT_SECS = 2;
const TICK_ROWS = 48_000;

/** A buffer of `segments` segments in one run: the last `realSecs` real footage, the rest hard links of one segment. */
export function buildBuffer(data, segments, start, realSecs) {
  const scratch = tempDir("tickreel-bench-footage-");
  const real = recordRun(scratch, { startMs: start, secs: realSecs });
  const from = join(scratch, "buffer", String(start));
  const dir = join(data, "buffer", String(start));
  mkdirSync(dir, { recursive: true });
  const list = [];
  const copies = segments - real.length;
  for (let i = 0; i < segments; i++) {
    const file = `seg_${String(i).padStart(6, "0")}.ts`;
    const source = i < copies ? real[0] : real[i - copies];
    if (i < copies) linkSync(join(from, source.file), join(dir, file));
    else renameSync(join(from, source.file), join(dir, file));
    list.push({ run: String(start), file, pdt: start + i * SEGMENT_SECS * 1000, dur: SEGMENT_SECS, bytes: source.bytes });
  }
  writeIndex(dir, list);
  writeAudioStreams(data, { [start]: ["RuneLite"] });
  rmSync(scratch, { recursive: true, force: true });
  return list.length * SEGMENT_SECS;
}

const tickOf = (start, ts) => 1000 + Math.floor((ts - start) / 600);

/** Attacks and hits taken spread over the footage, `count` of them. */
function filler(start, secs, count) {
  const out = [];
  const gap = (secs * 1000) / Math.max(1, count);
  for (let i = 0; i < count; i++) {
    const ts = Math.round(start + i * gap);
    if (i % 5 < 3) out.push({ type: "attack", ts, tick: tickOf(start, ts), anim: 422, target: "Zulrah" });
    else out.push({ type: "damage_taken", ts, tick: tickOf(start, ts), amount: i % 40, hitsplat: "damage" });
  }
  return out;
}

/** `count` events: tick rows every 0.6 s, the rest fights, hits and marks in turn (about 20,000 markers in 8 hours). */
export function mixedEvents(start, secs, count) {
  const ticks = tickEvents(start, start + secs * 1000).slice(0, TICK_ROWS);
  const rest = count - ticks.length;
  const others = [];
  const gap = (secs * 1000) / Math.max(1, rest);
  const bosses = ["Zulrah", "Vorkath", "General Graardor", "Kree'arra"];
  for (let i = 0; i < rest; i++) {
    const ts = Math.round(start + i * gap);
    const tick = tickOf(start, ts);
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        others.push({ type: "attack", ts, tick, anim: 422, target: "Zulrah" });
        break;
      case 3:
      case 4:
        others.push({ type: "damage_taken", ts, tick, amount: i % 40, hitsplat: "damage" });
        break;
      case 5:
        others.push({ type: "npc_kill", source: "combatlogger", ts, name: "Goblin", fightStartTs: ts - 8000, killId: i });
        break;
      case 6:
        others.push({ type: "boss_kc", source: "dink", ts, boss: bosses[i % bosses.length], kc: i, deathTs: ts });
        break;
      case 7:
        others.push({ type: "loot", lootType: "NPC", ts: ts + 500, name: "Goblin", value: 120 });
        break;
      case 8:
        others.push({ type: "player_death", source: "dink", ts, killer: "Goblin" });
        break;
      default:
        others.push({ type: "highlight", ts, category: "Pet", title: "Pet drop" });
    }
  }
  return [...ticks, ...others].sort((a, b) => a.ts - b.ts);
}

const STATS = { damage: 412, hits: 31, misses: 6, maxHit: 38, attacks: 37, damageTaken: 57, secs: 18, dps: 22.9 };

/** A slayer day: a kill every 20 s, a Vorkath kill with its kill count every 5 minutes, a death every 30 minutes. */
export function slayerEvents(start, secs, count) {
  const end = start + secs * 1000;
  const ticks = tickEvents(start, end).slice(0, TICK_ROWS);
  const marks = [];
  for (let ts = start + 20_000, id = 1; ts < end; ts += 20_000, id++) {
    if ((ts - start) % 300_000 === 0) {
      marks.push({ type: "npc_kill", source: "combatlogger", ts, name: "Vorkath", fightStartTs: ts - 90_000,
        fightStartTick: tickOf(start, ts - 90_000), stats: STATS, killId: id });
      marks.push({ type: "boss_kc", source: "dink", ts: ts + 1500, boss: "Vorkath", kc: id });
    } else {
      marks.push({ type: "npc_kill", source: "combatlogger", ts, name: "Abyssal demon", fightStartTs: ts - 12_000,
        fightStartTick: tickOf(start, ts - 12_000), stats: STATS, killId: id });
    }
    if ((ts - start) % 1_800_000 === 0) marks.push({ type: "player_death", source: "dink", ts: ts + 5000, killer: "Abyssal demon" });
  }
  const rest = filler(start, secs, count - ticks.length - marks.length);
  return [...ticks, ...marks, ...rest].sort((a, b) => a.ts - b.ts);
}
