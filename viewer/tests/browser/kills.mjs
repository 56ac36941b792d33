// Browser tests of the Kills list, the main keys and the raid splits against the program itself, on a
// buffer made by FFmpeg with a Theatre of Blood run in its events.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents } from "./footage.mjs";
import { clickAt, openViewer } from "./timeline.mjs";

const LONG = 20000;
const SECS = 20;

/** A Theatre of Blood run squeezed into 20 s of footage: Maiden, the corridor, Bloat, out, the kc. */
function theatreEvents(start) {
  const at = (secs, tick, event) => ({ ...event, ts: start + secs * 1000, tick });
  return [
    ...tickEvents(start - 300, start + SECS * 1000 - 300, 100),
    at(0.5, 100, { type: "instance", inInstance: true, encounter: "Theatre of Blood", regionId: 12613 }),
    at(6, 109, { type: "npc_kill", source: "combatlogger", name: "The Maiden of Sugadinti", killId: 1 }),
    at(8, 113, { type: "region", encounter: "Theatre of Blood", regionId: 13125 }),
    at(14, 123, { type: "npc_kill", source: "combatlogger", name: "Pestilent Bloat", killId: 2 }),
    at(15, 125, { type: "instance", inInstance: false }),
    at(16, 126, { type: "boss_kc", source: "dink", boss: "Theatre of Blood", kc: 41 }),
  ];
}

/** Marks every row of the Kills list so that a row made anew is told from one kept. */
function markRows(page) {
  return page.locator("#kill-list li").evaluateAll((els) => {
    els.forEach((el, i) => { el.__kept = i; });
    return els.length;
  });
}

function keepRequests(page) {
  const seen = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && new URL(r.url()).pathname === "/api/keep") seen.push(r.url());
  });
  return seen;
}

async function selectRange(page, from, to) {
  await clickAt(page, from, SECS);
  await page.keyboard.press("b");
  await clickAt(page, to, SECS);
  await page.keyboard.press("e");
  await page.locator(".tl-range").waitFor({ state: "visible", timeout: LONG });
}

export function addKillsTests(test, { program, browser }) {
  let shared = null;
  const theatre = async () => {
    const start = Date.now() - 120_000;
    shared ??= await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: SECS });
        writeAudioStreams(data, { [start]: ["RuneLite"] });
        writeEvents(data, theatreEvents(start));
      },
    });
    return shared;
  };

  test("a Theatre of Blood run in the buffer shows its Splits table and its room bands", async () => {
    const { origin } = await theatre();
    const { page, problems } = await openViewer(browser(), origin);
    const rows = page.locator(".splits .sp-table .sp-row");
    await rows.first().waitFor({ timeout: LONG });
    assertEqual(await rows.count(), 2, "room rows");
    assertEqual(await rows.nth(0).locator("td").first().textContent(), "Maiden", "first room");
    assertEqual(await rows.nth(1).locator("td").first().textContent(), "Bloat", "second room");
    const bands = await page.locator(".tl-rooms .tl-room").allTextContents();
    for (const room of ["Maiden", "Bloat"]) assert(bands.some((b) => b.startsWith(room)), `${room} band in: ${bands.join(", ")}`);
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("status polls that change nothing leave the Kills list's rows untouched", async () => {
    const { origin } = await theatre();
    const { page } = await openViewer(browser(), origin);
    const rows = await markRows(page);
    assert(rows >= 2, `kill rows: ${rows}`);
    await page.locator("#kill-list").evaluate((list) => {
      window.__listChanges = 0;
      new MutationObserver((m) => { window.__listChanges += m.length; })
        .observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    for (let i = 0; i < 2; i++) {
      await page.waitForResponse((r) => new URL(r.url()).pathname === "/api/status", { timeout: LONG });
    }
    const kept = await page.locator("#kill-list li").evaluateAll((els) => els.map((el) => el.__kept ?? null));
    assertEqual(kept, [...Array(rows).keys()], "the same row elements");
    assertEqual(await page.evaluate(() => window.__listChanges), 0, "changes to the list");
    await page.close();
  });

  test("K typed into the Saved search box searches and keeps nothing; K outside it keeps the range", async () => {
    const { origin } = await theatre();
    const { page, problems } = await openViewer(browser(), origin);
    const keeps = keepRequests(page);
    await selectRange(page, 2, 5);
    await page.locator("#tab-saved").click();
    const searched = page.waitForRequest((r) => new URL(r.url()).pathname === "/api/kept" && r.url().includes("k"));
    await page.locator("#saved-search").click();
    await page.keyboard.press("k");
    await searched;
    assertEqual(await page.locator("#saved-search").inputValue(), "k", "the box holds the letter");
    assertEqual(keeps, [], "nothing kept while typing");

    await page.locator("#saved-search").blur();
    await page.keyboard.press("k");
    await waitFor(() => keeps.length === 1, LONG, "the keep of the range");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Escape closes the Sources popover first and clears the range only when pressed again", async () => {
    const { origin } = await theatre();
    const { page } = await openViewer(browser(), origin);
    await selectRange(page, 3, 6);
    await page.locator("#sources-info").click();
    await page.locator("#sources-pop").waitFor({ state: "visible", timeout: LONG });
    await page.keyboard.press("Escape");
    await page.locator("#sources-pop").waitFor({ state: "hidden", timeout: LONG });
    assert(await page.locator(".tl-range").isVisible(), "the range outlives the first Escape");
    await page.keyboard.press("Escape");
    await page.locator(".tl-range").waitFor({ state: "hidden", timeout: LONG });
    await page.close();
  });
}
