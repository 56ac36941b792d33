// Browser tests of the setup guide and the RuneLite set-up panel against the program itself, over a
// RuneLite folder in the program's home folder as RuneLite writes it, and the stand-in client shown
// to the program through a /proc of the test's own.
import { spawn } from "node:child_process";
import { cpSync, readFileSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, assertEqual, onCleanup, startProgram, tempDir, waitFor } from "./harness.mjs";

const LONG = 30000;
const FOLDER = join(dirname(fileURLToPath(import.meta.url)), "../../../tools/fake-runelite/dot-runelite");

const text = (page, selector) => page.locator(selector).first().textContent();

async function waitText(page, selector, want) {
  await waitFor(async () => (await text(page, selector))?.includes(want), LONG, `"${want}" in ${selector}`);
}

function startStandIn(program, proc) {
  const child = spawn(join(dirname(program), "fake-runelite", "RuneLite"), [], { stdio: "ignore" });
  const link = join(proc, String(child.pid));
  symlinkSync(`/proc/${child.pid}`, link);
  onCleanup(() => {
    try {
      unlinkSync(link);
    } catch {
      // Gone already.
    }
    child.kill("SIGKILL");
  });
  return child;
}

export function addRuneliteTests(test, { program, browser }) {
  test("the setup guide walks a new user through RuneLite's folder and plugins, fixes them and undoes the fix", async () => {
    const proc = tempDir("tickreel-proc-");
    let runelite = "";
    const { origin } = await startProgram(program, {
      config: { setupDone: false },
      env: { TICKREEL_PROC_ROOT: proc },
      prepare: (data) => {
        runelite = join(data, "..", ".runelite");
        cpSync(FOLDER, runelite, { recursive: true });
      },
    });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    await page.goto(`${origin}/`);
    await page.locator("#setup-wizard[open]").waitFor({ timeout: LONG });
    assertEqual(await text(page, "#wiz-welcome h3"), "Welcome to Tickreel", "the welcome title");

    await page.click("#wiz-next");
    await waitText(page, "#wiz-folder-state", "RuneLite's settings are there (found via your home folder)");
    await page.click("#wiz-next");
    await waitText(page, "#wiz-checklist-state", "0 of the 4 needed steps done");
    const counts = await page.locator("#setup-wizard :is(#wiz-checklist-state, .rl-summary)").evaluateAll((found) =>
      found.filter((e) => e.checkVisibility({ visibilityProperty: true })).map((e) => e.textContent));
    assertEqual(counts, ["0 of the 4 needed steps done"], "the step counts shown");

    await page.click("#wiz-rl-fix");
    await page.locator("#wiz-rl-fix-dialog[open]").waitFor({ timeout: LONG });
    const planned = await page.locator("#wiz-rl-fix-dialog .rl-changes li").count();
    assertEqual(planned, 10, "the plan's changes listed");
    assertEqual(await text(page, "#wiz-rl-fix-apply"), `Change ${planned} settings`, "the fix button");
    await page.click("#wiz-rl-fix-apply");
    await waitText(page, "#wiz-rl-message",
      `Changed ${planned} RuneLite settings. Start RuneLite to use them: it downloads the Plugin Hub plugins as it starts`);
    for (const id of ["dinkKills", "dinkDeaths", "screenshots"]) {
      assertEqual(await text(page, `#wiz-checklist [data-source="${id}"] .rl-in`), "Set", `${id} in RuneLite`);
    }
    await page.click("#wiz-rl-undo");
    await waitText(page, "#wiz-rl-message", `Put back ${planned} settings`);
    const settings = join(runelite, "profiles2", "Alt-789.properties");
    assertEqual(readFileSync(settings, "utf8"), readFileSync(join(FOLDER, "profiles2", "Alt-789.properties"), "utf8"),
      "the settings after the undo");

    await page.click("#wiz-rl-fix");
    await page.locator("#wiz-rl-fix-dialog[open]").waitFor({ timeout: LONG });
    await page.click("#wiz-rl-fix-apply");
    await waitText(page, "#wiz-rl-message", "Changed");
    writeFileSync(settings, readFileSync(settings, "utf8").replace("reportButton.time=GAME_TICKS", "reportButton.time=IDLE_TIME"));
    startStandIn(program, proc);
    await page.click("#wiz-rl-check");
    await waitText(page, "#wiz-checklist .rl-notices li", "RuneLite is running: close it to fix these, or use Copy Dink setup");
    assert(await page.locator("#wiz-rl-fix").isDisabled(), "Fix disabled while RuneLite runs");
    assert(await page.locator("#wiz-rl-undo").isDisabled(), "Undo disabled while RuneLite runs");

    await page.click("#setup-wizard .wiz-head .close");
    await waitFor(async () => !(await page.locator("#setup-wizard[open]").count()), LONG, "the guide to close");
    const due = await page.evaluate(() => fetch("/api/setup-wizard").then((r) => r.json()));
    assertEqual(due, { reason: null, show: false }, "the guide after Skip");
    await page.reload();
    await page.locator("#status-text").waitFor({ timeout: LONG });
    await waitFor(async () => (await text(page, "#status-text")) !== "Connecting…", LONG, "the first status");
    assertEqual(await page.locator("#setup-wizard[open]").count(), 0, "the guide stays closed");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the setup guide tests the hotkey, preselects the tray for a new user, keeps its buttons after a failed finish and sends only what it showed", async () => {
    const { origin } = await startProgram(program, { config: { setupDone: false, recordingEnabled: false } });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    // Without a display the program holds no hotkey: the page is given a status in which it holds them.
    await page.route("**/api/status", (route) => route.fulfill({ json: {
      version: "1.7.1", recording: false, stopped: true, hotkey: "Ctrl+Alt+R", hotkeyOk: true,
      bookmarkHotkey: "Ctrl+Alt+B", bookmarkHotkeyOk: true, clipHotkey: "Ctrl+Alt+S", clipHotkeyOk: true, clipSeconds: 30,
    } }));
    const posts = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && new URL(r.url()).pathname === "/api/setup-wizard") posts.push(r.postDataJSON());
    });
    let refuse = true;
    await page.route("**/api/setup-wizard", (route) => (route.request().method() === "POST" && refuse
      ? route.fulfill({ status: 500, contentType: "text/plain", body: "The settings file can't be written" })
      : route.continue()));
    await page.goto(`${origin}/`);
    await page.locator("#setup-wizard[open]").waitFor({ timeout: LONG });
    assertEqual(await page.locator("#setup-wizard .wiz-points li svg").count(), 4, "an icon beside each point");
    assert(await page.locator("#setup-wizard .buttons .btn:text-is('Back')").isDisabled(), "Back on the first step");

    await page.locator(".wiz-step:text-is('4 Hotkeys')").click();
    const test = page.locator("#wiz-hotkeys .wiz-test");
    await waitFor(async () => (await test.getAttribute("data-state")) === "waiting", LONG, "the hotkey test waiting");
    await page.keyboard.press("Control+Alt+KeyR");
    await waitText(page, "#wiz-hotkeys .wiz-test", "It works");
    assertEqual(await test.getAttribute("data-state"), "works", "the test's state");
    assertEqual(await page.locator("#wiz-hotkeys .wiz-hotkey.lit").count(), 1, "the instant replay row lit");

    await page.click("#wiz-next");
    assertEqual(await page.locator("#wiz-close-action").inputValue(), "tray", "a new user's close action");
    await page.click("#wiz-next");
    const quiet = page.locator("#setup-wizard .btn:text-is('Finish without recording')");
    await quiet.click();
    await waitText(page, "#setup-wizard .form-error", "Couldn't save: The settings file can't be written");
    assert(await quiet.isEnabled(), "Finish without recording again after the failure");
    assert(await page.locator("#wiz-next").isEnabled(), "Next again after the failure");
    refuse = false;
    await quiet.click();
    await waitFor(async () => !(await page.locator("#setup-wizard[open]").count()), LONG, "the guide to close");
    await waitText(page, "#toast", "All set, but not recording yet: Start recording is in the top bar and the tray menu");
    assertEqual(posts.length, 2, "the finish tried twice");
    assertEqual(posts[1].closeAction, "tray", "the close action shown");
    assertEqual(posts[1].startRecording, undefined, "no recording asked for");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the Settings dialog's RuneLite tab reads the folder, explains it in its tips and takes a folder typed in", async () => {
    let home = "";
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        home = join(data, "..");
        cpSync(FOLDER, join(home, ".runelite"), { recursive: true });
      },
    });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.goto(`${origin}/`);
    await page.locator("#btn-settings").click();
    await page.locator("#settings[open]").waitFor({ timeout: LONG });
    await page.locator("#set-tab-runelite").click();
    const field = page.locator('#settings input[aria-label="RuneLite folder"]');
    await waitFor(async () => (await field.inputValue()).endsWith("/.runelite"), LONG, "the folder read");
    await waitText(page, "#settings .rl-summary", " steps set in the profile \"");

    const tip = page.locator("#settings-tip");
    // The tip takes the folder's text when it shows: point at the button again until the check has given it.
    const folderInfo = page.locator('#settings button.info[aria-label="How the folder was found"]');
    await waitFor(async () => {
      await page.locator("#settings .rl-summary").hover();
      await folderInfo.hover();
      return (await tip.textContent()).startsWith("RuneLite's folder, found via ");
    }, LONG, "the folder's tip");
    assert((await tip.textContent()).includes(". Automatic finds it by itself: "), `the tip: ${await tip.textContent()}`);
    await page.keyboard.press("Escape");
    await tip.waitFor({ state: "hidden", timeout: LONG });
    assertEqual(await page.locator("#settings[open]").count(), 1, "Escape took the tip, not the dialog");
    await page.locator('#settings button.info[aria-label="Where the Dink address goes"]').click();
    await waitText(page, "#settings-tip", "Dink's Kill Count and Death Webhook Overrides");
    await page.locator("#settings .rl-summary").click();
    await tip.waitFor({ state: "hidden", timeout: LONG });

    const stored = page.waitForResponse((r) => r.url().endsWith("/api/runelite/folder"));
    await field.fill(`  ${home}  `);
    await field.press("Enter");
    const answer = await stored;
    assertEqual(answer.status(), 200, "the folder route's answer");
    assertEqual((await answer.json()).dir, join(home, ".runelite"), "the parent folder taken as its .runelite");
    await waitFor(async () => !(await page.locator("#settings .rl-where button", { hasText: "Automatic" }).isDisabled()),
      LONG, "Automatic once a folder is set");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
