// The Settings dialog against the program itself: what it sends, what the program keeps, the remembered tab.
import { readFileSync } from "node:fs";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";

const RESTART_TOAST =
  'Settings saved. Restart Tickreel (quit it from the tray) to apply the new frame rate and "Mark this moment" hotkey.';

async function openSettings(page) {
  await page.locator("#btn-settings").click();
  await page.locator("#settings[open]").waitFor({ timeout: 5000 });
}

/** Saves and waits for the dialog to close, which it does once the program has answered. */
async function saveSettings(page) {
  await page.locator("#set-save").click();
  await page.locator("#settings[open]").waitFor({ state: "detached", timeout: 5000 });
}

const keysInOrder = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
const shownTab = (page) => page.locator("#settings .set-pane:not([hidden])").getAttribute("data-tab");

export function addSettingsTests(test, { program, browser }) {
  test("the Settings dialog posts only what changed, the program keeps it, and the chosen tab is remembered", async () => {
    const { origin } = await startProgram(program, { config: { bufferMinutes: 75, highlightDrops: true } });
    const page = await browser().newPage();
    const posts = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/settings")) posts.push(r.postDataJSON());
    });
    await page.goto(`${origin}/`);

    await openSettings(page);
    assertEqual(await page.locator("#set-buffer option:checked").textContent(), "1.25 hours", "a stored 75 minutes");
    await saveSettings(page);
    assertEqual(posts, [], "sent without a change");

    await openSettings(page);
    await page.locator("#set-fps").selectOption("60");
    await page.locator("#set-bookmark-hotkey").fill(" Ctrl+Alt+K ");
    await saveSettings(page);
    assertEqual(posts.map(keysInOrder), [{ bookmarkHotkey: "Ctrl+Alt+K", fps: 60 }], "the changed keys alone");
    await waitFor(async () => (await page.locator("#toast").textContent()) === RESTART_TOAST, 5000, "the restart toast");

    await openSettings(page);
    await page.locator("#set-tab-saved").click();
    await page.locator("#set-hl-drop-value").fill("1,5");
    await saveSettings(page);
    assertEqual(posts[1], { highlightDropValue: 1_500_000 }, "the drop value sent");
    const kept = await page.evaluate(() => fetch("/api/settings").then((r) => r.json()));
    assertEqual(
      [kept.settings.fps, kept.settings.bookmarkHotkey, kept.settings.highlightDropValue, kept.restartRequired],
      [60, "Ctrl+Alt+K", 1_500_000, ["fps", "bookmarkHotkey"]],
      "what the program keeps",
    );

    await page.reload();
    await openSettings(page);
    assertEqual(await shownTab(page), "saved", "the tab shown after reloading");
    await page.close();
  });

  test("About's diagnostics row copies the report and downloads it as a .txt with LF line ends", async () => {
    const { origin } = await startProgram(program);
    const page = await browser().newPage();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin });
    await page.goto(`${origin}/`);
    await openSettings(page);
    await page.locator("#set-tab-about").click();
    const status = page.locator("#diag-status");
    await page.locator("#diag-copy").click();
    await waitFor(async () => (await status.textContent()) === "Copied: paste it into your bug report or message.",
      20000, "the copy's status");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert(copied.startsWith("Tickreel diagnostics, made "), `the copied text: ${copied.slice(0, 60)}`);

    const download = page.waitForEvent("download");
    await page.locator("#diag-save").click();
    const file = await download;
    assert(/^tickreel-diagnostics-\d{4}-\d{2}-\d{2}-\d{4}\.txt$/.test(file.suggestedFilename()), file.suggestedFilename());
    await waitFor(async () => (await status.textContent()) === `Downloaded as ${file.suggestedFilename()}`, 20000,
      "the save's status");
    const text = readFileSync(await file.path(), "utf8");
    assert(text.startsWith("Tickreel diagnostics, made ") && text.includes("\n"), "the downloaded report");
    assert(!text.includes("\r"), "lines end with LF alone");
    await page.close();
  });
}
