// Browser tests of the page's start-up against the program itself: the close question answers while the program's
// address is still being settled, and a Jump to live pressed before the first load began is not replaced by it.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";

const LONG = 30000;

/**
 * A stand-in for the desktop bridge (run in the page) whose `api_base` answers only once `__settleApi` is called;
 * `__listened` names the events subscribed so far, `__calls` the commands, `__fire` sends an event.
 */
function slowBridge(apiBase) {
  const listeners = new Map();
  let settle;
  const settled = new Promise((resolve) => (settle = resolve));
  window.__settleApi = () => settle();
  window.__listened = [];
  window.__calls = [];
  window.__fire = (event, payload) => (listeners.get(event) ?? []).forEach((fn) => fn({ payload }));
  window.__tickreel = {
    hosted: true,
    invoke: async (cmd, args) => {
      window.__calls.push([cmd, args]);
      if (cmd === "api_base") return settled.then(() => apiBase);
      return cmd === "take_instant_replay" ? false : null;
    },
    listen: (event, fn) => {
      window.__listened.push(event);
      listeners.set(event, [...(listeners.get(event) ?? []), fn]);
    },
  };
}

const liveShown = (page) => page.locator(".live-view").isVisible();

export function addFirstStartTests(test, { program, browser }) {
  test("a close asked for while the program's address is still being settled gets its question", async () => {
    const { origin } = await startProgram(program);
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.addInitScript(slowBridge, origin);
    await page.goto(`${origin}/`, { waitUntil: "domcontentloaded" });
    await waitFor(() => page.evaluate(() => window.__listened.includes("close-requested")), LONG, "the close question listening");
    await page.evaluate(() => window.__fire("close-requested", 7));
    await page.locator("#close-question[open]").waitFor({ timeout: LONG });
    assertEqual(await page.locator("#close-question-title").textContent(), "Keep recording in the background?", "the question");
    const shown = await page.evaluate(() => window.__calls.filter(([cmd]) => cmd === "close_question_shown"));
    assertEqual(shown, [["close_question_shown", { question: 7 }]], "the program told the question is shown");
    await page.evaluate(() => window.__settleApi());
    await waitFor(() => page.evaluate(() => window.__calls.some(([cmd]) => cmd === "take_instant_replay")), LONG, "the start-up going on once settled");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Jump to live pressed before the page's first load began stays live", async () => {
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: Date.now() - 300_000, secs: 20 }) });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    const playlists = [];
    let crashAsked = false;
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname.endsWith("/playlist.m3u8")) playlists.push(r.url());
      if (url.pathname === "/api/crash") crashAsked = true;
    });
    // The start-up is held before its first load (at the setup guide's question) and the first timeline with it.
    const parked = { guide: [], timeline: [] };
    const guide = (url) => url.pathname === "/api/setup-wizard";
    const firstTimeline = (url) => url.pathname === "/api/timeline" && !url.search;
    await page.route(guide, (route) => void parked.guide.push(route));
    await page.route(firstTimeline, (route) => void parked.timeline.push(route));
    await page.goto(`${origin}/`, { waitUntil: "domcontentloaded" });
    await waitFor(() => parked.guide.length > 0 && parked.timeline.length > 0, LONG, "the start-up at the setup guide's question");
    await page.locator("#btn-live").click();
    await waitFor(() => liveShown(page), LONG, "the live view");
    await page.unroute(guide);
    await page.unroute(firstTimeline);
    for (const route of [...parked.guide, ...parked.timeline]) await route.continue();
    await waitFor(() => crashAsked, LONG, "the start-up past its first load");
    assert(await liveShown(page), "still live after the first load");
    assertEqual(playlists, [], "footage loaded behind the live view");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
