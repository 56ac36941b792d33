// The window's own sizes, 1400×900 and 1280×720, with a fight picked, in Chromium against the program: the
// readout, the controls and the dock's foot keep one line each and the stage stays where it was, the save menu
// opens inside the window, a narrowed window's attacks lane keeps to the timeline, a saved replay's status
// keeps its words, and the Delete and Compare dialogs keep their × beside the title. The same boxes are looked
// at in the program's own window (tests/app/window_page_test.cpp).
import { readFileSync } from "node:fs";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, writeAudioStreams, writeEvents } from "./footage.mjs";
import { fightEvents, twoKills } from "./panels.mjs";

const LONG = 30000;
const DOCK_BOXES = readFileSync(new URL("./dock_boxes.js", import.meta.url), "utf8");

/** What is out of place, and the stage's box. */
const boxes = (page) => page.evaluate(`(${DOCK_BOXES})()`);

/** Waits until nothing is out of place (a resize is drawn again a frame later); what was out of place last. */
async function settled(page) {
  let last = null;
  await waitFor(async () => (last = await boxes(page)).wrong.length === 0, 5000, "the boxes in place").catch(() => {});
  return last;
}

async function pickFight(page) {
  const row = page.locator("#kill-list li.kl-boss").first();
  await row.waitFor({ timeout: LONG });
  const before = await boxes(page);
  await row.locator("time").click();
  await waitFor(async () => ((await page.locator("#ro-fight").textContent()) ?? "") !== "", LONG, "the fight's readout");
  await page.locator("#timeline.has-attacks").waitFor({ timeout: LONG });
  return before;
}

export function addDockTests(test, { program, browser }) {
  test("at 1400×900 and 1280×720 a picked fight moves nothing and the save menu, the attacks lane, the status and the dialogs' × stay in place", async () => {
    const start = Date.now() - 600_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: 40 });
        writeAudioStreams(data, { [start]: ["RuneLite"] });
        writeEvents(data, fightEvents(start));
        twoKills(start - 400_000)(data);
      },
    });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    for (const [width, height] of [[1400, 900], [1280, 720]]) {
      const size = `${width}×${height}`;
      await page.setViewportSize({ width, height });
      await page.goto(`${origin}/`);
      const before = await pickFight(page);
      assertEqual(before.wrong, [], `${size}, before the pick`);
      const picked = await boxes(page);
      assertEqual(picked.wrong, [], `${size}, the fight picked`);
      assertEqual(picked.stage, before.stage, `${size}, the stage`);
    }
    // Narrowed with the lane drawn: it is drawn again for the timeline's new width.
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${origin}/`);
    await pickFight(page);
    await page.setViewportSize({ width: 1280, height: 720 });
    assertEqual((await settled(page)).wrong, [], "narrowed");

    await page.setViewportSize({ width: 1400, height: 900 });
    await page.evaluate(() => {
      document.getElementById("btn-delete").click();
      document.querySelector('#delete-menu [data-kind="all"]').click();
    });
    await page.locator("#delete-title").waitFor({ timeout: LONG });
    assertEqual((await boxes(page)).wrong, [], "the Delete dialog");
    await page.keyboard.press("Escape");

    await page.locator("#tab-saved").click();
    const row = page.locator("#saved-list li.sv-item", { hasText: "KC 1" });
    await row.click();
    await page.locator("#saved-nav").waitFor({ timeout: LONG });
    await waitFor(async () => ((await page.locator("#viewing-info").textContent()) ?? "") !== "", LONG, "the viewing chip");
    assertEqual((await boxes(page)).wrong, [], "a saved replay");
    await row.locator(".sv-compare").click();
    await page.locator("#compare-pick").waitFor({ state: "visible", timeout: LONG });
    assertEqual((await boxes(page)).wrong, [], "the Compare dialog");
    await page.keyboard.press("Escape");
    assert(problems.length === 0, `page errors: ${problems}`);
    await page.close();
  });
}
