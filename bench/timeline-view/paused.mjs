// What a paused page costs while the program records, in Chromium against the program itself on an 8-hour
// buffer: the page opened as a user opens it and left paused, while the recorder adds a segment every 2 s to a
// buffer kept at 8 hours, so its oldest footage and events go as new footage comes. Over one minute it prints
// the page's GET /api/timeline (asks, how many were answered by what changed, bytes) and the CPU the program
// (its recorder's FFmpeg left out: it records either way) and Chromium's processes took, as shares of one core.
//   node bench/timeline-view/paused.mjs --program <build>/tickreel [--whole]
// --whole takes "since" off the page's asks, so every answer is the whole timeline, as before the page named
// the answer it held: the figures to set against.
import { readdirSync, readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import {
  assert, cleanupAll, launchBrowser, startFakeWindow, startProgram, startXvfb, waitFor,
} from "../../viewer/tests/browser/harness.mjs";
import { writeEvents } from "../../viewer/tests/browser/footage.mjs";
import { buildBuffer, mixedEvents, SEGMENT_SECS, sized } from "./buffers.mjs";

const { values } = parseArgs({ options: { program: { type: "string" }, whole: { type: "boolean" } } });
if (!values.program) {
  console.error("usage: paused.mjs --program <tickreel> [--whole]");
  process.exit(2);
}

// The buffer is set in whole minutes: the tiny run keeps one minute of 2 s segments.
const SEGMENTS = sized(14_400, 30);
const EVENTS = sized(100_000, 500);
const SETTLE_MS = sized(15_000, 1000);
const MEASURE_MS = sized(60_000, 5000);
// Before its first run the recorder test-encodes with each encoder it might use: slow on a busy machine.
const RECORDING_STARTS = 240_000;
const CLOCK_TICKS = 100;

/** A process's parent and the CPU it has taken (user and system, in clock ticks); null once it is gone. */
function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { comm: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")), ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

/** The CPU ticks of the program and of Chromium's processes (every descendant of this one named like it). */
function cpuTicks(programPid) {
  const stats = new Map();
  for (const name of readdirSync("/proc")) {
    if (/^\d+$/.test(name)) {
      const stat = procStat(Number(name));
      if (stat) stats.set(Number(name), stat);
    }
  }
  const descends = (pid) => {
    for (let at = stats.get(pid); at && at.ppid > 1; at = stats.get(at.ppid)) if (at.ppid === process.pid) return true;
    return false;
  };
  let chromium = 0;
  for (const [pid, stat] of stats) if (/chrom/i.test(stat.comm) && descends(pid)) chromium += stat.cpu;
  return { program: stats.get(programPid)?.cpu ?? NaN, chromium };
}

try {
  const display = await startXvfb();
  await startFakeWindow(values.program, display, "800x600");
  const start = Date.now() - SEGMENTS * SEGMENT_SECS * 1000 - 5000;
  const { origin, child } = await startProgram(values.program, {
    display,
    config: { recordingEnabled: true, bufferMinutes: (SEGMENTS * SEGMENT_SECS) / 60, askedAutostart: true },
    prepare: (data) => {
      const secs = buildBuffer(data, SEGMENTS, start, sized(60, 4));
      writeEvents(data, mixedEvents(start, secs, EVENTS));
    },
  });
  const browser = await launchBrowser();
  const page = await browser.newPage();
  if (values.whole) {
    await page.route("**/api/timeline?*", (route) => {
      const url = new URL(route.request().url());
      url.searchParams.delete("since");
      return route.continue({ url: url.toString() });
    });
  }
  const asks = [];
  page.on("requestfinished", async (r) => {
    const url = new URL(r.url());
    if (url.pathname !== "/api/timeline") return;
    const sizes = await r.sizes().catch(() => null);
    asks.push({ at: Date.now(), since: url.searchParams.has("since"), bytes: sizes ? sizes.responseBodySize : NaN });
  });
  await page.goto(`${origin}/`);
  await waitFor(async () => {
    const state = await page.locator("#status").getAttribute("data-state");
    if (state === "error") throw new Error(`the program did not record: ${(await page.locator("#status").textContent()).trim()}`);
    return state === "rec";
  }, RECORDING_STARTS, "the recording");
  await waitFor(() => page.evaluate(() => !!document.querySelector("#timeline .mk")), 180_000, "the timeline's markers");
  assert(await page.evaluate(() => document.querySelector("video").paused), "the page paused");
  await new Promise((r) => setTimeout(r, SETTLE_MS));

  const from = { at: Date.now(), cpu: cpuTicks(child.pid) };
  await new Promise((r) => setTimeout(r, MEASURE_MS));
  const to = { at: Date.now(), cpu: cpuTicks(child.pid) };
  const secs = (to.at - from.at) / 1000;
  const taken = asks.filter((a) => a.at >= from.at && a.at <= to.at);
  const perMinute = (x) => (x * 60) / secs;
  const core = (ticks) => `${((100 * ticks) / CLOCK_TICKS / secs).toFixed(1)} %`;
  const bytes = taken.reduce((sum, a) => sum + a.bytes, 0);
  const small = taken.filter((a) => a.bytes < 100_000).length;
  console.log(`8 hours (${SEGMENTS} segments, ${EVENTS} events), a paused page while recording${values.whole ? ", every answer whole" : ""}:`);
  console.log(`  GET /api/timeline: ${taken.length} asks in ${secs.toFixed(0)} s, ${small} of them under 100 KB; ` +
    `${(perMinute(bytes) / 1024).toFixed(0)} KB a minute`);
  console.log(`  CPU: the program ${core(to.cpu.program - from.cpu.program)} of a core, ` +
    `Chromium ${core(to.cpu.chromium - from.cpu.chromium)} of a core`);
  await page.close();
} finally {
  await cleanupAll();
}
