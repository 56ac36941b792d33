// Browser tests of the Saved tab against the program itself, over saved replays whose folders hold
// hard links to FFmpeg-made buffer footage, as a save leaves them.
import { linkSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";

const LONG = 20000;
const HOSTILE = "<img src=x onerror=window.__pwned=1>";

function summary(id, fields) {
  return {
    id, kind: "manual", title: "", detail: "", icon: null, createdMs: 0, startMs: 0, endMs: 0, focusMs: 0,
    durationSecs: 0, sizeBytes: 0, starred: false, bossKey: null, kc: null, fightSecs: null, ...fields,
  };
}

/** A saved replay of `segments` (one run's) in <data>/kept/<id>, its files linked from the buffer. */
export function writeEntry(data, id, segments, fields) {
  const folder = join(data, "kept", id);
  mkdirSync(folder, { recursive: true });
  const run = segments[0].run;
  const runDir = join(data, "buffer", run);
  if (segments[0].file.endsWith(".m4s")) linkSync(join(runDir, "init.mp4"), join(folder, `${run}_init.mp4`));
  const stored = segments.map((s) => {
    const file = `${run}_${s.file}`;
    linkSync(join(runDir, s.file), join(folder, file));
    return { run, file, pdt: s.pdt, dur: s.dur, bytes: s.bytes };
  });
  const durationSecs = stored.reduce((a, s) => a + s.dur, 0);
  const sizeBytes = stored.reduce((a, s) => a + s.bytes, 0);
  const meta = { ...summary(id, { startMs: stored[0].pdt, endMs: stored.at(-1).pdt + 2000, durationSecs, sizeBytes, ...fields }), segments: stored, events: [] };
  writeFileSync(join(folder, "meta.json"), JSON.stringify(meta));
}

function library(start) {
  return (data) => {
    const ts = recordRun(data, { startMs: start, secs: 6 });
    const mp4 = recordRun(data, { startMs: start + 10_000, secs: 6, fmp4: true });
    const zulrah = (n) => ({ kind: "boss", title: "Zulrah", detail: `KC ${n}`, icon: "zulrah", createdMs: start + n, focusMs: start + n * 100 });
    writeEntry(data, String(start + 1), ts, zulrah(1));
    writeEntry(data, String(start + 2), mp4, zulrah(2));
    writeEntry(data, String(start + 3), ts, zulrah(3));
    writeEntry(data, String(start + 4), ts, { title: "Kept by hand", createdMs: start + 4, focusMs: start + 4 });
    writeEntry(data, String(start + 5), mp4, { kind: "imported", imported: true, title: HOSTILE, detail: HOSTILE, createdMs: start + 5, focusMs: start + 5 });
  };
}

export function addSavedTests(test, { program, browser }) {
  let shared;
  async function savedProgram() {
    shared ??= startProgram(program, { prepare: library(Date.now() - 600_000) });
    return shared;
  }

  async function openSavedTab(origin) {
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.clock.install();
    await page.goto(`${origin}/`);
    await page.locator("#tab-saved").click();
    await page.locator("#saved-list .sv-item").first().waitFor({ timeout: LONG });
    return { page, problems };
  }

  const rows = (page) => page.locator("#saved-list .sv-item");

  test("the Saved tab lists, filters and searches, and shows a friend's title as text", async () => {
    const { origin } = await savedProgram();
    const { page, problems } = await openSavedTab(origin);
    assertEqual(await rows(page).count(), 5, "rows");
    const friend = page.locator("#saved-list .sv-imported");
    assertEqual(await friend.locator(".sv-title").textContent(), HOSTILE, "the friend's title as text");
    assertEqual(await page.locator("#saved-list img[src='x']").count(), 0, "no picture made from the title");
    assertEqual(await page.evaluate(() => window.__pwned), undefined, "nothing ran");
    assertEqual(await page.locator("#tab-saved").getAttribute("aria-selected"), "true", "the tab is chosen");
    assert(await page.locator("#panel-kills").isHidden(), "the Kills panel is hidden");

    await page.locator("#saved-boss").selectOption("boss:zulrah");
    await waitFor(async () => (await rows(page).count()) === 3, LONG, "three Zulrah rows");
    assert((await page.locator("#saved-summary").textContent()).includes("3 kills"), "the boss summary");
    await page.locator("#saved-boss").selectOption("");
    await page.locator("#saved-search").fill("by HAND");
    await page.clock.fastForward(250);
    await waitFor(async () => (await rows(page).count()) === 1, LONG, "the search's one row");
    await page.locator("#saved-search").press("Escape");
    await waitFor(async () => (await rows(page).count()) === 5, LONG, "every row again");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("star sticks in meta.json, delete takes two clicks and re-arms after 4 s", async () => {
    const { origin } = await savedProgram();
    const { page } = await openSavedTab(origin);
    const row = page.locator("#saved-list .sv-manual");
    const id = await row.getAttribute("data-id");
    await row.locator(".sv-star").click();
    await waitFor(async () => (await row.locator(".sv-star").getAttribute("aria-pressed")) === "true", LONG, "the star");
    const starred = await page.evaluate((i) => fetch(`/api/kept?q=hand`).then((r) => r.json()).then((a) => a.items.find((e) => e.id === i)?.starred), id);
    assertEqual(starred, true, "the library has it starred");

    const del = row.locator(".sv-delete");
    await del.click();
    assert(await del.evaluate((b) => b.classList.contains("armed")), "the first click arms");
    await page.clock.fastForward(4100);
    assert(!(await del.evaluate((b) => b.classList.contains("armed"))), "disarmed after 4 s");
    await del.click();
    await del.click();
    await waitFor(async () => (await page.locator(`#saved-list [data-id="${id}"]`).count()) === 0, LONG, "the row gone");
    await page.close();
  });

  test("a saved replay plays with Previous and Next chips of its boss", async () => {
    const { origin } = await savedProgram();
    const { page, problems } = await openSavedTab(origin);
    const zulrahs = page.locator("#saved-list .sv-boss");
    const middle = zulrahs.nth(1);  // newest first: KC 3, KC 2 (fMP4), KC 1
    await middle.click();
    // The video may still be ready from the live buffer, so wait for the saved replay's own chips.
    await waitFor(() => page.locator("#saved-nav").isVisible(), LONG, "the saved replay's chips");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "the fMP4 replay's video");
    assert(await page.locator("#saved-prev").isVisible(), "Previous");
    assert(await page.locator("#saved-next").isVisible(), "Next");
    assert((await page.locator("#viewing-info").textContent()).startsWith("Saved · Zulrah · "), "the viewing chip");
    await page.locator("#saved-prev").click();
    await waitFor(async () => (await page.locator("#saved-list .selected").getAttribute("data-id")) === (await zulrahs.nth(2).getAttribute("data-id")), LONG, "the previous one open");
    await waitFor(() => page.locator("#saved-prev").isHidden(), LONG, "no Previous before the first");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "the TS replay's video");
    assert(await page.locator("#saved-next").isVisible(), "Next from the first");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
