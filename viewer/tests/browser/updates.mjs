// Browser tests of the update notices against the program itself, which asks the fake maker's site for its
// latest.json: a signing key made here with minisign, a package signed with it, Check now in Settings, the
// banner, the update dialog's notes and Skip this version; and the popup held back while the user is busy.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startFakeSite, startProgram, tempDir, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";
import { openViewer, showVideoTimes, typePoint } from "./timeline.mjs";

const LONG = 30000;
const NOTES = "## Faster saves\n- Clips save **twice** as fast\n- <script>window.__pwned = true</script>";

const base64 = (path) => Buffer.from(readFileSync(path, "utf8")).toString("base64");

/** A minisign key pair, and latest.json offering `version` with a package signed for it. */
function signedRelease(origin, version) {
  const dir = tempDir("tickreel-update-key-");
  const minisign = (args) => execFileSync("minisign", args, { cwd: dir, stdio: "ignore" });
  minisign(["-G", "-W", "-f", "-p", "update.pub", "-s", "update.key"]);
  writeFileSync(join(dir, "tickreel"), `#!/bin/sh\necho tickreel ${version}\n`);
  minisign(["-S", "-s", "update.key", "-m", "tickreel", "-x", "tickreel.minisig", "-t", `version:${version}\tfile:tickreel`]);
  const manifest = {
    version,
    notes: NOTES,
    pub_date: "2026-12-01T10:00:00Z",
    platforms: { "linux-x86_64": { url: `${origin}/download/tickreel`, signature: base64(join(dir, "tickreel.minisig")) } },
  };
  return {
    publicKey: base64(join(dir, "update.pub")),
    routes: [
      { method: "GET", path: "/latest.json", status: 200, body: JSON.stringify(manifest), content_type: "application/json" },
      { method: "GET", path: "/download/tickreel", status: 200, file: join(dir, "tickreel"), content_type: "application/octet-stream" },
    ],
  };
}

const text = (page, selector) => page.locator(selector).first().textContent();

export function addUpdateTests(test, { program, browser, out }) {
  test("Check now finds a newer version: the banner, What's new with the notes, and Skip", async () => {
    const site = await startFakeSite(program);
    const origin = site.env.TICKREEL_SITE_ORIGIN;
    const release = signedRelease(origin, "1.8.0");
    site.routes(release.routes);
    let data = "";
    const app = await startProgram(program, {
      env: { ...site.env, TICKREEL_UPDATE_PUBLIC_KEY: release.publicKey },
      prepare: (folder) => (data = folder),
    });
    const page = await browser().newPage();
    await page.goto(`${app.origin}/`);
    await waitFor(async () => (await text(page, "#app-version")) === "Version 1.7.1", LONG, "the version from the status");

    await page.click("#btn-settings");
    await page.locator("#settings[open]").waitFor({ timeout: LONG });
    await page.click("#set-tab-updates");
    assertEqual(await text(page, "#set-version"), "Tickreel 1.7.1", "the version row");
    await page.click("#set-update-check");
    await waitFor(async () => (await text(page, "#set-update-state span")) === "Version 1.8.0 is out.", LONG, "the state line");
    assertEqual(await text(page, "#set-update-more"), "See what's new…", "the link to the dialog");
    assert(await page.locator("#set-update-portable").isVisible(), "a copy without an uninstaller is portable");
    await page.screenshot({ path: join(out, "viewer-settings-updates.png") });
    await page.click("#set-cancel");

    await page.locator("#update-banner").waitFor({ state: "visible", timeout: LONG });
    assertEqual(await text(page, "#update-banner-title"), "Update available: Tickreel 1.8.0", "the banner's title");
    assertEqual(await text(page, "#update-banner-act"), "Download", "a portable copy downloads");
    await page.screenshot({ path: join(out, "viewer-update-banner.png") });

    await page.click("#update-banner-more");
    await page.locator("#update[open]").waitFor({ timeout: LONG });
    assertEqual(await text(page, "#update-title"), "Version 1.8.0 is out", "the dialog's title");
    assertEqual(await text(page, "#update-notes h4"), "Faster saves", "the notes' heading");
    assertEqual(await text(page, "#update-notes li strong"), "twice", "bold inside an item");
    assert((await text(page, "#update-notes")).includes("<script>window.__pwned = true</script>"), "a script shows as text");
    assertEqual(await page.evaluate(() => window.__pwned ?? false), false, "no script ran");
    assertEqual(await text(page, "#update-meta"), "Version 1.8.0, released Dec 1, 2026. You have 1.7.1.", "the meta line");
    await page.screenshot({ path: join(out, "viewer-update-dialog.png") });

    // While the download page is asked for, neither Download nor Skip can be pressed again.
    let answerDownload;
    const downloadHeld = new Promise((resolve) => (answerDownload = resolve));
    await page.route("**/api/update/download", async (route) => {
      await downloadHeld;
      await route.fulfill({ status: 503, body: "No browser here" });
    });
    assertEqual(await text(page, "#update-now"), "Download", "a portable copy's action");
    await page.click("#update-now");
    await waitFor(() => page.evaluate(() => document.querySelector("#update-skip").disabled && document.querySelector("#update-now").disabled),
      LONG, "the buttons held during the download");
    answerDownload();
    await waitFor(async () => (await text(page, "#update-error")) === "Couldn't open the download page: No browser here", LONG,
      "the download's failure");
    assert(await page.locator("#update-now").isEnabled(), "Download again once it failed");

    // While the skip is asked for, neither Skip nor the action can be pressed again.
    let letSkip;
    const held = new Promise((resolve) => (letSkip = resolve));
    await page.route("**/api/update/skip", async (route) => {
      await held;
      await route.continue();
    });
    await page.click("#update-skip");
    await waitFor(() => page.evaluate(() => document.querySelector("#update-skip").disabled && document.querySelector("#update-now").disabled),
      LONG, "the buttons held during the skip");
    letSkip();
    await waitFor(async () => (await text(page, "#toast")) === "Skipped version 1.8.0. You'll hear about the next one.", LONG, "the toast");
    assertEqual(await page.locator("#update[open]").count(), 0, "the dialog closed");
    assert(!(await page.locator("#update-banner").isVisible()), "the banner went");
    const status = await page.evaluate(() => fetch("/api/status").then((r) => r.json()));
    assertEqual(status.update.skipped, "1.8.0", "the status's skipped version");
    assertEqual(JSON.parse(readFileSync(join(data, "config.json"), "utf8")).skippedVersion, "1.8.0", "config.json");
    await page.close();
  });

  test("The update popup waits while the delete menu is open or Share asks, and comes at the next visit after", async () => {
    const site = await startFakeSite(program);
    const release = signedRelease(site.env.TICKREEL_SITE_ORIGIN, "1.8.0");
    site.routes([...release.routes, { method: "GET", path: "/api/share/check",
      body: JSON.stringify({ maxBytes: 100 * 1048576, maxDurationSec: 1800 }), content_type: "application/json" }]);
    const { origin } = await startProgram(program, {
      env: { ...site.env, TICKREEL_UPDATE_PUBLIC_KEY: release.publicKey },
      // Half an hour of footage: Share asks about a range of all of it.
      prepare: (data) => recordRun(data, { startMs: Date.now() - 1_900_000, secs: 1800, sound: false, size: "64x36", rate: 2, segSecs: 10 }),
    });
    // The page's clock is the test's: a visit's popup decision falls when the test moves the clock on.
    const { page, problems } = await openViewer(browser(), origin, {
      before: async (p) => {
        await p.clock.install();
        await showVideoTimes(p);
      },
    });
    if (!(await page.evaluate(() => document.querySelector("video").paused))) await page.locator("#btn-play").click();
    await waitFor(() => page.evaluate(() => document.querySelector("video").paused), LONG, "the video paused");
    // The program's own check, 30 s after its start: a check the user asks for counts as telling of the version.
    await waitFor(() => page.evaluate(() => !document.querySelector("#update-info").hidden || !document.querySelector("#update-banner").hidden),
      4 * LONG, "the update told in the top bar");
    /** The user comes back to the window after a minute away; the popup's decision falls 1.2 s into the visit. */
    const visit = async () => {
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await page.clock.fastForward(61_000);
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.clock.runFor(1300);
    };
    const popupOpen = () => page.evaluate(() => document.querySelector("#update").open);

    await page.locator("#btn-delete").click();
    await page.locator("#delete-menu").waitFor({ state: "visible", timeout: LONG });
    await visit();
    assert(await page.locator("#delete-menu").isVisible(), "the menu still open at the decision");
    assertEqual(await popupOpen(), false, "no popup over the delete menu");

    await page.keyboard.press("Escape");
    await page.locator("#delete-menu").waitFor({ state: "hidden", timeout: LONG });

    // Share asks the service's limits again before its question: held here, so Share stays asking.
    let answerLimits;
    const limitsHeld = new Promise((resolve) => (answerLimits = resolve));
    let limitsAsked = false;
    await page.route("**/api/share/limits", async (route) => {
      limitsAsked = true;
      await limitsHeld;
      await route.continue();
    });
    await page.locator("#btn-share").waitFor({ state: "visible", timeout: LONG });
    await typePoint(page, "begin", "0:00");
    await typePoint(page, "end", "29:59");
    await page.locator("#btn-share").click();
    await waitFor(() => limitsAsked, LONG, "Share asking");
    await visit();
    assertEqual(await popupOpen(), false, "no popup while Share asks");
    answerLimits();
    const question = page.locator(".dialog-share-big[open]");
    await question.waitFor({ timeout: LONG });
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached", timeout: LONG });

    await visit();
    await waitFor(popupOpen, LONG, "the popup at the next visit");
    assertEqual(await text(page, "#update-title"), "Version 1.8.0 is out", "the popup's title");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
