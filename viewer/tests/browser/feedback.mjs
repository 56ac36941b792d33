// Browser tests of the crash question and the feedback form against the program itself, which sends to
// the fake maker's site (built beside the program, with a certificate authority made here), and of the
// close question with a stand-in for the desktop bridge.
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startFakeSite, startProgram, waitFor } from "./harness.mjs";

const LONG = 30000;

/** A program that died by a real SIGSEGV, and the next start over its data folder. */
async function programAfterACrash(program, site) {
  let crashedData = "";
  const first = await startProgram(program, { env: site.env, prepare: (data) => (crashedData = data) });
  const ended = new Promise((resolve) => first.child.once("exit", (_code, signal) => resolve(signal)));
  first.child.kill("SIGSEGV");
  assertEqual(await ended, "SIGSEGV", "the first run died by the signal");
  return startProgram(program, {
    env: site.env,
    prepare: (data) => {
      for (const f of ["crash.json", "app.log"]) copyFileSync(join(crashedData, f), join(data, f));
    },
  });
}

const text = (page, selector) => page.locator(selector).first().textContent();

/** A stand-in for the desktop bridge (run in the page): commands are noted in __calls, __fire sends an event. */
function hostedBridge(apiBase) {
  const listeners = new Map();
  window.__calls = [];
  window.__fire = (event, payload) => (listeners.get(event) ?? []).forEach((fn) => fn({ payload }));
  window.__tickreel = {
    hosted: true,
    invoke: async (cmd, args) => {
      window.__calls.push([cmd, args]);
      if (cmd === "api_base") return apiBase;
      if (cmd === "take_instant_replay") return false;
      return null;
    },
    listen: (event, fn) => listeners.set(event, [...(listeners.get(event) ?? []), fn]),
  };
}

export function addFeedbackTests(test, { program, browser, out }) {
  test("after a real crash the viewer asks beside the feedback form the tray asked for, shows what's sent and sends it to the site", async () => {
    const site = await startFakeSite(program);
    const { origin } = await programAfterACrash(program, site);
    site.answer("/api/crash", 201, JSON.stringify({ id: "R1" }));
    const page = await browser().newPage();
    await page.addInitScript(hostedBridge, origin);
    // The tray's feedback request is answered only once the crash question has asked the program: the two
    // start-up questions run side by side, not one after the other.
    let crashAsked;
    const crashSeen = new Promise((resolve) => (crashAsked = resolve));
    page.on("request", (r) => new URL(r.url()).pathname === "/api/crash" && crashAsked());
    await page.route("**/api/feedback/asked", async (route) => {
      await crashSeen;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ asked: true }) });
    });
    await page.goto(`${origin}/`);
    await page.locator(".dialog-feedback[open]").waitFor({ timeout: LONG });
    await page.click(".dialog-feedback .fb-cancel");
    await page.locator(".dialog-crash[open]").waitFor({ timeout: LONG });
    assertEqual(await text(page, "#crash-title"), "Tickreel crashed last time", "the title");
    await page.click(".dialog-crash summary");
    await waitFor(async () => (await text(page, ".dialog-crash pre")).includes("Fatal signal SIGSEGV"), LONG, "the report");
    assert((await text(page, ".dialog-crash pre")).includes("app.log up to the crash"), "the log is shown");
    await page.screenshot({ path: join(out, "viewer-crash-question.png") });
    await page.click(".dialog-crash [data-answer=send]");
    await waitFor(async () => (await text(page, "#toast"))?.includes("Thanks, the crash report was sent."), LONG, "the toast");
    assertEqual(await page.locator(".dialog-crash").count(), 0, "the dialog is gone");
    assertEqual(site.requests().filter((r) => r.path === "/api/crash").length, 1, "one post at the site");
    await page.close();
  });

  test("the feedback form refuses a text too long and keeps a draft the site refused for now", async () => {
    const site = await startFakeSite(program);
    const { origin } = await startProgram(program, { env: site.env });
    site.answer("/api/feedback", 429, JSON.stringify({}), { "Retry-After": "120" });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    await page.click("#btn-feedback");
    await page.locator(".dialog-feedback[open]").waitFor({ timeout: LONG });
    await page.click(".fb-kind[data-kind=bug]");
    await page.fill("#fb-text", "a".repeat(5001));
    await page.click(".fb-send");
    assertEqual(await text(page, ".fb-error"), "The text is 1 character too long (at most 5,000)", "the refusal");
    await page.fill("#fb-text", "The clip of my Zulrah kill has no sound");
    await page.click(".fb-send");
    await page.locator(".fb-discard:visible").waitFor({ timeout: LONG });
    assert((await text(page, ".fb-error")).startsWith("The site takes only a few at a time"), "the site's refusal");
    await page.screenshot({ path: join(out, "viewer-feedback-draft.png") });
    await page.click(".fb-cancel");
    await page.click("#btn-feedback");
    await page.locator(".dialog-feedback[open]").waitFor({ timeout: LONG });
    assertEqual(await page.inputValue("#fb-text"), "The clip of my Zulrah kill has no sound", "the draft again");
    assert(await page.locator(".fb-discard").isVisible(), "Discard is shown");
    assertEqual(site.requests().filter((r) => r.path === "/api/feedback").length, 1, "one post at the site");
    await page.close();
  });

  test("the close question asks by the recording state and answers close_window", async () => {
    const { origin } = await startProgram(program);
    const page = await browser().newPage();
    await page.addInitScript(hostedBridge, origin);
    await page.goto(`${origin}/`);
    await waitFor(async () => (await page.locator("#status").getAttribute("data-state")) !== null, LONG, "the status");
    await page.evaluate(() => window.__fire("close-requested", 7));
    await page.locator("#close-question[open]").waitFor({ timeout: LONG });
    assert((await text(page, "#close-question-title")).length > 0, "the question has a title");
    await page.screenshot({ path: join(out, "viewer-close-question.png") });
    await page.click("#close-question [data-choice=tray]");
    await waitFor(() => page.evaluate(() => window.__calls.some(([c]) => c === "close_window")), LONG, "the answer");
    const calls = await page.evaluate(() => window.__calls.filter(([c]) => c.startsWith("close")));
    assertEqual(calls, [["close_question_shown", { question: 7 }], ["close_window", { choice: "tray", remember: true }]], "the commands");
    await page.close();
  });
}
