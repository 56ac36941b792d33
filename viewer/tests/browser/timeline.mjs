// Browser tests of the timeline and playback against the program itself, on a buffer made by
// FFmpeg: a run of MPEG-TS with sound, then a run of fragmented MP4 recorded without sound.
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents } from "./footage.mjs";

const LONG = 20000;
const HOSTILE = "<img src=x onerror=window.__pwned=1>";
// A stay of under a second whose name is longer than its band.
const SHORT_STAY = "The Inferno, the long way round";

/** Two runs 3 s apart: 8 s of TS with sound from `start`, then 8 s of fMP4 without sound. */
function twoRuns(start, events) {
  return (data) => {
    recordRun(data, { startMs: start, secs: 8 });
    recordRun(data, { startMs: start + 11_000, secs: 8, fmp4: true });
    writeAudioStreams(data, { [start]: ["RuneLite"], [start + 11_000]: [] });
    writeEvents(data, events);
  };
}

function fightEvents(start) {
  return [
    ...tickEvents(start - 300, start + 19_500),
    { type: "npc_kill", source: "combatlogger", ts: start + 3000, name: "Zulrah", fightStartTs: start + 1000, killId: 11 },
    { type: "boss_kc", source: "dink", ts: start + 5000, boss: "Zulrah", kc: 57 },
    { type: "player_death", source: "dink", ts: start + 13_000, killer: "Olm" },
  ];
}

/** Opens the viewer and waits for its first timeline and video; `before` (the page) runs before it is loaded. */
export async function openViewer(browser, origin, { before } = {}) {
  const page = await browser.newPage();
  await before?.(page);
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  const playlists = [];
  const timelineAsks = [];
  const headScript = [];
  page.on("request", (r) => {
    if (r.url().includes("/playlist.m3u8")) playlists.push(r.url());
    if (new URL(r.url()).pathname === "/api/timeline") timelineAsks.push(r.url());
  });
  page.on("response", (r) => {
    if (new URL(r.url()).pathname === "/first-timeline.js") headScript.push(r.status());
  });
  await page.goto(`${origin}/`);
  await page.locator("#timeline:not(.empty) .tl-tick").first().waitFor({ timeout: LONG });
  await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "the video's metadata");
  return { page, problems, playlists, timelineAsks, headScript };
}

/** For a page about to open: the player shows times into the replay, so typed times are seconds into the footage. */
export const showVideoTimes = (page) =>
  page.addInitScript(() => localStorage.setItem("tickreel.timeMode", JSON.stringify("video")));

/** Types a time into the Begin or End field, as the user does, and commits it with Enter. */
export async function typePoint(page, which, text) {
  await page.locator(`#ct-${which}`).click();
  await page.locator(`#ct-${which}-input`).fill(text);
  await page.locator(`#ct-${which}-input`).press("Enter");
}

export const videoTime = (page) => page.evaluate(() => document.querySelector("video").currentTime);
const videoPaused = (page) => page.evaluate(() => document.querySelector("video").paused);

async function box(page, selector) {
  const b = await page.locator(selector).first().boundingBox();
  assert(b, `${selector} is shown`);
  return b;
}

/** The x on screen of replay time t while the whole replay is shown. */
async function xAt(page, t, duration) {
  const b = await box(page, "#timeline");
  return b.x + 1 + (t / duration) * (b.width - 2);
}

async function headX(page) {
  const b = await box(page, ".tl-head");
  return b.x + b.width / 2;
}

export async function clickAt(page, t, duration) {
  const b = await box(page, "#timeline");
  await page.mouse.click(await xAt(page, t, duration), b.y + 62);
}

/** Drags from (x, y) by dx in small steps with the given keys held. */
async function drag(page, x, y, dx, keys = []) {
  for (const k of keys) await page.keyboard.down(k);
  await page.mouse.move(x, y);
  await page.mouse.down();
  const steps = Math.max(1, Math.round(Math.abs(dx)));
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + (dx * i) / steps, y);
  return async () => {
    await page.mouse.up();
    for (const k of [...keys].reverse()) await page.keyboard.up(k);
  };
}

/** The tick number the answer's rows give at replay time t (the last row at or before it). */
function tickAtTime(answer, t) {
  const seg = [...answer.segments].reverse().find((s) => s.t <= t) ?? answer.segments[0];
  const wall = seg.pdt + (t - seg.t) * 1000;
  const rows = answer.ticks.filter((r) => r[0] <= wall + 1);
  return rows.at(-1)?.[1];
}

export function addTimelineTests(test, { program, browser, out }) {
  let two = null;
  const start = Date.now() - 120_000;
  const twoRunProgram = async () => {
    two ??= await startProgram(program, { prepare: twoRuns(start, fightEvents(start)) });
    return two;
  };

  test("the timeline shows one boss marker with its kc, the death, the run change and spaced clock labels", async () => {
    const { origin } = await twoRunProgram();
    const { page, problems, timelineAsks, headScript } = await openViewer(browser(), origin);
    // The head preloads the timeline and its script takes it in before the page's bundle is in; the page uses it.
    assertEqual(headScript, [200], "the head script's answers");
    assertEqual(timelineAsks.length, 1, "timeline requests while the page opened");
    const bosses = page.locator(".tl-lane-boss .mk-boss");
    assertEqual(await bosses.count(), 1, "boss markers");
    assert((await bosses.getAttribute("aria-label")).includes("KC 57"), "the boss marker shows the kc");
    assertEqual(await page.locator(".tl-lane-boss .mk-death").count(), 1, "death markers");
    assertEqual(await page.locator(".tl-break").getAttribute("title"), "Recording restarted here", "run change");
    const xs = await page.locator(".tl-axis .tl-tick").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    assert(xs.length >= 2, `clock labels: ${xs.length}`);
    for (let i = 1; i < xs.length; i++) assert(xs[i] - xs[i - 1] >= 70 - 1, `labels ${xs[i - 1]} and ${xs[i]} at least 70 px apart`);
    await page.screenshot({ path: join(out, "viewer-timeline.png") });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("played from 2 s before the run change the video crosses into the fMP4 part by itself", async () => {
    const { origin } = await twoRunProgram();
    const { page, playlists } = await openViewer(browser(), origin);
    const duration = await page.evaluate(() => document.querySelector("video").duration);
    assert(Math.abs(duration - 16) < 0.5, `the first part's playlist spans the replay (${duration})`);
    assert(playlists.at(-1).endsWith("?part=0-3"), `first part asked with part: ${playlists.at(-1)}`);
    await clickAt(page, 6, 16);
    await waitFor(async () => Math.abs((await videoTime(page)) - 6) < 0.2, LONG, "the seek to 6 s");
    await page.locator("#btn-play").click();
    await waitFor(async () => (await videoTime(page)) > 9, 30000, "playback past the run change");
    assert(playlists.some((u) => u.endsWith("?part=4-7")), `second part asked: ${playlists.join(", ")}`);
    assertEqual(await videoPaused(page), false, "still playing");
    await page.locator("#btn-play").click();
    await waitFor(() => videoPaused(page), LONG, "the pause");

    await clickAt(page, 3, 16);
    await waitFor(async () => Math.abs((await videoTime(page)) - 3) < 0.2, LONG, "back in the first part");
    await clickAt(page, 12, 16);
    await waitFor(async () => Math.abs((await videoTime(page)) - 12) < 0.2 &&
      (await page.evaluate(() => document.querySelector("video").readyState)) >= 2, LONG, "the seek into the second part");
    assertEqual(await videoPaused(page), true, "a seek into the second part while paused stays paused");
    await page.close();
  });

  test("the tick readout matches the tick row at the playhead", async () => {
    const { origin } = await twoRunProgram();
    const { page } = await openViewer(browser(), origin);
    const answer = await page.evaluate(() => fetch("/api/timeline?hold=0").then((r) => r.json()));
    for (const t of [2.3, 5.1, 13.7]) {
      await clickAt(page, t, 16);
      await waitFor(async () => Math.abs((await videoTime(page)) - t) < 0.2, LONG, `the seek to ${t} s`);
      const at = await videoTime(page);
      const want = `Tick ${tickAtTime(answer, at)}`;
      await waitFor(async () => (await page.locator("#ro-tick").textContent()) === want, LONG, `${want} at ${at}`);
    }
    assert((await page.locator("#ro-hp").textContent()).endsWith("/99"), "HP readout");
    await page.close();
  });

  test("with loop on and a range, playback jumps from End back to Begin", async () => {
    const { origin } = await twoRunProgram();
    const { page } = await openViewer(browser(), origin);
    await clickAt(page, 1, 16);
    await page.locator("#btn-begin").click();
    await clickAt(page, 3, 16);
    await page.locator("#btn-end").click();
    await page.locator("#btn-loop").click();
    assertEqual(await page.locator("#btn-loop").getAttribute("aria-pressed"), "true", "loop on");
    await clickAt(page, 2, 16);
    await page.evaluate(() => {
      const v = document.querySelector("video");
      window.__times = [];
      v.addEventListener("timeupdate", () => window.__times.push(v.currentTime));
    });
    await page.locator("#btn-play").click();
    await waitFor(() => page.evaluate(() => {
      const t = window.__times;
      return t.some((x, i) => i > 0 && t[i - 1] >= 2.7 && x <= 1.6);
    }), 30000, "a jump from End back to Begin");
    await page.locator("#btn-play").click();
    await page.locator("#btn-loop").click();
    await page.close();
  });

  test("pointer: select needs 6 px, Escape restores, a handle needs 3 px, markers snap unless Ctrl, a typed Begin moves the handle", async () => {
    const { origin } = await twoRunProgram();
    const { page } = await openViewer(browser(), origin);
    const tl = await box(page, "#timeline");
    const y = tl.y + 62;
    const range = page.locator(".tl-range");

    let up = await drag(page, await xAt(page, 9, 16), y, 5, ["Shift"]);
    await up();
    assert(await range.isHidden(), "a Shift-drag under 6 px selects nothing");

    up = await drag(page, await xAt(page, 9, 16), y, 120, ["Shift"]);
    await up();
    await range.waitFor({ state: "visible", timeout: LONG });
    const old = await box(page, ".tl-range");

    const anchorX = await xAt(page, 2, 16);
    up = await drag(page, anchorX, y, 60, ["Shift"]);
    await page.keyboard.press("Escape");
    await waitFor(async () => Math.abs((await headX(page)) - anchorX) <= 2, LONG, "the playhead back on the anchor");
    assertEqual(await box(page, ".tl-range"), old, "the old range kept");
    await up();

    const handle = await box(page, ".rg-end");
    const hx = handle.x + handle.width / 2;
    const hy = handle.y + handle.height / 2;
    up = await drag(page, hx, hy, 2);
    await up();
    assertEqual((await box(page, ".tl-range")).width, old.width, "a 2 px handle drag is no edit");
    up = await drag(page, hx, hy, 3);
    await up();
    const widened = (await box(page, ".tl-range")).width;
    assert(Math.abs(widened - old.width - 3) <= 1, `a 3 px handle drag edits (${old.width} → ${widened})`);

    const death = await box(page, ".tl-lane-boss .mk-death");
    const deathX = death.x + death.width / 2;
    const end = await box(page, ".rg-end");
    const endX = end.x;
    up = await drag(page, end.x + end.width / 2, end.y + end.height / 2, deathX - 5 - endX, ["Control"]);
    assert(await page.locator(".tl-rtip .rt-snap").count() === 0, "with Ctrl held nothing snaps");
    const held = await box(page, ".tl-range");
    assert(Math.abs(held.x + held.width - (deathX - 5)) <= 1.5, "the edge stays under the pointer");
    await up();
    // Travel 3 px and back: the edge is where the Ctrl drag left it, 5 px from the marker.
    const end2 = await box(page, ".rg-end");
    up = await drag(page, end2.x + end2.width / 2, end2.y + end2.height / 2, -3);
    await page.mouse.move(end2.x + end2.width / 2, end2.y + end2.height / 2);
    await waitFor(async () => ((await page.locator(".tl-rtip").textContent()) ?? "").includes("Snapped to your death"), LONG, "the range tip's snap");
    await page.screenshot({ path: join(out, "viewer-snap.png") });
    await up();
    const snapped = await box(page, ".tl-range");
    assert(Math.abs(snapped.x + snapped.width - deathX) <= 1.5, "the end sits on the death marker");

    const mmss = await page.evaluate((ts) => {
      const d = new Date(ts);
      return `${String(d.getMinutes()).padStart(2, "0")}:${String(d.getSeconds()).padStart(2, "0")}`;
    }, start + 4000);
    await page.locator("#ct-begin").click();
    await page.keyboard.type(mmss);
    await page.keyboard.press("Enter");
    // The typed time has whole seconds: the footage's time of day at 4 s, cut to its second.
    const want = await xAt(page, 4 - ((start + 4000) % 1000) / 1000, 16);
    await waitFor(async () => {
      const b = await box(page, ".tl-range");
      return Math.abs(b.x - want) <= 1.5;
    }, LONG, `the begin handle at ${mmss}`);
    await page.close();
  });

  test("outside names show as text in markers, tips and bands; no element is made from them", async () => {
    const begin = Date.now() - 60_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: begin, secs: 8 });
        writeAudioStreams(data, { [begin]: ["RuneLite"] });
        writeEvents(data, [
          { type: "instance", ts: begin + 200, encounter: SHORT_STAY, inInstance: true },
          { type: "instance", ts: begin + 1000, encounter: HOSTILE, inInstance: true },
          { type: "boss_kc", source: "dink", ts: begin + 4000, boss: HOSTILE, kc: 3, deathTs: begin + 4000 },
          { type: "player_death", source: "dink", ts: begin + 6000, killer: HOSTILE },
        ]);
      },
    });
    const { page, problems } = await openViewer(browser(), origin);
    const boss = page.locator(".tl-lane-boss .mk-boss");
    assert((await boss.getAttribute("aria-label")).includes(HOSTILE), "the boss marker's label holds the text");
    assert((await page.locator(".tl-lane-boss .mk-death").getAttribute("aria-label")).includes(`Killed by ${HOSTILE}`), "killer");
    assertEqual(await page.locator(".tl-band span").allTextContents(), [SHORT_STAY, HOSTILE], "bands");
    // A long name in a short stay is cut at its band's end rather than drawn over the next band's name.
    const spill = await page.locator(".tl-band").evaluateAll((bands) => bands.map((b) =>
      Math.round(b.querySelector("span").getBoundingClientRect().right - b.getBoundingClientRect().right)));
    assert(spill.every((px) => px <= 0), `names past their band's end by ${spill} px`);
    await boss.hover();
    await page.locator(".tl-tip").waitFor({ state: "visible", timeout: LONG });
    assert((await page.locator(".tl-tip").textContent()).includes(HOSTILE), "the tip shows the text");
    const tl = await box(page, "#timeline");
    await page.mouse.move(tl.x + tl.width / 2, tl.y + 62);
    await page.locator(".tl-preview").waitFor({ state: "visible", timeout: LONG });
    assert((await page.locator(".tl-preview span").textContent()).includes(HOSTILE), "the preview names the encounter");
    assertEqual(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, "no picture made from the name");
    assertEqual(await page.evaluate(() => window.__pwned ?? null), null, "no script ran");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
