// The Settings dialog against the program itself: what it sends, what the program keeps, the remembered tab.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startFakeWindow, startProgram, startPulse, startXvfb, tempDir, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";

const LONG = 20000;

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

const textOf = (page, selector) => page.locator(selector).textContent();
const statusOf = (page) => page.evaluate(() => fetch("/api/status").then((r) => r.json()));
const settingsOf = (page) => page.evaluate(() => fetch("/api/settings").then((r) => r.json()));

const keysInOrder = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
const shownTab = (page) => page.locator("#settings .set-pane:not([hidden])").getAttribute("data-tab");

/** Closes the dialog with its × and waits for it to go. */
async function closeSettings(page) {
  await page.locator("#settings .set-close").click();
  await page.locator("#settings[open]").waitFor({ state: "detached", timeout: 5000 });
}

/**
 * Shows each tab in turn and names what is out of place: Save or Cancel outside the dialog or the window, or a
 * pane no wider than the tab list beside it.
 */
function misplacedOnEachTab(page) {
  return page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const inside = (inner, outer) =>
      inner.top >= outer.top && inner.bottom <= outer.bottom && inner.left >= outer.left && inner.right <= outer.right;
    const view = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const wrong = [];
    for (const tab of document.querySelectorAll("#settings .set-tabs [role=tab]")) {
      tab.click();
      const name = tab.textContent;
      const dialog = box("#settings");
      for (const button of ["#set-save", "#set-cancel"]) {
        if (!inside(box(button), dialog) || !inside(box(button), view)) wrong.push(`${name}: ${button} out of view`);
      }
      const pane = box("#settings .set-pane:not([hidden])").width;
      const tabs = box("#settings .set-tabs").width;
      if (pane <= tabs) wrong.push(`${name}: the pane ${pane} px beside tabs ${tabs} px`);
    }
    return wrong;
  });
}

export function addSettingsTests(test, { program, browser, out }) {
  test("the Settings dialog keeps its tabs at the side, its pane wide, and Save and Cancel in view", async () => {
    const { origin } = await startProgram(program);
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    for (const [width, height] of [[1400, 900], [1280, 720]]) {
      await page.setViewportSize({ width, height });
      await openSettings(page);
      assertEqual(await misplacedOnEachTab(page), [], `at ${width}×${height}`);
      await page.screenshot({ path: join(out, `settings-${width}x${height}.png`) });
      await closeSettings(page);
    }
    await page.close();
  });

  test("the Sound tab polls the meter at every opening, shows the recorder's word, and saves the microphone picked", async () => {
    const pulse = await startPulse();
    const { origin } = await startProgram(program, { env: pulse.env, config: { recordMic: true } });
    const page = await browser().newPage();
    // The recorder's word on a microphone it couldn't open, in the status the page polls.
    await page.route("**/api/status", (route) =>
      route.fulfill({ json: { version: "1.7.1", recording: false, audio: { mic: { state: "error", error: "No such microphone" } } } }));
    const meter = [];
    const posts = [];
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname === "/api/audio/meter") meter.push(url.searchParams.get("device"));
      if (r.method() === "POST") posts.push({ path: url.pathname, body: r.postDataJSON() });
    });
    await page.goto(`${origin}/`);
    const polls = async (what) => {
      const from = meter.length;
      await waitFor(() => meter.length >= from + 3, LONG, what);
    };

    await openSettings(page);
    await page.locator("#set-tab-sound").click();
    await polls("the meter on the Sound tab");
    await waitFor(async () => (await textOf(page, "#set-audio-mic-state")) === "Couldn't record it: No such microphone", LONG,
      "the recorder's word");
    assert(await page.locator("#set-audio-mic-hint").isHidden(), "the hint gives way to it");
    await closeSettings(page);
    await waitFor(() => posts.some((p) => p.path === "/api/audio/meter/stop"), LONG, "the meter stopped");
    const stopped = meter.length;
    for (let i = 0; i < 2; i += 1) await page.waitForRequest((r) => r.url().endsWith("/api/status"), { timeout: LONG });
    assertEqual(meter.length, stopped, "no polling while closed");

    await openSettings(page);
    assertEqual(await shownTab(page), "sound", "the Sound tab again");
    await polls("the meter at the second opening");
    await waitFor(() => page.locator("#set-mic-device option[value=othermic]").count(), LONG, "the microphones listed");
    await page.locator("#set-mic-device").selectOption("othermic");
    await waitFor(() => meter.at(-1) === "othermic", LONG, "the meter asking for the one picked");
    await saveSettings(page);
    assertEqual(posts.filter((p) => p.path === "/api/settings").map((p) => p.body), [{ micDevice: "othermic" }], "the save");
    assertEqual((await settingsOf(page)).settings.micDevice, "othermic", "what the program keeps");
    await page.close();
  });

  test("the microphone meter stops while the window is covered and polls again as soon as it is shown or focused", async () => {
    const { origin } = await startProgram(program, { config: { recordMic: true } });
    const page = await browser().newPage();
    // The program's bridge as the window defines it, keeping the page's listeners so the test can send its events.
    await page.addInitScript(() => {
      window.__listeners = {};
      window.__tickreel = {
        hosted: true,
        invoke: async (cmd) => (cmd === "api_base" ? location.origin : null),
        listen: (event, fn) => (window.__listeners[event] = fn),
      };
    });
    let polled = 0;
    let stopped = 0;
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (path === "/api/audio/meter") polled += 1;
      if (path === "/api/audio/meter/stop") stopped += 1;
    });
    await page.goto(`${origin}/`);
    await openSettings(page);
    await page.locator("#set-tab-sound").click();
    const polls = async (what) => {
      const from = polled;
      await waitFor(() => polled >= from + 3, LONG, what);
    };
    await polls("the meter on the Sound tab");
    // No status answers from here: only what the window tells can start the meter again.
    await page.route("**/api/status", () => {});
    const back = {
      "shown again": () => page.evaluate(() => window.__listeners.covered({ payload: false })),
      "focused": () => page.evaluate(() => window.dispatchEvent(new Event("focus"))),
    };
    for (const [what, show] of Object.entries(back)) {
      const stops = stopped;
      await page.evaluate(() => window.__listeners.covered({ payload: true }));
      await waitFor(() => stopped > stops, LONG, "the meter stopped while covered");
      await show();
      await polls(`the meter once the window is ${what}`);
    }
    await page.close();
  });

  test("the size limits report a negative or unreadable size on their tab and save nothing", async () => {
    const { origin } = await startProgram(program);
    const page = await browser().newPage();
    const posts = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/settings")) posts.push(r.postDataJSON());
    });
    await page.goto(`${origin}/`);
    await openSettings(page);
    for (const [tab, id] of [["saved", "set-kept-max"], ["storage", "set-buffer-gb"]]) {
      const stored = await page.locator(`#${id}`).inputValue();
      for (const text of ["-5", "1.5.2"]) {
        await page.locator(`#set-tab-${tab}`).click();
        await page.locator(`#${id}`).fill(text);
        await page.locator("#set-tab-recording").click();
        await page.locator("#set-save").click();
        assertEqual(await shownTab(page), tab, `the tab of ${id} shown for ${text}`);
        assertEqual(await page.evaluate(() => document.activeElement.id), id, `${id} focused for ${text}`);
        assert(await page.locator(`#${id}`).evaluate((i) => !i.validity.valid), `${id} reports ${text}`);
      }
      await page.locator(`#${id}`).fill(stored);
    }
    assertEqual(posts, [], "nothing saved");
    await page.locator("#set-buffer-gb").fill("1,5");
    await saveSettings(page);
    assertEqual(posts, [{ bufferMaxGb: 1.5 }], "a comma read as the decimal point");
    await page.close();
  });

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

  test("Settings estimates the buffer, warns of a hotkey another program holds and lists what runs in About", async () => {
    const display = await startXvfb();
    await startFakeWindow(program, display, "200x100", ["--title", "Another program", "--grab", "ctrl+alt+r"]);
    const { origin } = await startProgram(program, { display, config: { askedAutostart: true, bufferMinutes: 60, hotkey: "Ctrl+Alt+R", highlightDrops: false } });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    await waitFor(async () => (await statusOf(page)).hotkeyOk === false, LONG, "the program to find its hotkey taken");
    // About names the video engine the page last heard of: wait until the program has found FFmpeg.
    await waitFor(async () => Boolean((await statusOf(page)).ffmpegVersion), LONG, "the program to find FFmpeg");
    await openSettings(page);
    await waitFor(async () => (await textOf(page, "#set-hotkey-warn")) === "Another program already uses Ctrl+Alt+R; pick another one",
      5000, "the hotkey's warning");
    assert(await page.locator("#set-bookmark-warn").isHidden(), "no warning for a free hotkey");
    const estimate = await textOf(page, "#set-estimate");
    assert(/^≈ 1\.7 GB at 4 Mbps · \d+(\.\d)? (GB|MB) free$/.test(estimate), `the estimate: ${estimate}`);
    await page.locator("#set-buffer").selectOption("120");
    assert((await textOf(page, "#set-estimate")).startsWith("≈ 3.4 GB at 4 Mbps"), "the estimate follows the length");
    assertEqual(await textOf(page, "#set-clip-hint"), "Saves the last 30 s to the clips folder", "the clip hint");

    await page.locator("#set-tab-about").click();
    // The program picks its encoder some time after it finds FFmpeg, whether or not it records, so the list is
    // checked against the status of the moment it is read.
    let seen = { about: [], wanted: [] };
    try {
      await waitFor(async () => {
        const status = await statusOf(page);
        const recording = status.encoder ? [status.encoder, `${status.fps} fps`].join(" · ") : "Not recording";
        seen = {
          about: await page.locator("#set-about dt, #set-about dd").allTextContents(),
          wanted: ["Tickreel", status.version, "Video engine", `FFmpeg ${status.ffmpegVersion}`, "Recording", recording],
        };
        return Boolean(status.version) && JSON.stringify(seen.about) === JSON.stringify(seen.wanted);
      }, LONG, "About's list");
    } catch (e) {
      throw new Error(`${e.message}: last seen ${JSON.stringify(seen.about)}, wanted ${JSON.stringify(seen.wanted)}`);
    }

    await page.locator("#set-tab-saved").click();
    assert(await page.locator("#set-hl-drop-value").isDisabled(), "the drop value is off while its switch is");
    await page.locator("#set-hl-drops").check();
    assert(await page.locator("#set-hl-drop-value").isEnabled(), "the switch turns it on");
    await page.close();
  });

  test("without a display the setup guide and Settings say the hotkeys need one and blame no other program", async () => {
    const off = "Hotkeys need a display, and Tickreel is running without one";
    const { origin } = await startProgram(program, { config: { setupDone: false, recordingEnabled: false } });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    const status = await statusOf(page);
    assertEqual([status.hotkeyOk, status.bookmarkHotkeyOk, status.clipHotkeyOk, status.hotkeysOff], [false, false, false, off],
      "the status without a display");
    await page.locator("#setup-wizard[open]").waitFor({ timeout: LONG });
    await waitFor(async () => !/Ctrl\+Alt|tray/.test(await textOf(page, "#wiz-welcome .wiz-points")), LONG,
      "a welcome that promises neither a hotkey nor the tray");
    await page.locator(".wiz-step:text-is('4 Hotkeys')").click();
    const line = page.locator("#wiz-hotkeys .wiz-test");
    await waitFor(async () => (await line.getAttribute("data-state")) === "off", LONG, "the guide's hotkey line");
    assertEqual(await line.textContent(), off, "the guide's hotkey line");
    assertEqual(await page.locator("#wiz-hotkeys").textContent().then((t) => /Another program/.test(t)), false,
      "no row blames another program");
    await page.click("#setup-wizard .wiz-head .close");
    await page.locator("#setup-wizard[open]").waitFor({ state: "detached", timeout: LONG });
    await openSettings(page);
    await waitFor(async () => (await textOf(page, "#set-hotkey-warn")) === off, 5000, "Settings' hotkey warning");
    assertEqual(await textOf(page, "#set-clip-warn"), off, "the clip hotkey's warning");
    await closeSettings(page);
    assertEqual(await textOf(page, "#empty-text"),
      "Nothing is being recorded yet. Start recording, and from then on Tickreel keeps the last hour of your RuneLite window, also after a restart. Start recording",
      "the empty player's words");
    await page.close();
  });

  test("a new recordings folder is confirmed, the dialog follows the move to its end, and Default moves them back", async () => {
    const start = Date.now() - 600_000;
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 4 }) });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    const target = join(tempDir("tickreel-moved-"), "recordings");
    const { defaults } = await settingsOf(page);

    /** Chooses a recordings folder, confirms the move and waits for the dialog to tell its end. */
    async function moveTo(choose, to) {
      await openSettings(page);
      await page.locator("#set-tab-storage").click();
      await choose();
      await waitFor(async () => /to move on the same drive/.test(await textOf(page, "#set-rec-info")), LONG, "the folder's check");
      await page.locator("#set-save").click();
      assertEqual(await textOf(page, "#set-confirm"),
        `Move ${(await textOf(page, "#set-rec-info")).split(" to move")[0]} of recordings to ${to}? Recording pauses until they're there, and the replay reloads.`,
        "the question");
      assertEqual(await textOf(page, "#set-save"), "Move recordings", "the Save button asks");
      await page.locator("#set-save").click();
      const saved = page.locator("#set-saved");
      await waitFor(async () => (await saved.isVisible()) && (await saved.textContent()) === "Settings saved. Moving the recordings…", LONG,
        "the saved notice");
      assertEqual(await textOf(page, "#set-cancel"), "Close", "Cancel becomes Close");
      await waitFor(async () => (await textOf(page, "#set-move-text")) === `The recordings are now in ${to}`, LONG, "the move's end");
      assert(await page.locator("#settings[open]").isVisible(), "the dialog stayed open");
      assertEqual((await settingsOf(page)).settings.recordingsDir, to, "the folder in use");
      await page.locator("#set-cancel").click();
    }

    await moveTo(() => page.locator("#set-rec-dir").fill(target), target);
    await moveTo(() => page.locator("#set-rec-default").click(), defaults.recordingsDir);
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
