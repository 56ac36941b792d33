// Browser tests of the Progress tab against the program itself, over a kill history written beforehand.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, writeEvents } from "./footage.mjs";

const LONG = 20000;
const HOSTILE = "<img src=x onerror=window.__pwned=1>";
const GONE = "This kill's footage has just gone from the buffer: its numbers are all that's left";

function killLine(key, boss, ts, secs) {
  return JSON.stringify({
    v: 1, type: "kill", id: `${key}@${ts}`, ts, bossKey: key, boss, icon: null, raid: false, secs,
    source: secs === null ? null : "game", start: null, kc: null, pb: false, gamePb: null, deaths: 0, splits: null,
    keptId: null, from: "live",
  });
}

/** 75 timed Vorkath kills a day apart, and a boss whose name is markup. */
function history(start) {
  return (data) => {
    const lines = [];
    for (let i = 0; i < 75; i++) lines.push(killLine("vorkath", "Vorkath", start + i * 86_400_000, 60 + (i % 13)));
    lines.push(killLine("hostile", HOSTILE, start + 76 * 86_400_000, 90));
    lines.push(JSON.stringify({ saved: true, type: "seeded", v: 1 }));
    writeFileSync(join(data, "history.jsonl"), `${lines.join("\n")}\n`);
  };
}

export function addProgressTests(test, { program, browser }) {
  test("the Progress tab lists bosses, plots the newest 60 kills and survives a reload", async () => {
    const { origin } = await startProgram(program, { prepare: history(Date.now() - 90 * 86_400_000) });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.goto(`${origin}/`);
    await page.locator("#tab-progress").click();
    const rows = page.locator("#progress-body .pg-row");
    await rows.first().waitFor({ timeout: LONG });
    assertEqual(await rows.count(), 2, "boss rows");
    assert((await page.locator("#progress-summary").textContent()).startsWith("2 bosses · 76 kills"), "summary line");
    assertEqual(await rows.first().locator("b").textContent(), HOSTILE, "a markup name shows as text");
    assertEqual(await page.locator("#progress-body img[src='x']").count(), 0, "no picture made from the name");
    assertEqual(await page.evaluate(() => window.__pwned), undefined, "nothing ran");

    await rows.nth(1).click();
    const points = page.locator("#progress-body .pg-point");
    await points.first().waitFor({ timeout: LONG });
    assertEqual(await points.count(), 60, "plotted kills");
    const note = await page.locator("#progress-body .pg-note").textContent();
    assert(note.includes("The newest 60 of 75 timed kills"), `chart note: ${note}`);
    assertEqual(await page.locator("#progress-body [data-all]").textContent(), "Show all 75", "show all link");
    assertEqual(await page.locator("#progress-body .pg-kill .pg-footage").first().textContent(), "–", "no footage");
    const newest = page.locator("#progress-body li [data-kill]").first();
    const id = await newest.getAttribute("data-kill");
    await newest.hover();
    assertEqual(await page.locator("#progress-body .pg-point.hover").getAttribute("data-kill"), id, "hovered row's point lit");
    await page.locator("#progress-summary").hover();
    assertEqual(await page.locator("#progress-body .pg-point.hover").count(), 0, "the light goes with the pointer");

    await page.reload();
    await page.locator("#progress-body .pg-point").first().waitFor({ timeout: LONG });
    assertEqual(await page.locator("#tab-progress").getAttribute("aria-selected"), "true", "the tab survives a reload");
    assertEqual(problems, [], "page problems");
    await page.close();
  });

  test("a kill still in the buffer plays from before it with its boss marker chosen; once gone, nothing changes but the word", async () => {
    const start = Date.now() - 600_000;
    const killTs = start + 20_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: 30 });
        writeEvents(data, [{ type: "boss_kc", source: "dink", boss: "Vorkath", kc: 12, ts: killTs }]);
        writeFileSync(join(data, "history.jsonl"), `${killLine("vorkath", "Vorkath", killTs, 60)}\n${JSON.stringify({ saved: true, type: "seeded", v: 1 })}\n`);
      },
    });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.goto(`${origin}/`);
    await page.locator("#tab-progress").click();
    await page.locator("#progress-body .pg-row").first().click();
    const kill = page.locator("#progress-body li [data-kill]").first();
    await waitFor(async () => (await kill.locator(".pg-footage").textContent()).endsWith("Buffer"), LONG, "the kill in the buffer");
    await kill.click();
    const video = () => page.evaluate(() => ({ paused: document.querySelector("video").paused, t: document.querySelector("video").currentTime }));
    // The kill is 20 s into the footage and has no fight start: it plays from 8 s before it.
    await waitFor(async () => {
      const v = await video();
      return !v.paused && v.t > 12.1 && v.t < 20;
    }, LONG, "the buffer playing from 12 s");
    const selected = page.locator("#kill-list li.selected");
    await waitFor(async () => (await selected.count()) === 1, LONG, "the boss marker chosen");
    assert((await selected.textContent()).includes("Vorkath"), `the chosen row: ${await selected.textContent()}`);

    await page.evaluate(async () => {
      document.querySelector("video").pause();
      const { snapshot } = await fetch("/api/timeline").then((r) => r.json());
      const body = JSON.stringify({ snapshot, from: null, to: null });
      const r = await fetch("/api/buffer/delete", { method: "POST", headers: { "content-type": "application/json" }, body });
      if (!r.ok) throw new Error(await r.text());
    });
    await kill.click();
    await waitFor(async () => (await page.locator("#toast").textContent()) === GONE, LONG, "the kill told gone");
    assertEqual(await kill.locator(".pg-footage").textContent(), "–", "its footage shown as gone");
    assertEqual(await selected.count(), 1, "the replay on screen unchanged");
    assertEqual(problems, [], "page problems");
    await page.close();
  });
}
