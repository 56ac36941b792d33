// Browser tests of the player against the program itself: the tick readout once a pause's tick edges are in,
// the live view's keys, the live badge when leaving it and the play button when entering it, and the time
// mode with storage that can't be written.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeEvents } from "./footage.mjs";
import { clickAt, openViewer, videoTime } from "./timeline.mjs";

const LONG = 30000;

const tickText = (page) => page.locator("#ro-tick").textContent();
const playTitle = (page) => page.locator("#btn-play").getAttribute("title");
const liveShown = (page) => page.locator(".live-view").isVisible();
const badge = (page) => page.locator("#live-badge");

export function addPlayerTests(test, { program, browser }) {
  test("paused between tick edges, the tick readout takes the exact edge's tick once the edges are in", async () => {
    // The counter steps at 3.0 s; the tick rows are 0.27 s later than the footage's edges, so at 3.12 s the rows
    // alone give the tick before (their row at 2.67 s) and the edge gives the next (its row at 3.27 s).
    const start = Date.now() - 120_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: 12, sound: false, counter: true });
        writeEvents(data, tickEvents(start + 270, start + 12_000));
      },
    });
    let parking = false;
    const parked = [];
    const { page, problems } = await openViewer(browser(), origin, {
      before: (p) => p.route("**/api/tick-edges*", (route) => (parking ? parked.push(route) : route.continue())),
    });
    parking = true;
    await clickAt(page, 3.12, 12);
    await waitFor(async () => Math.abs((await videoTime(page)) - 3.12) < 0.04, LONG, "the seek to 3.12 s");
    await waitFor(() => parked.length > 0, LONG, "the pause's tick edges asked for");
    await waitFor(async () => (await tickText(page)) === "Tick 1004", LONG, "the rows' tick while the edges are out");
    parking = false;
    for (const route of parked.splice(0)) await route.continue();
    await waitFor(async () => (await tickText(page)) === "Tick 1005", LONG, "the edge's tick once the edges came");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("live: the play button stops when live takes over, Shift+→ stays live, and leaving it shows the lag at once", async () => {
    const start = Date.now() - 300_000;
    let segments = [];
    const { origin } = await startProgram(program, { prepare: (data) => (segments = recordRun(data, { startMs: start, secs: 40 })) });
    const duration = segments.reduce((sum, s) => sum + s.dur, 0);
    // The recorder is said to have 10 s more than the page loaded; once live, no status answers, so only the
    // page itself can show the badge again.
    const last = segments.at(-1);
    const newestEndMs = last.pdt + last.dur * 1000 + 10_000;
    let parking = false;
    const parked = [];
    const { page, problems } = await openViewer(browser(), origin, {
      before: (p) => p.route("**/api/status", (route) => {
        if (parking) parked.push(route);
        else void route.fulfill({ json: { bufferSecs: duration, bufferTargetSecs: 3600, newestEndMs } }).catch(() => {});
      }),
    });
    await waitFor(async () => (await badge(page).textContent()) === "+0:10", LONG, "the lag badge");
    const behind = "You're 0:10 behind live: Jump to live shows the newest footage";
    assertEqual(await badge(page).getAttribute("title"), behind, "what the badge stands for");
    assertEqual(await page.locator("#btn-live").getAttribute("title"), behind, "the same on its button");

    await page.keyboard.press("Space");
    await waitFor(async () => (await playTitle(page)) === "Pause (Space)", LONG, "playing");
    await page.keyboard.press("l");
    await waitFor(() => liveShown(page), LONG, "the live view");
    await waitFor(async () => (await playTitle(page)) === "Play (Space)", LONG, "the play button told of the pause");
    assert(!(await page.evaluate(() => document.documentElement.classList.contains("video-playing"))), "nothing plays");
    assert(await badge(page).isHidden(), "no badge while live");

    await page.keyboard.press("Shift+ArrowRight");
    assert(await liveShown(page), "Shift+→ stays live: nothing is newer");
    parking = true;
    await page.keyboard.press("Shift+ArrowLeft");
    assert(!(await liveShown(page)), "Shift+← leaves live");
    await waitFor(async () => (await badge(page).textContent()) === "+0:10" && (await badge(page).isVisible()), LONG,
      "the lag badge on leaving live");
    await waitFor(async () => Math.abs((await videoTime(page)) - (duration - 5)) < 0.02, LONG, `5 s before the end (${duration})`);
    parking = false;
    for (const route of parked.splice(0)) await route.continue();
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the Clock and Video switch works with storage that can't be written", async () => {
    const start = Date.now() - 300_000;
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 10 }) });
    const { page, problems } = await openViewer(browser(), origin, {
      before: (p) => p.addInitScript(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        };
      }),
    });
    const active = () => page.locator("#time-mode button.active").getAttribute("data-mode");
    assertEqual(await active(), "clock", "the mode at first");
    const clockAt = await page.locator("#ro-clock").textContent();
    await page.locator("#time-mode button[data-mode=video]").click();
    await waitFor(async () => (await active()) === "video", LONG, "video time chosen");
    assertEqual(await page.locator("#ro-clock").getAttribute("title"), "Time into this replay (click for the time of day)", "the clock's title");
    assert((await page.locator("#ro-clock").textContent()) !== clockAt, "the clock shows the time into the replay");
    await page.locator("#ro-clock").click();
    await waitFor(async () => (await active()) === "clock", LONG, "the time of day again");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
