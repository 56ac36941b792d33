// The live view's periodic refresh against the program itself, recording the fake game window on a private
// X server: a buffer that grows while the test watches an older kill in it.
import { assert, assertEqual, startFakeWindow, startProgram, startXvfb, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents } from "./footage.mjs";

const LONG = 60000;
// Before its first run the recorder test-encodes with each encoder it might use: slow on a busy machine.
const RECORDING_STARTS = 240000;
const SECS = 40;
// The stamp-unchanged silence measured: a refresh with an unchanged stamp waits 30 s, so none may come in 25.
const QUIET_MS = 25000;

/** A 30-second Vorkath fight (first hit 5 s in, kill 35 s in) told by the combat log and Dink, after a spec of 250. */
function vorkathEvents(start) {
  return [
    ...tickEvents(start - 300, start + SECS * 1000 - 300, 100),
    { type: "spec", ts: start + 1000, energy: 250 },
    { type: "npc_kill", source: "combatlogger", ts: start + 35_000, name: "Vorkath", fightStartTs: start + 5000,
      fightStartTick: 108, killId: 1 },
    { type: "boss_kc", source: "dink", ts: start + 36_000, boss: "Vorkath", kc: 412 },
  ];
}

/** Seconds into the selected fight as the fight readout says ("Vorkath  +0:12.3 · tick 21"); null outside it. */
async function fightSecs(page) {
  const text = (await page.locator("#ro-fight").textContent()) ?? "";
  const m = /^Vorkath {2}\+(\d+):(\d+(?:\.\d)?)/.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

const liveShown = (page) => page.locator(".live-view").isVisible();

async function clipTexts(page) {
  return Promise.all(["#ct-begin", "#ct-end", "#ct-len"].map((s) => page.locator(s).textContent()));
}

export function addRefreshTests(test, { program, browser }) {
  test("after Jump to live, a kill played keeps playing, its media never reloaded, while refreshes bring in new footage and events by what changed; an unchanged buffer isn't asked again", async () => {
    const display = await startXvfb();
    await startFakeWindow(program, display, "640x480");
    const start = Date.now() - 120_000;
    const { origin } = await startProgram(program, {
      display,
      config: { recordingEnabled: true },
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: SECS });
        writeAudioStreams(data, { [start]: ["RuneLite"] });
        writeEvents(data, vorkathEvents(start));
      },
    });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    const timelineAsks = [];
    const mediaLoads = [];
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/api/timeline") timelineAsks.push(Date.now());
      if (r.url().includes("/playlist.m3u8")) mediaLoads.push(r.url());
    });
    // Whether each refresh that named the answer it held was answered with only what changed since.
    const byChange = [];
    page.on("response", async (r) => {
      const url = new URL(r.url());
      if (url.pathname !== "/api/timeline" || !url.searchParams.has("since")) return;
      const answer = await r.json().catch(() => null);
      if (answer) byChange.push(answer.since === Number(url.searchParams.get("since")));
    });
    await page.goto(`${origin}/`);
    await waitFor(async () => (await page.locator("#status").getAttribute("data-state")) === "rec", RECORDING_STARTS, "the recording");
    // With a display the program asks once whether to start at login.
    await page.locator("dialog[aria-labelledby=autostart-title]").waitFor({ state: "visible", timeout: LONG });
    await page.keyboard.press("Escape");

    await page.locator("#btn-live").click();
    await waitFor(() => liveShown(page), LONG, "the live view");
    const kill = page.locator("#kill-list li.kl-boss");
    await kill.click();
    await waitFor(async () => !(await liveShown(page)), LONG, "the live view left for the kill");
    const killTs = await kill.getAttribute("data-ts");
    await page.keyboard.press("b");
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("e");
    const points = await clipTexts(page);
    assert(points.every((t) => t && t !== "–"), `both points set: ${points}`);
    await page.keyboard.press("Space");
    await waitFor(async () => (await fightSecs(page)) !== null &&
      (await page.evaluate(() => !document.querySelector("video").paused)), LONG, "the kill playing");
    const playedFrom = await fightSecs(page);
    const loadsAtPlay = mediaLoads.length;
    assert(playedFrom < 8, `playing from ${playedFrom} s into the fight`);
    assertEqual(await page.locator(".lo-spec-text").textContent(), "25%", "special attack in the loadout");

    // A death told by Dink while the kill plays: the next refresh brings its marker, the playhead stays.
    const before = { secs: await fightSecs(page), at: Date.now(), asks: timelineAsks.length };
    const dink = await fetch(`${origin}/dink`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ type: "DEATH", playerName: "Tester", content: "died", extra: { killerName: "Jad" } }),
    });
    assert(dink.ok, `Dink's post answered ${dink.status}`);
    await page.locator("#kill-list li.kl-death").waitFor({ timeout: LONG });
    assert(timelineAsks.length > before.asks, "a refresh brought the death");
    const after = await fightSecs(page);
    assert(after !== null, "still in the kill's fight after the refresh");
    const elapsed = (Date.now() - before.at) / 1000;
    assert(after >= before.secs - 0.5 && after <= before.secs + elapsed + 1.5,
      `the playhead went from ${before.secs} s to ${after} s into the fight in ${elapsed} s`);

    // Twelve seconds of playing, refreshed all along by the growing buffer: the selected row, the Begin and
    // End buttons and the loop length are never cleared and set again by a refresh.
    await page.evaluate(() => {
      window.__flicker = [];
      const watched = [document.querySelector("#kill-list li.selected"), document.getElementById("btn-begin"),
        document.getElementById("btn-end"), document.getElementById("save-len")];
      const seen = new MutationObserver((records) => {
        for (const r of records) window.__flicker.push(`${r.type} ${r.target.id || r.target.className}`);
      });
      for (const el of watched) seen.observe(el, { attributes: true, attributeFilter: ["class"], childList: true, characterData: true, subtree: true });
    });
    const asksAtPlay = before.asks;
    await waitFor(async () => ((await fightSecs(page)) ?? 0) >= playedFrom + 12 && timelineAsks.length >= asksAtPlay + 2,
      LONG, "12 s of the kill played through refreshes");
    assert(!(await liveShown(page)), "the live view stays hidden");
    assertEqual(mediaLoads.length - loadsAtPlay, 0, "media loads while refreshes came in");
    assertEqual(await clipTexts(page), points, "the clip points");
    assertEqual(await page.locator("#kill-list li.selected").getAttribute("data-ts"), killTs, "the selected kill");
    assertEqual(await page.evaluate(() => window.__flicker), [], "changes of the selection's marks through refreshes");
    assert(byChange.length >= 2 && byChange.every(Boolean), `refreshes answered by what changed: ${byChange}`);

    // Stopped, the buffer stops changing: once the page has seen its last stamp and refreshed on it, the live
    // view (shown, so its refresh keeps being asked) makes no GET /api/timeline for 25 s.
    await page.locator("#btn-live").click();
    await waitFor(() => liveShown(page), LONG, "the live view again");
    await page.locator("#btn-stop").click();
    await page.waitForResponse(async (r) => {
      if (new URL(r.url()).pathname !== "/api/status") return false;
      const s = await r.json().catch(() => ({}));
      return s.stopped === true && s.recording === false;
    }, { timeout: LONG });
    const settled = timelineAsks.length;
    await waitFor(() => timelineAsks.length > settled, 40000, "a refresh on the last stamp");
    const last = timelineAsks.length;
    await new Promise((r) => setTimeout(r, QUIET_MS));
    assertEqual(timelineAsks.length - last, 0, "GET /api/timeline with the stamp unchanged");
    assert(await liveShown(page), "the live view was on all along");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
