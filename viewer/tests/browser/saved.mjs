// Browser tests of the Saved tab against the program itself, over saved replays whose folders hold
// hard links to FFmpeg-made buffer footage, as a save leaves them.
import { existsSync, linkSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProgram, startXvfb, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";

const LONG = 20000;
const HOSTILE = "<img src=x onerror=window.__pwned=1>";
const SHARE_URL = "https://tickreel.example/c/AbCdEf123";
const COPIED = "Copied the link to your friend's share page";

// The program's bridge as the desktop shell defines it, for the page in a browser: the page then copies
// through the program's clipboard route, as it does in the program's own window.
const HOSTED = "window.__tickreel = { hosted: true, invoke: async (cmd) => (cmd === 'api_base' ? location.origin : null), listen: () => {} };";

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
    writeEntry(data, String(start + 5), mp4, {
      kind: "imported", imported: true, title: HOSTILE, detail: HOSTILE, createdMs: start + 5, focusMs: start + 5, shareUrl: SHARE_URL,
    });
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
  const toast = (page) => page.locator("#toast").textContent();

  /** A page that takes itself for the program's window, with the page's clipboard holding `seed`. */
  async function hostedPage(origin, seed) {
    const page = await browser().newPage();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    await page.addInitScript(HOSTED);
    const routed = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname === "/api/clipboard") routed.push({ status: r.status(), body: r.request().postDataJSON() });
    });
    await page.goto(`${origin}/`);
    await page.evaluate((text) => navigator.clipboard.writeText(text), seed);
    await page.locator("#tab-saved").click();
    await page.locator("#saved-list .sv-imported").waitFor({ timeout: LONG });
    return { page, routed, clipboard: () => page.evaluate(() => navigator.clipboard.readText()) };
  }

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

  test("a saved replay deleted by a lowered size limit while watched is told and left for the buffer", async () => {
    const start = Date.now() - 600_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => writeEntry(data, String(start + 1), recordRun(data, { startMs: start, secs: 6 }),
        { kind: "boss", title: "Zulrah", createdMs: start + 1, focusMs: start + 1 }),
    });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    await page.locator("#tab-saved").click();
    await rows(page).first().click();
    await waitFor(async () => (await page.locator("#live-label").textContent()) === "Back to live", LONG, "the saved replay open");
    await page.locator("#btn-settings").click();
    await page.locator("#set-tab-saved").click();
    await page.locator("#set-kept-max").fill("0.000001");
    await page.locator("#set-save").click();
    await waitFor(async () => (await toast(page)) === "This saved replay was deleted to stay under the size limit", LONG, "the toast");
    await waitFor(async () => (await page.locator("#live-label").textContent()) === "Jump to live", LONG, "back to the buffer");
    await page.close();
  });

  test("a saved replay watched while the recordings move to another folder is opened again from there", async () => {
    const start = Date.now() - 600_000;
    const id = String(start + 1);
    let moved = "";
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        moved = join(data, "..", "moved-recordings");
        writeEntry(data, id, recordRun(data, { startMs: start, secs: 6 }), { kind: "boss", title: "Zulrah", createdMs: start + 1, focusMs: start + 1 });
      },
    });
    const page = await browser().newPage();
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname));
    await page.goto(`${origin}/`);
    await page.locator("#tab-saved").click();
    await rows(page).first().click();
    await waitFor(async () => (await page.locator("#live-label").textContent()) === "Back to live", LONG, "the saved replay open");
    await page.locator("#btn-settings").click();
    await page.locator("#set-tab-storage").click();
    await page.locator("#set-rec-dir").fill(moved);
    await page.locator("#set-save").click();
    await waitFor(async () => (await page.locator("#set-save").textContent()) === "Move recordings", LONG, "the move question");
    const before = asked.length;
    await page.locator("#set-save").click();
    // Settings follows the move while it stays open, and the top bar's chip once it is closed.
    await waitFor(async () => (await page.locator("#set-move-text").textContent()) === `The recordings are now in ${moved}` ||
      (await toast(page)) === `The recordings are now in ${moved}`, 120000, "the move's end");
    await waitFor(() => asked.slice(before).includes(`/api/kept/${id}/timeline`), LONG, "the saved replay asked again");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "its video from the new folder");
    assertEqual(await page.locator("#live-label").textContent(), "Back to live", "still the saved replay");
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
    // On one line with the rest of the top bar, at a width a player's window has.
    await page.setViewportSize({ width: 1600, height: 900 });
    const middles = await page.locator(".top-meta > :not([hidden]), #saved-nav > :not([hidden])").evaluateAll((found) =>
      found.filter((e) => e.getClientRects().length).map((e) => e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2));
    assert(Math.max(...middles) - Math.min(...middles) <= 2, `the top bar's chips on one line, their middles at ${middles}`);
    await page.setViewportSize({ width: 1400, height: 900 });
    // The list asked again with nothing new: its rows, the watched one's mark and the summary stay as they are.
    await page.evaluate(() => {
      window.__changes = [];
      const seen = new MutationObserver((records) => window.__changes.push(...records.map((r) => r.type)));
      for (const id of ["saved-list", "saved-summary"]) {
        seen.observe(document.getElementById(id), { attributes: true, childList: true, characterData: true, subtree: true });
      }
    });
    const asked = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/kept");
    await page.locator("#tab-saved").click();
    await asked;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    assertEqual(await page.evaluate(() => window.__changes), [], "changes of the Saved list asked again");
    await page.locator("#saved-prev").click();
    await waitFor(async () => (await page.locator("#saved-list .selected").getAttribute("data-id")) === (await zulrahs.nth(2).getAttribute("data-id")), LONG, "the previous one open");
    await waitFor(() => page.locator("#saved-prev").isHidden(), LONG, "no Previous before the first");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "the TS replay's video");
    assert(await page.locator("#saved-next").isVisible(), "Next from the first");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the import row shows under Friends' replays alone and opens the share link dialog", async () => {
    // Share links need the maker's site: a build without one offers no import.
    const { origin } = await startProgram(program, {
      prepare: library(Date.now() - 600_000),
      env: { TICKREEL_SITE_ORIGIN: "https://127.0.0.1:9" },
    });
    const { page, problems } = await openSavedTab(origin);
    const row = page.locator(".sv-import");
    assert(await row.isHidden(), "hidden with every replay listed");
    await page.locator("#saved-boss").selectOption("kind:imported");
    await waitFor(() => row.isVisible(), LONG, "the import row");
    assertEqual(await row.textContent(), "Open a share link…Or Open in Tickreel on a friend's share page", "its words");
    await row.locator("button").click();
    await page.locator(".dialog-import-link[open]").waitFor({ timeout: LONG });
    await page.keyboard.press("Escape");
    await page.locator("#saved-boss").selectOption("kind:boss");
    await waitFor(() => row.isHidden(), LONG, "the row gone under another filter");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a friend's Copy falls back to the page's clipboard when the program's refuses", async () => {
    const { origin } = await savedProgram();
    const { page, routed, clipboard } = await hostedPage(origin, "before");
    await page.locator("#saved-list .sv-imported .sv-copy").click();
    await waitFor(async () => (await toast(page)) === COPIED, LONG, "the copy's toast");
    assertEqual(routed.map((r) => [r.body.text, r.status >= 400]), [[SHARE_URL, true]], "the program was asked first and had no clipboard");
    assertEqual(await clipboard(), SHARE_URL, "the page's clipboard");
    await page.close();
  });

  test("a friend's Copy goes through the program's clipboard when it has one", async () => {
    const display = await startXvfb();
    const { origin } = await startProgram(program, { display, config: { askedAutostart: true }, prepare: library(Date.now() - 600_000) });
    const { page, routed, clipboard } = await hostedPage(origin, "before");
    await page.locator("#saved-list .sv-imported .sv-copy").click();
    await waitFor(async () => (await toast(page)) === COPIED, LONG, "the copy's toast");
    assertEqual(routed, [{ status: 204, body: { text: SHARE_URL } }], "the program's clipboard took it");
    assertEqual(await clipboard(), "before", "the page's clipboard untouched");
    await page.close();
  });
  test("a saved replay that can't be opened any more says why and the Saved list is asked again", async () => {
    const start = Date.now() - 600_000;
    const id = String(start + 1);
    let folder = "";
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        folder = join(data, "kept", id);
        writeEntry(data, id, recordRun(data, { startMs: start, secs: 6 }), { kind: "boss", title: "Zulrah", createdMs: start + 1, focusMs: start + 1 });
      },
    });
    const { page, problems } = await openSavedTab(origin);
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname));
    // Torn behind the list's back, as a crash or another program might leave it.
    writeFileSync(join(folder, "meta.json"), '{"id":"torn');
    await rows(page).first().click();
    await waitFor(async () => (await toast(page))?.startsWith("Couldn't open it: "), LONG, "the failure's toast");
    const failedAt = asked.indexOf(`/api/kept/${id}/timeline`);
    await waitFor(() => asked.slice(failedAt).includes("/api/kept"), LONG, "the Saved list asked again");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a saved replay whose meta.json is torn is listed with why it can't be opened, and goes only when deleted", async () => {
    const id = "1700000000000";
    const torn = '{"id":"1700000000000","kind":"boss","title":"Zul';
    let folder = "";
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        folder = join(data, "kept", id);
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "meta.json"), torn);
      },
    });
    const { page, problems } = await openSavedTab(origin);
    const asked = [];
    page.on("request", (r) => asked.push(new URL(r.url()).pathname));
    const row = page.locator("#saved-list .sv-unreadable");
    assertEqual(await row.getAttribute("data-id"), id, "the row's entry");
    assertEqual(await row.locator(".sv-title").textContent(), "A saved replay that can't be opened", "its title");
    assert((await row.locator(".sv-detail").textContent()).startsWith("Its meta.json can't be read: "), "why");
    assertEqual(await row.locator(".sv-meta").textContent(), folder, "where its folder is");
    assertEqual(await row.locator(".sv-star").count(), 0, "nothing to star");
    await row.click();
    assert(!asked.some((p) => p.startsWith("/api/kept/")), "the row opens nothing");
    await page.locator("#saved-boss").selectOption("kind:boss");
    await waitFor(async () => (await page.locator("#saved-list .side-empty").textContent()) === "Nothing saved matches.", LONG, "filtered out");
    await page.locator("#saved-boss").selectOption("");
    await row.waitFor({ timeout: LONG });
    assertEqual(readFileSync(join(folder, "meta.json"), "utf8"), torn, "its meta.json untouched");

    await row.locator(".sv-delete").click();
    await row.locator(".sv-delete").click();
    await waitFor(async () => (await row.count()) === 0, LONG, "the row gone");
    assert(!existsSync(folder), "its folder deleted");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
