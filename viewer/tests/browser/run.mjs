// The viewer's browser tests: the page as the program serves it, in Debian's Chromium.
//   node tests/browser/run.mjs --program <tickreel-test> --out <folder>
// Prints one line per test and "N passed, N failed"; exits non-zero when any failed.
import { AsyncLocalStorage } from "node:async_hooks";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  assert, assertEqual, cleanupAll, inOwnCleanup, launchBrowser, startMockApi, startProgram, waitFor,
} from "./harness.mjs";
import { addDockTests } from "./dock.mjs";
import { addFeedbackTests } from "./feedback.mjs";
import { addFirstStartTests } from "./first_start.mjs";
import { addImportTests } from "./import.mjs";
import { addKeysTests } from "./keys.mjs";
import { addKillsTests } from "./kills.mjs";
import { addLiveTests } from "./live.mjs";
import { addPanelsTests } from "./panels.mjs";
import { addPencilTests } from "./pencil.mjs";
import { addPlayerTests } from "./player.mjs";
import { addProgressTests } from "./progress.mjs";
import { addRefreshTests } from "./refresh.mjs";
import { addRevealTests } from "./reveal.mjs";
import { addRuneliteTests } from "./runelite.mjs";
import { addSaveMenuTests } from "./save_menu.mjs";
import { addSavedTests } from "./saved.mjs";
import { addSettingsTests } from "./settings.mjs";
import { addShareTests } from "./share.mjs";
import { addStorageTests } from "./storage.mjs";
import { addTickTests } from "./ticks.mjs";
import { addTimelineTests } from "./timeline.mjs";
import { addUpdateTests } from "./updates.mjs";

const { values } = parseArgs({
  options: {
    program: { type: "string" }, out: { type: "string" }, only: { type: "string" }, lanes: { type: "string" },
  },
});
if (!values.program) {
  console.error("usage: run.mjs --program <tickreel-test> [--out <folder>] [--only <text>] [--lanes <n>]");
  process.exit(2);
}
const out = values.out ?? ".";
mkdirSync(out, { recursive: true });
// Most of a test's time is spent waiting on the program, a recorder or the page's timers, so two lanes of tests
// run side by side (--lanes 1 runs them one after another).
const lanes = Math.max(1, Number(values.lanes ?? 2) || 1);

const POLL_MS = 2000;
// Tests come in groups that run in order in one lane: a file's tests share the programs they start.
const groups = [[]];
// --only <text> runs the tests whose names hold the text.
const test = (name, fn) => {
  if (!values.only || name.includes(values.only)) groups.at(-1).push({ name, fn });
};
const inNewGroup = (add) => {
  groups.push([]);
  add();
};

let server;
// Each lane has a browser of its own: a page's fake clock is its whole browser context's.
const laneBrowsers = new AsyncLocalStorage();
const browser = () => laneBrowsers.getStore();

async function openPage(query = "") {
  const page = await browser().newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
  });
  const response = await page.goto(`${server.origin}/${query}`);
  return { page, response, problems };
}

const statusText = (page) => page.locator("#status-text").textContent();
const statusState = (page) => page.locator("#status").getAttribute("data-state");

test("the served page shows the frame and top bar with the recording state from /api/status", async () => {
  const { page, response, problems } = await openPage();
  assertEqual(response.status(), 200, "status of /");
  assertEqual(await page.title(), "Tickreel", "title");
  await waitFor(async () => (await statusText(page)) !== "Connecting…", 5000, "the first status");
  // A fresh data folder: nothing recorded, recording switched on, no game window.
  const line = await statusText(page);
  assert(line !== "Can't reach the recorder", "the status answered");
  const state = await statusState(page);
  assert(["idle", "error"].includes(state), `status state ${state} for "${line}"`);
  if (state === "idle") assertEqual(line, "Waiting for RuneLite…", "status line");
  assertEqual(await page.locator("#buffer-info").textContent(), "Buffer 0:00 / 1:00:00", "buffer chip");
  // The player's words come with the timeline's answer, which a busy machine may send after the status.
  await waitFor(
    async () => (await page.locator("#empty-title").textContent()) === "Nothing recorded yet",
    5000,
    "the empty player's words",
  );
  assert(await page.locator("#rec-pair").isVisible(), "pause and stop shown while recording is on");
  assert(await page.locator(".topbar .brand").isVisible(), "brand visible");
  assert(await page.locator("aside.sidebar").isVisible(), "sidebar visible");
  const box = await page.locator("aside.sidebar").boundingBox();
  assertEqual(Math.round(box.width), 320, "sidebar width");
  await page.screenshot({ path: join(out, "viewer-frame.png") });
  assertEqual(problems, [], "page errors");
  assertEqual(await page.evaluate(() => window.__violations), [], "policy violations of the page itself");
  await page.close();
});

test("the page's files carry the content security policy and nosniff, brotli when accepted", async () => {
  const { page, response } = await openPage();
  const headers = response.headers();
  assert(headers["content-security-policy"]?.includes("script-src 'self'"), "CSP header on the page");
  assert(!headers["content-security-policy"].includes("ipc"), "no ipc sources");
  assertEqual(headers["x-content-type-options"], "nosniff", "nosniff");
  const asked = (await response.request().allHeaders())["accept-encoding"] ?? "";
  assertEqual(headers["content-encoding"] ?? "", /\bbr\b/.test(asked) ? "br" : "", "content encoding for " + asked);
  const direct = await page.evaluate(async () => {
    const r = await fetch("/app-icon.svg");
    return { type: r.headers.get("content-type"), nosniff: r.headers.get("x-content-type-options"), text: await r.text() };
  });
  assertEqual([direct.type, direct.nosniff], ["image/svg+xml", "nosniff"], "icon headers");
  assert(direct.text.startsWith("<svg"), "icon decompressed by the browser");
  await page.close();
});

test("a fetch to another host and an inline script are blocked; 127.0.0.1 ports are allowed", async () => {
  const mock = await startMockApi();
  const { page } = await openPage();
  const result = await page.evaluate(async ({ port, mockOrigin }) => {
    const attempt = (url) => fetch(url).then(() => "answered", () => "refused");
    const other = await attempt(`http://localhost:${port}/api/status`);
    const loopback = await attempt(`${mockOrigin}/api/status`);
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.append(s);
    await new Promise((r) => setTimeout(r, 100));
    return { other, loopback, inlineRan: window.__inlineRan === true, violations: window.__violations };
  }, { port: server.port, mockOrigin: mock.origin });
  assertEqual(result.other, "refused", "fetch to another host");
  assertEqual(result.loopback, "answered", "fetch to another 127.0.0.1 port");
  assertEqual(result.inlineRan, false, "inline script ran");
  const directives = result.violations.map((v) => v.directive).sort();
  assertEqual(directives, ["connect-src", "script-src-elem"], "violations reported");
  await page.close();
});

test("recording-state words and buttons follow the status", async () => {
  const mock = await startMockApi({ status: {
    recording: true, windowTitle: "RuneLite - Tester", encoder: "libx264", width: 1280, height: 720, fps: 30, bufferSecs: 12,
    bufferTargetSecs: 3600, protectingSince: Date.now(), audio: { game: { state: "on" }, mic: { state: "on" } },
  } });
  const { page } = await openPage(`?api=${encodeURIComponent(mock.origin)}`);
  await waitFor(async () => (await statusText(page)) === "Recording RuneLite - Tester", 5000, "recording line");
  assertEqual(await statusState(page), "rec", "rec state");
  assertEqual(await page.locator("#status-detail").textContent(), "libx264 · 1280×720 · 30 fps · sound: game + mic", "detail");
  // With the encounter chip beside it, the line is still whole at the window's first size.
  assert(await page.locator("#encounter-info").isVisible(), "the encounter chip");
  const cut = await page.evaluate(() =>
    ["status-text", "status-detail"].filter((id) => { const e = document.getElementById(id); return e.scrollWidth > e.clientWidth; }));
  assertEqual(cut, [], "cut short");
  await page.screenshot({ path: join(out, "viewer-recording.png") });
  assertEqual(await page.locator("#btn-pause").textContent(), "Pause", "pause label");

  mock.status = { paused: true, bufferSecs: 12 };
  await waitFor(async () => (await page.locator("#btn-pause").textContent()) === "Resume", 5000, "resume label");
  assertEqual(await statusText(page), "Recording paused (resumes when RuneLite restarts)", "paused line");
  await page.locator("#btn-pause").click();
  await waitFor(() => mock.posts.some((p) => p.path === "/api/recording" && p.body.state === "recording"), 3000, "resume request");

  mock.status = { stopped: true, bufferSecs: 0 };
  await waitFor(async () => (await statusText(page)) === "Not recording", 5000, "stopped line");
  assertEqual(await page.locator("#status-detail").textContent(), "Nothing is recorded until you start it", "stopped detail");
  assert(await page.locator("#btn-start").isVisible(), "Start recording shown");
  assert(!(await page.locator("#rec-pair").isVisible()), "pause and stop hidden");
  await page.locator("#btn-start").click();
  await waitFor(() => mock.posts.filter((p) => p.body?.state === "recording").length === 2, 3000, "start request");
  await page.screenshot({ path: join(out, "viewer-stopped.png") });
  await page.close();
});

test("with the back end stopped the line says it can't be reached within one poll, and recovers", async () => {
  const mock = await startMockApi({ status: { recording: false } });
  const { page } = await openPage(`?api=${encodeURIComponent(mock.origin)}`);
  await waitFor(async () => (await statusText(page)) === "Waiting for RuneLite…", 5000, "first status");
  await mock.stop();
  const stoppedAt = Date.now();
  await waitFor(async () => (await statusText(page)) === "Can't reach the recorder", POLL_MS + 1500, "the unreachable line");
  assertEqual(await statusState(page), "error", "error state");
  assert(Date.now() - stoppedAt <= POLL_MS + 1500, "within one poll");
  await mock.start();
  await waitFor(async () => (await statusText(page)) === "Waiting for RuneLite…", POLL_MS + 1500, "recovery");
  assertEqual(await statusState(page), "idle", "idle again");
  await page.close();
});

test("the browser's own shortcuts and context menu are cancelled while the page's key handlers still get the keys and text fields keep their menu", async () => {
  const { page } = await openPage();
  await page.evaluate(() => {
    window.__marker = "still here";
    window.__keys = [];
    window.addEventListener("keydown", (e) => {
      if (e.key !== "Control") window.__keys.push([e.key, e.defaultPrevented]);
    });
  });
  // An empty timeline ignores the pointer; the click only gives the page the focus.
  await page.locator("#timeline").click({ force: true });
  for (const k of ["Control+r", "F5", "Control+p", "Control+f", "Control+s", "ArrowRight", "m"]) await page.keyboard.press(k);
  await new Promise((r) => setTimeout(r, 300));
  assertEqual(await page.evaluate(() => window.__marker), "still here", "no reload");
  assertEqual(await page.evaluate(() => window.__keys), [
    // The main view's own keys act on → and M, and a key that acts has its default prevented.
    ["r", true], ["F5", true], ["p", true], ["f", true], ["s", true], ["ArrowRight", true], ["m", true],
  ], "keys seen by the page");
  // The page's context menu is cancelled, except in a text field, where copy and paste stay.
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener("contextmenu", (e) => window.__menus.push([e.target.id === "saved-search", e.defaultPrevented]));
  });
  await page.locator("#timeline").click({ button: "right", force: true });
  await page.locator("#tab-saved").click();
  await page.locator("#saved-search").click({ button: "right" });
  await waitFor(() => page.evaluate(() => window.__menus.length === 2), 5000, "both right-clicks");
  assertEqual(await page.evaluate(() => window.__menus), [[false, true], [true, false]], "menus cancelled, but in the text field");
  await page.close();
});

test("volume control is off for a replay without sound; the start-at-login question sends the answer", async () => {
  const mock = await startMockApi({ status: {}, autostart: { ask: true } });
  const { page } = await openPage(`?api=${encodeURIComponent(mock.origin)}`);
  assert(await page.locator("#volume-level").isDisabled(), "slider disabled");
  assertEqual(await page.locator("#btn-mute").getAttribute("title"), "This replay has no sound", "mute title");
  const dialog = page.locator("dialog[aria-labelledby=autostart-title]");
  await dialog.waitFor({ state: "visible", timeout: 5000 });
  assertEqual(await dialog.locator("h2").textContent(), "Start at login", "heading");
  assertEqual(await dialog.locator(".question").textContent(), "Start Tickreel at login, so it's always recording?", "question");
  await page.screenshot({ path: join(out, "viewer-autostart.png") });
  await page.keyboard.press("Escape");
  await waitFor(() => mock.posts.some((p) => p.path === "/api/autostart"), 3000, "the answer");
  assertEqual(mock.posts.find((p) => p.path === "/api/autostart").body, { enabled: false }, "answer sent");
  assertEqual(await dialog.count(), 0, "dialog removed");
  await page.close();
});

// The storage tests open pages of the first program's origin, as the tests above do.
addStorageTests(test, { program: values.program, browser, serverOrigin: () => server.origin });
// Longest first, so that the lanes end together.
inNewGroup(() => addRefreshTests(test, { program: values.program, browser }));
inNewGroup(() => addShareTests(test, { program: values.program, browser }));
inNewGroup(() => addUpdateTests(test, { program: values.program, browser, out }));
inNewGroup(() => addSettingsTests(test, { program: values.program, browser, out }));
inNewGroup(() => addKillsTests(test, { program: values.program, browser, out }));
inNewGroup(() => addPanelsTests(test, { program: values.program, browser, out }));
inNewGroup(() => addTimelineTests(test, { program: values.program, browser, out }));
inNewGroup(() => addImportTests(test, { program: values.program, browser, out }));
inNewGroup(() => addSavedTests(test, { program: values.program, browser }));
inNewGroup(() => addSaveMenuTests(test, { program: values.program, browser }));
inNewGroup(() => addKeysTests(test, { program: values.program, browser }));
inNewGroup(() => addPencilTests(test, { program: values.program, browser }));
inNewGroup(() => addTickTests(test, { program: values.program, browser }));
inNewGroup(() => addDockTests(test, { program: values.program, browser }));
inNewGroup(() => addPlayerTests(test, { program: values.program, browser }));
inNewGroup(() => addRuneliteTests(test, { program: values.program, browser }));
inNewGroup(() => addLiveTests(test, { program: values.program, browser }));
inNewGroup(() => addFeedbackTests(test, { program: values.program, browser, out }));
inNewGroup(() => addProgressTests(test, { program: values.program, browser }));
inNewGroup(() => addRevealTests(test, { program: values.program, browser }));
inNewGroup(() => addFirstStartTests(test, { program: values.program, browser }));

let passed = 0;
let failed = 0;
async function runGroups(queue) {
  for (let group = queue.shift(); group; group = queue.shift()) {
    await inOwnCleanup(() => runGroup(group));
  }
}
async function runGroup(group) {
  for (const t of group) {
    const started = Date.now();
    try {
      await t.fn();
      passed += 1;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${t.name}\n     ${e.stack ?? e}`);
    }
  }
}
try {
  server = await startProgram(values.program);
  const queue = groups.filter((group) => group.length > 0);
  await Promise.all(Array.from({ length: lanes }, async () => laneBrowsers.run(await launchBrowser(), () => runGroups(queue))));
} catch (e) {
  failed += 1;
  console.log(`FAIL setting up the browser tests\n     ${e.stack ?? e}`);
} finally {
  await cleanupAll();
}
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
