// How the viewer's timeline keeps up with an 8-hour buffer (14,400 two-second segments, 100,000
// events of which 48,000 tick rows) against a 10-minute one, in Chromium against the program itself.
// Prints, for each: the time from the timeline answer to the first drawn timeline, and the p50 and
// p95 frame intervals over 10 s of wheel zooming and panning and over 10 s of zoomed-in play.
//   node bench/timeline-view/run.mjs --program <build>/tickreel
import { linkSync, mkdirSync, renameSync, rmSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { cleanupAll, launchBrowser, startProgram, tempDir, waitFor } from "../../viewer/tests/browser/harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents, writeIndex } from "../../viewer/tests/browser/footage.mjs";

const { values } = parseArgs({ options: { program: { type: "string" } } });
if (!values.program) {
  console.error("usage: run.mjs --program <tickreel>");
  process.exit(2);
}

const SEGMENT_SECS = 2;
const REAL_SECS = 60;
const MEASURE_MS = 10_000;

/** A buffer of `segments` segments in one run: the last minute real footage, the rest hard links of one segment. */
function buildBuffer(data, segments, start) {
  const scratch = tempDir("tickreel-bench-footage-");
  const real = recordRun(scratch, { startMs: start, secs: REAL_SECS });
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

/** `count` events over the footage: tick rows every 0.6 s (up to 48,000), the rest fights, hits and marks. */
function buildEvents(start, secs, count) {
  const end = start + secs * 1000;
  const ticks = tickEvents(start, end).slice(0, 48_000);
  const rest = count - ticks.length;
  const others = [];
  const gap = (secs * 1000) / Math.max(1, rest);
  const bosses = ["Zulrah", "Vorkath", "General Graardor", "Kree'arra"];
  for (let i = 0; i < rest; i++) {
    const ts = Math.round(start + i * gap);
    const tick = 1000 + Math.floor((ts - start) / 600);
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

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

async function frameIntervals(page, drive) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = 0;
    const step = (now) => {
      if (last) window.__frames.push(now - last);
      last = now;
      if (window.__frames) window.__frameLoop = requestAnimationFrame(step);
    };
    window.__frameLoop = requestAnimationFrame(step);
  });
  await drive();
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    const f = window.__frames;
    window.__frames = null;
    return f;
  });
  return { p50: percentile(frames, 50), p95: percentile(frames, 95), count: frames.length };
}

async function measure(browser, label, segments, events) {
  const start = Date.now() - segments * SEGMENT_SECS * 1000 - 5000;
  let secs = 0;
  const { origin } = await startProgram(values.program, {
    config: { bufferMinutes: 480 },
    prepare: (data) => {
      secs = buildBuffer(data, segments, start);
      writeEvents(data, buildEvents(start, secs, events));
    },
  });
  const page = await browser.newPage();
  await page.addInitScript(() => {
    new MutationObserver((_m, observer) => {
      const tl = document.getElementById("timeline");
      if (tl && !tl.classList.contains("empty") && tl.querySelector(".tl-tick")) {
        window.__drawnAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.goto(`${origin}/`);
  await waitFor(() => page.evaluate(() => window.__drawnAt ?? null), 120_000, "the first drawn timeline");
  const firstDraw = await page.evaluate(() => {
    const answer = performance.getEntriesByType("resource").find((e) => e.name.includes("/api/timeline"));
    return window.__drawnAt - answer.responseEnd;
  });
  const tl = await page.locator("#timeline").boundingBox();
  const y = tl.y + 62;
  await page.mouse.move(tl.x + tl.width * 0.9, y);

  const wheel = await frameIntervals(page, async () => {
    const until = Date.now() + MEASURE_MS;
    for (let i = 0; Date.now() < until; i++) {
      if (i % 8 < 4) await page.mouse.wheel(0, i % 16 < 8 ? -120 : 120);
      else {
        await page.keyboard.down("Shift");
        await page.mouse.wheel(0, i % 3 ? 200 : -200);
        await page.keyboard.up("Shift");
      }
    }
  });

  // Zoomed in on the last minute of real footage, playing with the view following the playhead.
  await page.locator('.tz-btn[data-zoom="fit"]').click();
  for (let i = 0; i < 12; i++) await page.locator('.tz-btn[data-zoom="in"]').click({ force: true });
  await page.mouse.click(tl.x + tl.width - 40, y);
  await page.mouse.move(tl.x + tl.width / 2, tl.y - 200);
  await page.locator("#btn-play").click();
  await waitFor(() => page.evaluate(() => !document.querySelector("video").paused), 30_000, "playback");
  const play = await frameIntervals(page, () => new Promise((r) => setTimeout(r, MEASURE_MS)));
  await page.close();
  const f = (x) => x.toFixed(1);
  console.log(`${label}: ${segments} segments, ${events} events; first drawn timeline ${f(firstDraw)} ms after the answer`);
  console.log(`  wheel zoom and pan: frame interval p50 ${f(wheel.p50)} ms, p95 ${f(wheel.p95)} ms (${wheel.count} frames)`);
  console.log(`  zoomed-in play:     frame interval p50 ${f(play.p50)} ms, p95 ${f(play.p95)} ms (${play.count} frames)`);
  return { firstDraw, wheel, play };
}

try {
  const browser = await launchBrowser();
  const small = await measure(browser, "10 minutes", 300, 300 * 7);
  const big = await measure(browser, "8 hours", 14_400, 100_000);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`8 hours against 10 minutes, p95: wheel ${ratio(big.wheel.p95, small.wheel.p95)}×, play ${ratio(big.play.p95, small.play.p95)}×`);
} finally {
  await cleanupAll();
}
