// Browser tests of the Kills list, the main keys and the raid splits against the program itself, on a
// buffer made by FFmpeg with a Theatre of Blood run in its events.
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents } from "./footage.mjs";
import { writeEntry } from "./saved.mjs";
import { clickAt, openViewer, videoTime } from "./timeline.mjs";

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

const KILLS = 2000;
// Footage reaching four minutes past the program's start, so that a kill count posted during a test lands in it.
const BUSY_SECS = 360;
const FIRST_KILL_SECS = 10;

/** 2,000 kills 10 ms apart from 10 s into the footage, each fight 2 s long. */
function slayerKills(start) {
  return Array.from({ length: KILLS }, (_, i) => {
    const ts = start + FIRST_KILL_SECS * 1000 + i * 10;
    return { type: "npc_kill", source: "combatlogger", ts, name: "Goblin", fightStartTs: ts - 2000, killId: i + 1 };
  });
}

const STATS = { damage: 1318, hits: 112, misses: 38, maxHit: 41, attacks: 150, damageTaken: 140, secs: 72.6, dps: 18.2 };

/** A Vorkath fight from 2 s to 30 s with its kill count and stats, a pet at 20 s and a death at 35 s. */
function bossDayEvents(start) {
  const at = (secs) => start + secs * 1000;
  return [
    ...tickEvents(start - 300, at(SECS * 2) - 300, 100),
    { type: "highlight", ts: at(20), category: "Pet", title: "Pet drop" },
    { type: "npc_kill", source: "combatlogger", ts: at(30), name: "Vorkath", fightStartTs: at(2), fightStartTick: 103, killId: 1, level: 732, stats: STATS },
    { type: "boss_kc", source: "dink", ts: at(30.5), boss: "Vorkath", kc: 412 },
    { type: "player_death", source: "dink", ts: at(35), killer: "Vorkath" },
  ];
}

/** Recording ran 20 s, stopped for 40 s (a stall, a pause, a restart) and ran 20 s more. */
const RUN_SECS = 20;
const GAP_SECS = 40;

/** A Vorkath kill whose whole fight lies in the gap, and one in the footage after it. */
function gapEvents(start) {
  const at = (secs) => start + secs * 1000;
  const kill = (secs, fight, killId, kc) => [
    { type: "npc_kill", source: "combatlogger", ts: at(secs), name: "Vorkath", fightStartTs: at(secs - fight), fightStartTick: 1000 + killId * 100, killId, level: 732, stats: STATS },
    { type: "boss_kc", source: "dink", ts: at(secs + 0.5), boss: "Vorkath", kc },
  ];
  return [...tickEvents(at(0), at(RUN_SECS)), ...tickEvents(at(RUN_SECS + GAP_SECS), at(2 * RUN_SECS + GAP_SECS), 1100), ...kill(40, 7, 1, 411), ...kill(75, 10, 2, 412)];
}

/** Whether box a lies inside box b, and whether the two overlap. */
const inside = (a, b) => a.x >= b.x - 0.5 && a.y >= b.y - 0.5 && a.x + a.width <= b.x + b.width + 0.5 && a.y + a.height <= b.y + b.height + 0.5;
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Saved replays of that footage: the Vorkath kill with its stats (the PB), the death and one kept by hand. */
function bossDayLibrary(data, start, segments) {
  const common = { createdMs: start, focusMs: start + 30_000 };
  writeEntry(data, `${start}-1`, segments, {
    ...common, kind: "boss", title: "Vorkath", detail: "KC 412 · 1:12.6", icon: "vorkath", bossKey: "vorkath", kc: 412, fightSecs: 72.6, stats: STATS,
  });
  writeEntry(data, `${start}-2`, segments, { ...common, kind: "death", title: "Death", detail: "Killed by Vorkath", focusMs: start + 35_000 });
  writeEntry(data, `${start}-3`, segments, { ...common, kind: "manual", title: "Kept by hand" });
}

/** The boxes of a list row's parts, by the selectors of its glyph, label, detail, stats, time and buttons. */
function rowBoxes(row, parts) {
  return row.evaluate((li, sel) => {
    const box = (q) => {
      const el = q && li.querySelector(q);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const r = li.getBoundingClientRect();
    const out = { row: { left: r.left, right: r.right, top: r.top, bottom: r.bottom } };
    for (const [name, q] of Object.entries(sel)) out[name] = box(q);
    return out;
  }, parts);
}

/** The row's label, detail and stats sit on lines of their own, the glyph beside them, the time beside the buttons. */
function checkRowLayout(what, b) {
  const inside = (x) => x.left >= b.row.left - 0.5 && x.right <= b.row.right + 0.5 && x.top >= b.row.top - 0.5 && x.bottom <= b.row.bottom + 0.5;
  const lines = [["label", b.label], ["detail", b.detail], ["stats", b.stats]].filter(([, x]) => x);
  for (const [name, x] of lines) {
    assert(x.right - x.left > 0 && x.bottom - x.top > 0, `${what}: the ${name} shows`);
    assert(inside(x), `${what}: the ${name} lies within the row: ${JSON.stringify(x)} in ${JSON.stringify(b.row)}`);
  }
  for (let i = 0; i < lines.length; i++) {
    for (let j = i + 1; j < lines.length; j++) {
      const [an, a] = lines[i];
      const [bn, c] = lines[j];
      assert(a.bottom <= c.top + 0.5, `${what}: the ${bn} is on a line below the ${an}: ${JSON.stringify(a)} then ${JSON.stringify(c)}`);
    }
  }
  const g = b.glyph;
  assert(g && g.right <= b.label.left + 0.5 && g.bottom > b.label.top && g.top < b.label.bottom,
    `${what}: the glyph sits beside the label: ${JSON.stringify(g)} and ${JSON.stringify(b.label)}`);
  const t = b.time;
  const k = b.buttons;
  assert(t && k && t.right <= k.left + 0.5, `${what}: the time comes before the buttons: ${JSON.stringify(t)} and ${JSON.stringify(k)}`);
  const middle = (t.top + t.bottom) / 2;
  assert(middle > k.top && middle < k.bottom, `${what}: the time and the buttons share a line: ${JSON.stringify(t)} and ${JSON.stringify(k)}`);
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

export function addKillsTests(test, { program, browser, out }) {
  let shared = null;
  let busy = null;
  let busyStart = 0;
  const thousands = async () => {
    busyStart ||= Date.now() - 60_000;
    busy ??= await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: busyStart, secs: BUSY_SECS, rate: 5 });
        writeAudioStreams(data, { [busyStart]: ["RuneLite"] });
        writeEvents(data, [...tickEvents(busyStart, busyStart + 40_000), ...slayerKills(busyStart)]);
      },
    });
    return busy;
  };
  const killRows = (page) => page.locator("#kill-list li.kl-item");
  const tsOfKill = (i) => busyStart + FIRST_KILL_SECS * 1000 + i * 10;
  let bossDay = null;
  const bossDayProgram = async () => {
    const start = Date.now() - 120_000;
    bossDay ??= await startProgram(program, {
      prepare: (data) => {
        const segments = recordRun(data, { startMs: start, secs: SECS * 2 });
        writeAudioStreams(data, { [start]: ["RuneLite"] });
        writeEvents(data, bossDayEvents(start));
        bossDayLibrary(data, start, segments);
      },
    });
    return bossDay;
  };

  let gapStart = 0;
  let gapped = null;
  const gappedProgram = async () => {
    gapStart ||= Date.now() - 300_000;
    gapped ??= await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: gapStart, secs: RUN_SECS });
        recordRun(data, { startMs: gapStart + (RUN_SECS + GAP_SECS) * 1000, secs: RUN_SECS });
        writeEvents(data, gapEvents(gapStart));
      },
    });
    return gapped;
  };

  test("a kill from a gap in the footage says so where it is picked, and no readout gives it times it doesn't have", async () => {
    const { origin } = await gappedProgram();
    const { page, problems } = await openViewer(browser(), origin);
    const unfilmed = page.locator(`#kill-list li[data-ts="${gapStart + 40_000}"]`);
    const filmed = page.locator(`#kill-list li[data-ts="${gapStart + 75_000}"]`);
    await unfilmed.waitFor({ timeout: LONG });
    assertEqual(await unfilmed.locator(".kl-nofootage").textContent(), "No footage", "the row without footage says so");
    assertEqual(await unfilmed.locator("button.kl-save").count(), 0, "nothing of it to compare or save");
    assertEqual(await filmed.locator("button.kl-save").count(), 2, "the kill with footage can be compared and saved");
    assertEqual(await page.locator("#kill-summary").textContent(), "2 boss kills", "the summary counts both");

    const duration = 2 * RUN_SECS;
    await clickAt(page, 5, duration);
    await waitFor(async () => Math.abs((await videoTime(page)) - 5) < 0.3, LONG, "the playhead at 5 s");
    const before = await videoTime(page);
    await unfilmed.click();
    const said = "This kill has no footage: the recording has a gap there, so only its numbers are kept";
    await waitFor(async () => (await page.locator("#toast > span").textContent()) === said, LONG, "the toast saying why nothing plays");
    assert(!(await unfilmed.getAttribute("class")).includes("selected"), "the row isn't selected");
    assert(Math.abs((await videoTime(page)) - before) < 0.05, "the playhead stays where it was");
    assertEqual(await page.locator("#save-len").textContent(), "", "no range beside Save");
    assert(await page.locator(".tl-range").isHidden(), "no range on the timeline");
    assertEqual(await page.locator("#ro-fight").textContent(), "", "no fight readout");

    // The toast sits over the footage: not over the controls just used, the list or the top bar.
    const toast = await page.locator("#toast").boundingBox();
    const stage = await page.locator(".stage").boundingBox();
    assert(inside(toast, stage), `the toast lies over the footage: ${JSON.stringify(toast)} in ${JSON.stringify(stage)}`);
    for (const other of [".dock", ".sidebar", ".topbar"]) {
      const b = await page.locator(other).boundingBox();
      assert(!overlap(toast, b), `the toast is clear of ${other}: ${JSON.stringify(toast)} and ${JSON.stringify(b)}`);
    }

    // Where the footage goes on, the fight line is the kill's that has footage, and only from 3 s before its start.
    await clickAt(page, RUN_SECS + 0.5, duration);
    await waitFor(async () => Math.abs((await videoTime(page)) - (RUN_SECS + 0.5)) < 0.3, LONG, "the playhead after the gap");
    assertEqual(await page.locator("#ro-fight").textContent(), "", "no fight readout where the footage goes on");
    await filmed.click();
    await waitFor(async () => (await filmed.getAttribute("class")).includes("selected"), LONG, "the kill with footage selected");
    await waitFor(async () => Math.abs((await videoTime(page)) - (RUN_SECS + 5 - 2)) < 0.3, LONG, "the seek to 2 s before its fight");
    await waitFor(async () => (await page.locator("#ro-fight").textContent()) === "Vorkath starts in 0:02.0", LONG, "its fight line");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the Kills list draws a few dozen rows of 2,000 kills, and scrolled to the bottom it shows the oldest", async () => {
    const { origin } = await thousands();
    const { page, problems } = await openViewer(browser(), origin);
    await waitFor(async () => (await killRows(page).count()) > 0, LONG, "the Kills list's rows");
    assert(await killRows(page).count() <= 40, `row elements: ${await killRows(page).count()}`);
    assertEqual(await page.locator("#kill-summary").textContent(), `${KILLS} kills`, "the summary counts them all");
    await page.locator("#panel-kills").evaluate((panel) => panel.scrollTo(0, panel.scrollHeight));
    const oldest = page.locator(`#kill-list li[data-ts="${tsOfKill(0)}"]`);
    await oldest.waitFor({ timeout: LONG });
    const panel = await page.locator("#panel-kills").boundingBox();
    const row = await oldest.boundingBox();
    assert(row.y >= panel.y - 0.5 && row.y + row.height <= panel.y + panel.height + 0.5, `the oldest row shows: ${JSON.stringify(row)} in ${JSON.stringify(panel)}`);
    assert(await killRows(page).count() <= 40, `row elements at the bottom: ${await killRows(page).count()}`);
    // Its fight began 2 s before the kill: the playhead goes to 2 s before that.
    await oldest.click();
    await waitFor(async () => Math.abs((await videoTime(page)) - (FIRST_KILL_SECS - 4)) < 0.3, LONG, "the seek to the oldest kill");
    assert((await oldest.getAttribute("class")).includes("selected"), "the clicked row is selected");
    // Its save button saves the fight's range: 3 s before the fight's start to 4 s after the kill.
    const clip = page.waitForRequest((r) => r.method() === "POST" && new URL(r.url()).pathname === "/api/clip", { timeout: LONG });
    await oldest.locator("button.kl-save").click();
    const asked = JSON.parse((await clip).postData());
    assert(Math.abs(asked.start - (FIRST_KILL_SECS - 5)) < 0.01 && Math.abs(asked.end - (FIRST_KILL_SECS + 4)) < 0.01 && asked.label === "Goblin",
      `the clip asked for: ${JSON.stringify(asked)}`);
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Tab reaches a Kills row and Enter selects it; status polls that bring nothing leave the rows untouched", async () => {
    const { origin } = await thousands();
    const { page } = await openViewer(browser(), origin);
    await waitFor(async () => (await killRows(page).count()) > 0, LONG, "the Kills list's rows");
    await page.locator("#show-attacks").focus();
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => document.activeElement?.closest?.("#kill-list li")?.dataset.ts ?? null);
    assertEqual(focused, String(tsOfKill(KILLS - 1)), "the newest kill's row has the focus");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await killRows(page).first().getAttribute("class")).includes("selected"), LONG, "the row's selection");
    await waitFor(async () => Math.abs((await videoTime(page)) - (FIRST_KILL_SECS + (KILLS - 1) / 100 - 4)) < 0.3, LONG, "the seek to the newest kill");

    const rows = await markRows(page);
    await page.locator("#kill-list").evaluate((list) => {
      window.__listChanges = 0;
      new MutationObserver((m) => { window.__listChanges += m.length; })
        .observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    for (let i = 0; i < 2; i++) {
      await page.waitForResponse((r) => new URL(r.url()).pathname === "/api/status", { timeout: LONG });
    }
    const kept = await killRows(page).evaluateAll((els) => els.map((el) => el.__kept ?? null));
    assertEqual(kept, [...Array(rows).keys()], "the same row elements");
    assertEqual(await page.evaluate(() => window.__listChanges), 0, "changes to the list");
    await page.close();
  });

  test("a new kill count adds one row at the top of a Kills list of 2,000 kills and keeps the other rows", async () => {
    const { origin } = await thousands();
    const { page, problems } = await openViewer(browser(), origin);
    await waitFor(async () => (await killRows(page).count()) > 0, LONG, "the Kills list's rows");
    const before = await markRows(page);
    const posted = await fetch(`${origin}/dink`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "KILL_COUNT", playerName: "Ivo", extra: { boss: "Vorkath", count: 512, gameMessage: "Your Vorkath kill count is: 512." } }),
    });
    assertEqual(posted.status, 204, "the kill count's post");
    await page.locator("#btn-live").click();
    await waitFor(async () => (await killRows(page).first().getAttribute("class")).includes("kl-boss"), LONG, "the kill count's row");
    const kept = await killRows(page).evaluateAll((els) => els.map((el) => el.__kept ?? null));
    assertEqual(kept[0], null, "the new row is a new element");
    assertEqual(kept.slice(1), [...Array(kept.length - 1).keys()], "the rows below are the same elements, in order");
    assert(kept.length - 1 >= before - 1, `rows kept: ${kept.length - 1} of ${before}`);
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("kills that arrive keep the Kills row under the pointer where it is, and come into sight once it leaves", async () => {
    const { origin } = await thousands();
    const { page, problems } = await openViewer(browser(), origin);
    await waitFor(async () => (await killRows(page).count()) > 0, LONG, "the Kills list's rows");
    const aimed = await killRows(page).nth(2).boundingBox();
    const x = aimed.x + 60;
    const y = aimed.y + aimed.height / 2;
    await page.mouse.move(x, y);
    const under = () => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest("#kill-list li")?.dataset.ts ?? null, [x, y]);
    const was = await under();
    assert(was !== null, "a row under the pointer");
    const bosses = await page.locator("#kill-list li.kl-boss").count();
    const posted = await fetch(`${origin}/dink`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "KILL_COUNT", playerName: "Ivo", extra: { boss: "Zulrah", count: 77, gameMessage: "Your Zulrah kill count is: 77." } }),
    });
    assertEqual(posted.status, 204, "the kill count's post");
    // L loads the buffer again, as the page does when kills arrive, with the pointer where it was.
    await page.keyboard.press("l");
    await waitFor(async () => (await page.locator("#kill-list li.kl-boss").count()) > bosses, LONG, "the new kill's row");
    assertEqual(await under(), was, "the row under the pointer");

    await page.mouse.move(5, 5);
    await waitFor(async () => (await page.locator("#panel-kills").evaluate((p) => p.scrollTop)) === 0, LONG, "the list back at its top");
    const newest = await killRows(page).first().getAttribute("class");
    assert(newest.includes("kl-boss"), `the new kill shows first: ${newest}`);
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("rows of the Kills and Saved lists: label, detail and stats on lines of their own, the time beside the buttons", async () => {
    const { origin } = await bossDayProgram();
    const { page, problems } = await openViewer(browser(), origin);
    const kinds = ["boss", "death", "highlight"];
    for (const kind of kinds) await page.locator(`#kill-list li.kl-${kind}`).waitFor({ timeout: LONG });
    await page.locator("#panel-kills").screenshot({ path: join(out, "kills-list-rows.png") });
    const killParts = {
      glyph: ":scope > .mi", label: ".kl-text > b", detail: ".kl-text > small:not(.kl-stats)", stats: ".kl-stats",
      time: ":scope > time", buttons: ":scope > .kl-save",
    };
    for (const kind of kinds) checkRowLayout(`the ${kind} row`, await rowBoxes(page.locator(`#kill-list li.kl-${kind}`), killParts));
    const boss = await rowBoxes(page.locator("#kill-list li.kl-boss"), killParts);
    assert(boss.detail && boss.stats, "the boss row has its detail and stats");

    await page.locator("#tab-saved").click();
    const savedRows = page.locator("#saved-list li.sv-item");
    await waitFor(async () => (await savedRows.count()) === 3, LONG, "the three saved replays");
    await page.locator("#panel-saved").screenshot({ path: join(out, "saved-list-rows.png") });
    const savedParts = {
      glyph: ".sv-icon", label: ".sv-title", detail: ".sv-detail", stats: ".sv-stats", time: ".sv-meta", buttons: ":scope > .kl-save",
    };
    for (let i = 0; i < 3; i++) checkRowLayout(`saved row ${i + 1}`, await rowBoxes(savedRows.nth(i), savedParts));
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("zoomed in on a fight every fight bar lies within the timeline, one begun before the view from its left edge", async () => {
    const { origin } = await bossDayProgram();
    const { page } = await openViewer(browser(), origin);
    await clickAt(page, 28, SECS * 2);
    await page.keyboard.press("+");
    await page.keyboard.press("+");
    await page.locator("#timeline.zoomed").waitFor({ timeout: LONG });
    const lane = await page.locator("#timeline .tl-lane-boss").boundingBox();
    const timeline = await page.locator("#timeline").boundingBox();
    const bars = await page.locator("#timeline .fight-bar").evaluateAll((els) => els.map((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right };
    }));
    assert(bars.length > 0, "a fight bar shows");
    for (const b of bars) {
      assert(b.left >= timeline.x - 0.5 && b.right <= timeline.x + timeline.width + 0.5,
        `a bar within the timeline: ${JSON.stringify(b)} in ${timeline.x}..${timeline.x + timeline.width}`);
    }
    assert(bars.some((b) => Math.abs(b.left - lane.x) <= 0.5 && b.right > b.left + 10), `a bar from the left edge: ${JSON.stringify(bars)}`);
    await page.close();
  });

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
