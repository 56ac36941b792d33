// The Settings dialog against the program itself: what it sends, what the program keeps, the remembered tab.
import { assertEqual, startProgram, waitFor } from "./harness.mjs";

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
}
