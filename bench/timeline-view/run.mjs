// How the viewer keeps up with a day's buffer, in Chromium against the program itself, the page loaded as a
// user loads it (the browser's own request headers, none taken away). Three buffers:
//   - 10 minutes (300 two-second segments, 2,100 events), the yardstick;
//   - 8 hours of mixed events (14,400 segments, 100,000 events of which 48,000 tick rows, about 20,000 markers);
//   - 8 hours as a slayer day (the same segments and tick rows, a kill every 20 s, a boss kill count every
//     5 minutes, a death every 30 minutes, the rest attacks and hits taken; 100,000 events).
// For each it prints: the time from navigation to the first marker on the timeline (and to the timeline
// answer's arrival), the p50 and p95 frame intervals over 10 s of wheel zooming and panning and over 10 s
// of zoomed-in play, and the page's element count; then the goals, met or not.
//   node bench/timeline-view/run.mjs --program <build>/tickreel
import { parseArgs } from "node:util";
import { cleanupAll, launchBrowser, startProgram, waitFor } from "../../viewer/tests/browser/harness.mjs";
import { writeEvents } from "../../viewer/tests/browser/footage.mjs";
import { buildBuffer, mixedEvents, SEGMENT_SECS, sized, slayerEvents } from "./buffers.mjs";

const { values } = parseArgs({ options: { program: { type: "string" } } });
if (!values.program) {
  console.error("usage: run.mjs --program <tickreel>");
  process.exit(2);
}

const REAL_SECS = sized(60, 4);
const MEASURE_MS = sized(10_000, 300);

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

/** Opens the page and waits for the first marker on the timeline; both times from navigation. */
async function firstMarker(page, origin) {
  await page.addInitScript(() => {
    new MutationObserver((_m, observer) => {
      if (document.querySelector("#timeline .tl-lane-boss .mk, #timeline .tl-lane-kill .mk")) {
        window.__markerAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { subtree: true, childList: true });
  });
  let answer = null;
  page.on("requestfinished", (r) => {
    if (!answer && new URL(r.url()).pathname === "/api/timeline") answer = r;
  });
  await page.goto(`${origin}/`);
  await waitFor(() => page.evaluate(() => window.__markerAt ?? null), 180_000, "the first marker");
  const { marker, origin: navigated } = await page.evaluate(() => ({ marker: window.__markerAt, origin: performance.timeOrigin }));
  if (!answer) return { marker, answer: NaN };
  const { startTime, responseEnd } = answer.timing();
  return { marker, answer: startTime + responseEnd - navigated };
}

async function measure(browser, label, segments, events) {
  const start = Date.now() - segments * SEGMENT_SECS * 1000 - 5000;
  let count = 0;
  const { origin } = await startProgram(values.program, {
    config: { bufferMinutes: 480 },
    prepare: (data) => {
      const secs = buildBuffer(data, segments, start, REAL_SECS);
      const list = events(start, secs);
      count = list.length;
      writeEvents(data, list);
    },
  });
  const page = await browser.newPage();
  const first = await firstMarker(page, origin);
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
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);

  // Zoomed in on the last minute of real footage, playing with the view following the playhead.
  const fit = page.locator('.tz-btn[data-zoom="fit"]');
  if (!(await fit.isDisabled())) await fit.click();
  const zoomIn = page.locator('.tz-btn[data-zoom="in"]');
  while (!(await zoomIn.isDisabled())) await zoomIn.click();
  await page.mouse.click(tl.x + tl.width - 40, y);
  await page.mouse.move(tl.x + tl.width / 2, tl.y - 200);
  await page.locator("#btn-play").click();
  const playing = await waitFor(() => page.evaluate(() => !document.querySelector("video").paused), 120_000, "playback")
    .catch(() => false);
  const play = playing ? await frameIntervals(page, () => new Promise((r) => setTimeout(r, MEASURE_MS))) : { p50: NaN, p95: NaN, count: 0 };
  await page.close();
  const f = (x) => x.toFixed(1);
  console.log(`${label}: ${segments} segments, ${count} events`);
  const answered = Number.isNaN(first.answer) ? "not finished by then" : `in at ${f(first.answer)} ms`;
  console.log(`  first marker ${f(first.marker)} ms after navigation (the first GET /api/timeline ${answered})`);
  console.log(`  wheel zoom and pan: frame interval p50 ${f(wheel.p50)} ms, p95 ${f(wheel.p95)} ms (${wheel.count} frames)`);
  console.log(`  zoomed-in play:     frame interval p50 ${f(play.p50)} ms, p95 ${f(play.p95)} ms (${play.count} frames)`);
  console.log(`  elements on the page: ${elements}`);
  return { first, wheel, play, elements };
}

function goals(label, big, small) {
  const ratio = (a, b) => a / b;
  const lines = [
    [`first marker ${big.first.marker.toFixed(0)} ms against ${small.first.marker.toFixed(0)} ms, ${ratio(big.first.marker, small.first.marker).toFixed(2)}× 10 minutes`,
      "≤ 1.5× or ≤ 1000 ms", big.first.marker <= 1000 || ratio(big.first.marker, small.first.marker) <= 1.5],
    [`wheel p95 ${big.wheel.p95.toFixed(1)} ms, ${ratio(big.wheel.p95, small.wheel.p95).toFixed(2)}× 10 minutes`, "≤ 20 ms and ≤ 1.25×",
      big.wheel.p95 <= 20 && ratio(big.wheel.p95, small.wheel.p95) <= 1.25],
    [`play p95 ${big.play.p95.toFixed(1)} ms, ${ratio(big.play.p95, small.play.p95).toFixed(2)}× 10 minutes`, "≤ 20 ms and ≤ 1.25×",
      big.play.p95 <= 20 && ratio(big.play.p95, small.play.p95) <= 1.25],
    [`elements ${big.elements}, ${ratio(big.elements, small.elements).toFixed(2)}× 10 minutes`, "≤ 2×",
      ratio(big.elements, small.elements) <= 2],
  ];
  console.log(`${label} against 10 minutes:`);
  for (const [got, goal, met] of lines) console.log(`  ${met ? "met   " : "MISSED"} ${got} (goal ${goal})`);
}

try {
  const browser = await launchBrowser();
  const [few, many, events] = [sized(300, 10), sized(14_400, 20), sized(100_000, 500)];
  const small = await measure(browser, "10 minutes", few, (start, secs) => mixedEvents(start, secs, few * 7));
  const mixed = await measure(browser, "8 hours, mixed", many, (start, secs) => mixedEvents(start, secs, events));
  const slayer = await measure(browser, "8 hours, a kill every 20 s", many, (start, secs) => slayerEvents(start, secs, events));
  goals("8 hours, mixed", mixed, small);
  goals("8 hours, a kill every 20 s", slayer, small);
} finally {
  await cleanupAll();
}
