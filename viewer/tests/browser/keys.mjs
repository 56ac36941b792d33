// Browser tests of the main view's keys against the program itself, on 90 s of footage with a Vorkath
// kill: Keep with nothing chosen and with the kill chosen, Z there and back, the Delete question that keeps
// every key for itself, deleting footage while it plays zoomed in, and a first start by the hotkey while the
// setup guide is due.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeEvents } from "./footage.mjs";
import { openViewer, showVideoTimes, typePoint } from "./timeline.mjs";

const LONG = 30000;
const SECS = 90;

/** A Vorkath fight from 40 s to 70 s into the footage, with its kill count. */
function vorkathEvents(start) {
  return [
    ...tickEvents(start - 300, start + SECS * 1000 - 300, 100),
    { type: "npc_kill", source: "combatlogger", ts: start + 70_000, name: "Vorkath", fightStartTs: start + 40_000,
      fightStartTick: 167, killId: 1 },
    { type: "boss_kc", source: "dink", ts: start + 70_500, boss: "Vorkath", kc: 412 },
  ];
}

async function startWithKill(program, config = {}) {
  const start = Date.now() - 300_000;
  return startProgram(program, {
    config,
    prepare: (data) => {
      recordRun(data, { startMs: start, secs: SECS });
      writeEvents(data, vorkathEvents(start));
    },
  });
}

/** The bodies of the page's POST /api/keep, as they are sent. */
function keepBodies(page) {
  const bodies = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && new URL(r.url()).pathname === "/api/keep") bodies.push(r.postDataJSON());
  });
  return bodies;
}

const toastText = (page) => page.locator("#toast > span").textContent();
const zoomed = (page) => page.locator("#timeline").evaluate((e) => e.classList.contains("zoomed"));
const paused = (page) => page.evaluate(() => document.querySelector("video").paused);
/** Notes each key the page gets, after its own handlers, and whether one of them acted on it. */
const noteKeys = (page) => page.evaluate(() => {
  window.__keysSeen = [];
  window.addEventListener("keydown", (e) => window.__keysSeen.push(`${e.key}${e.defaultPrevented ? " (acted on)" : ""}`));
});
/** What the page showed when a key did nothing: the keys it got, the dialogs open and where the focus was. */
const pageAtFault = (page) => page.evaluate(() => {
  const open = [...document.querySelectorAll("dialog[open]")].map((d) => d.id || d.getAttribute("aria-labelledby"));
  const focus = document.activeElement;
  return `keys seen: [${(window.__keysSeen ?? []).join(", ")}], dialogs open: [${open.join(", ")}], ` +
    `focus: ${focus?.tagName}#${focus?.id ?? ""}`;
});
const deleteOpen = (page) => page.locator("#delete-dlg").evaluate((d) => d.open);

export function addKeysTests(test, { program, browser }) {
  test("K keeps 30 s before the playhead to 5 s after untitled and a chosen kill under its name, once per press; Z zooms there and back", async () => {
    const { origin } = await startWithKill(program);
    const { page, problems } = await openViewer(browser(), origin, { before: showVideoTimes });
    const bodies = keepBodies(page);

    // Nothing chosen: the stretch around the playhead (60 s, where the buffer opens), sent once for two presses.
    // The first keep's answer is held until the second press is in, so the second press meets it running.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let routed = 0;
    await page.route("**/api/keep", async (route) => {
      routed += 1;
      await held;
      await route.continue();
    });
    await noteKeys(page);
    await page.keyboard.press("k");
    await waitFor(() => routed === 1, LONG, "the first keep asked").catch(async (e) => {
      throw new Error(`${e.message}; requests seen: ${bodies.length}; ${await pageAtFault(page)}`);
    });
    await page.keyboard.press("k");
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    release();
    await waitFor(async () => /^Kept 30 s before the playhead to 5 s after \(0:3\d\)$/.test(await toastText(page)), LONG, "the Keep toast");
    assertEqual(bodies.length, 1, "keep requests for two presses");
    const [first] = bodies;
    assert(!("title" in first), `no title sent: ${JSON.stringify(first)}`);
    assert(Math.abs(first.start - 30) < 0.5 && Math.abs(first.end - 65) < 0.5, `the range ${first.start}–${first.end}`);
    assertEqual(await page.locator("#toast button").textContent(), "Show", "the toast's action");

    // The kill chosen: its suggested range, named after it, shown in Saved by the toast's Show.
    await page.locator("#kill-list li.kl-boss").click();
    await page.keyboard.press("k");
    await waitFor(() => bodies.length === 2, LONG, "the second keep");
    assertEqual(bodies[1].title, "Vorkath KC 412", "the title sent");
    await waitFor(async () => (await toastText(page)).startsWith("Kept Vorkath KC 412 ("), LONG, "the toast naming it");
    await page.locator("#toast button", { hasText: "Show" }).click();
    await page.locator("#panel-saved", { hasText: "Vorkath KC 412" }).waitFor({ timeout: LONG });
    await page.locator("#tab-kills").click();

    // Z: to the chosen fight and back; with nothing chosen, a minute around the playhead and back.
    for (const what of ["the fight", "a minute around the playhead"]) {
      await page.keyboard.press("z");
      await waitFor(() => zoomed(page), LONG, `zoomed to ${what}`);
      await page.keyboard.press("z");
      await waitFor(async () => !(await zoomed(page)), LONG, `back from ${what}`);
      await page.keyboard.press("Escape");
    }

    // A Begin and End of one's own keep the chosen kill's name only when they hold it (its fight: 40 s to 70 s).
    await page.locator("#kill-list li.kl-boss").click();
    for (const [begin, end, title] of [["0:05", "0:20", undefined], ["0:35", "1:15", "Vorkath KC 412"]]) {
      await typePoint(page, "begin", begin);
      await typePoint(page, "end", end);
      const sent = bodies.length;
      await page.keyboard.press("k");
      await waitFor(() => bodies.length === sent + 1, LONG, `the keep of ${begin} to ${end}`);
      assertEqual(bodies[sent].title, title, `the title sent for ${begin} to ${end}`);
    }
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the Delete question keeps the keys while it is open and Escape closes it; deleting while playing zoomed in plays on, zoomed", async () => {
    const { origin } = await startWithKill(program);
    const { page, problems, playlists } = await openViewer(browser(), origin);
    await page.locator("#kill-list li.kl-boss").click();
    const shown = () => page.locator("#ro-live").textContent();
    await page.keyboard.press("Delete");
    await waitFor(() => deleteOpen(page), LONG, "the Delete question");
    assertEqual(Math.round((await page.locator("#delete-dlg").boundingBox()).width), 520, "the question's width");
    const before = await shown();
    for (const key of ["ArrowRight", "Shift+ArrowLeft", "]", "b", "k"]) await page.keyboard.press(key);
    assertEqual(await shown(), before, "the playhead behind the question");
    // The picked kill's range stands in the fields, marked as a suggestion, until a point is set.
    const fields = await page.locator("#ct-begin, #ct-end").evaluateAll((found) =>
      found.map((b) => [b.classList.contains("suggested"), /^\d/.test(b.textContent)]));
    assertEqual(fields, [[true, true], [true, true]], "no Begin set behind the question, the kill's range shown");
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await deleteOpen(page)), LONG, "the question closed by Escape");
    assertEqual(await page.locator("#kill-list li.selected").count(), 1, "the kill still chosen");
    await page.keyboard.press("Delete");
    await waitFor(() => deleteOpen(page), LONG, "the question again");
    await page.keyboard.press("Space");
    assert(await paused(page), "Space played nothing behind the question");
    if (await deleteOpen(page)) await page.keyboard.press("Escape");
    await waitFor(async () => !(await deleteOpen(page)), LONG, "the question closed");

    // Zoomed in on the fight and playing: its footage goes, the player plays on after it, still zoomed.
    await page.keyboard.press("z");
    await waitFor(() => zoomed(page), LONG, "zoomed to the fight");
    await page.keyboard.press("Space");
    await waitFor(async () => !(await paused(page)), LONG, "playing");
    await page.keyboard.press("Delete");
    await waitFor(() => deleteOpen(page), LONG, "the Delete question while playing");
    const loads = playlists.length;
    await page.locator("#delete-ok").click();
    await waitFor(async () => (await toastText(page)).startsWith("Deleted"), LONG, "the deletion's toast");
    await waitFor(async () => !(await paused(page)), LONG, "playing after the deletion");
    assert(await zoomed(page), "still zoomed in");
    assertEqual(playlists.length - loads, 1, "media loads after the deletion");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a first start by the hotkey with the setup guide due opens the guide and plays nothing behind it", async () => {
    const { origin } = await startWithKill(program, { setupDone: false });
    const page = await browser().newPage();
    await page.addInitScript((apiBase) => {
      window.__tickreel = {
        hosted: true,
        invoke: async (cmd) => (cmd === "api_base" ? apiBase : cmd === "take_instant_replay" ? true : null),
        listen: () => {},
      };
    }, origin);
    await page.goto(`${origin}/`);
    await page.locator("#setup-wizard[open]").waitFor({ timeout: LONG });
    await page.locator("#timeline:not(.empty) .tl-tick").first().waitFor({ timeout: LONG });
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "the video's metadata");
    assert(await paused(page), "the video is paused behind the guide");
    assert(await page.locator("#toast").isHidden(), "no notice over the guide");
    await page.close();
  });
}
