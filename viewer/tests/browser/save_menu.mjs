// Browser tests of the save menu against the program itself: what the menu shows for the range around
// the playhead (the GIF note, the recorded sound sources, the drawings in the range), and a GIF export
// followed in the toast to its end, once finished and once cancelled.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, writeAudioStreams } from "./footage.mjs";
import { clickAt, openViewer, videoTime } from "./timeline.mjs";

const LONG = 30000;
const EXPORT_LONG = 180000;
const SECS = 46;

/** Pen strokes kept on the buffer, at these seconds into the run. */
function writeDrawings(data, start, atSecs) {
  const drawings = atSecs.map((s, i) => ({
    id: `d${i}`, ts: start + s * 1000, dur: 4000, tool: "pen", color: "red", width: 2, points: [[0.2, 0.2], [0.6, 0.4]],
  }));
  writeFileSync(join(data, "drawings.json"), JSON.stringify({ v: 1, drawings }));
}

/** Seeks through the timeline, as the user does, with the video paused, so the range around the playhead follows. */
async function seekTo(page, t) {
  await closeMenu(page);
  // A playing video would carry the playhead on past the range the test means.
  if (!(await page.evaluate(() => document.querySelector("video").paused))) await page.locator("#btn-play").click();
  await waitFor(() => page.evaluate(() => document.querySelector("video").paused), LONG, "the video paused");
  await clickAt(page, t, SECS);
  await waitFor(async () => Math.abs((await videoTime(page)) - t) < 0.1, LONG, `the seek to ${t}`);
}

/** The menu opens over the timeline's right end. */
async function closeMenu(page) {
  if (!(await page.locator("#save-menu").isVisible())) return;
  await page.locator("#btn-save-more").click();
  await page.locator("#save-menu").waitFor({ state: "hidden", timeout: LONG });
}

async function openMenu(page) {
  await closeMenu(page);
  await page.locator("#btn-save-more").click();
  await page.locator("#save-menu").waitFor({ state: "visible", timeout: LONG });
}

/**
 * Opens the menu until `probe` reads `want`: the menu takes the player's playhead when it opens, and the
 * playhead follows a seek a moment after the video does.
 */
async function menuShows(page, probe, want, what) {
  let got;
  await waitFor(async () => {
    await openMenu(page);
    got = await probe(page);
    return got === want;
  }, LONG, what).catch((e) => {
    throw new Error(`${e.message}: the menu showed ${JSON.stringify(got)}`);
  });
}

const gifNote = (page) => page.locator("#save-gif-note").textContent();
const LONG_NOTE = "The first 30 s of the 0:35, 640 px wide, no sound";

/** The drawings count the menu shows, or null while its line is hidden. */
async function drawingsShown(page) {
  if (!(await page.locator("#save-drawings").isVisible())) return null;
  return page.locator("#save-drawings-n").textContent();
}

/** Every text the toast shows from now on, with whether it offered Cancel. */
async function watchToast(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const toast = document.getElementById("toast");
    new MutationObserver(() => {
      const text = toast.querySelector("span")?.textContent ?? "";
      const buttons = [...toast.querySelectorAll("button")].map((b) => b.textContent);
      window.__toasts.push({ text, buttons, hidden: toast.hidden });
    }).observe(toast, { childList: true, subtree: true, attributes: true });
  });
  return () => page.evaluate(() => window.__toasts);
}

const toastText = (page) => page.locator("#toast span").first().textContent();

export function addSaveMenuTests(test, { program, browser }) {
  // A program of its own for each test: a page left on the same origin would hand the next its view.
  const withRange = () => {
    const start = Date.now() - 120_000;
    return startProgram(program, {
      prepare: (data) => {
        // Big enough that a GIF takes a moment: Cancel must meet the export still running.
        recordRun(data, { startMs: start, secs: SECS, size: "640x360" });
        writeAudioStreams(data, { [start]: ["mix", "game", "discord"] });
        writeDrawings(data, start, [20, 38, 44]);
      },
    });
  };

  test("the save menu shows the GIF note, the recorded sound sources and the drawings in the range", async () => {
    const { origin } = await withRange();
    const { page, problems } = await openViewer(browser(), origin);
    assertEqual(await page.locator("#btn-save-more").getAttribute("title"), "Export with an overlay, as WebM or as a GIF", "caret title");
    await seekTo(page, 10);
    await menuShows(page, gifNote, "Up to 30 s, 640 px wide, no sound", "a short range's GIF note");
    await menuShows(page, drawingsShown, null, "no drawings from 0:00 to 0:15");
    assert(await page.locator("#save-sound").isVisible(), "the sound group of a run with its sources");
    const sources = page.locator("#save-sound label");
    const shown = [];
    for (let i = 0; i < (await sources.count()); i++) {
      if (await sources.nth(i).isVisible()) shown.push((await sources.nth(i).textContent()).trim());
    }
    assertEqual(shown, ["Game", "Discord"], "the recorded sources only");

    await seekTo(page, 25);
    await menuShows(page, drawingsShown, "(1)", "one drawing from 0:00 to 0:30");
    await seekTo(page, 40);
    await menuShows(page, drawingsShown, "(3)", "three drawings from 0:10 to 0:45");
    assertEqual(await gifNote(page), LONG_NOTE, "a long range's GIF note");
    await page.keyboard.press("Escape");
    await page.locator("#save-menu").waitFor({ state: "hidden", timeout: LONG });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a GIF export shows its progress with Cancel and ends saved with its note, or cancelled", async () => {
    const { origin } = await withRange();
    const { page, problems } = await openViewer(browser(), origin);
    const exports = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/export")) exports.push(JSON.parse(r.postData()));
    });
    await seekTo(page, 40);
    const toasts = await watchToast(page);
    await menuShows(page, gifNote, LONG_NOTE, "the menu over 0:10 to 0:45");
    await page.locator('#save-menu [data-format="gif"]').click();
    await waitFor(async () => /^Saved Tickreel .*\.gif \(the first 30 s\)$/.test(await toastText(page)), EXPORT_LONG,
      "the saved toast").catch(async (e) => {
      throw new Error(`${e.message}; the toasts: ${JSON.stringify((await toasts()).map((t) => t.text))}`);
    });
    assertEqual(await page.locator("#toast button").first().textContent(), "Show in folder", "the saved toast's action");
    assertEqual(exports[0].format, "gif", "a GIF asked for");
    assertEqual(exports[0].audio, [], "a GIF asks for no sound");
    assertEqual(exports[0].overlay, { ticks: true, bars: true, timer: true, title: true, drawings: true }, "every overlay part");
    const progress = (await toasts()).filter((t) => /^Exporting GIF… \d+%$/.test(t.text));
    assert(progress.length > 0, "progress shown");
    assert(progress.every((t) => t.buttons.includes("Cancel")), "each progress toast offers Cancel");

    await openMenu(page);
    await page.locator('#save-menu [data-format="gif"]').click();
    await waitFor(async () => /^Exporting GIF… \d+%$/.test(await toastText(page)), LONG, "the second export's progress");
    await page.locator("#toast button", { hasText: "Cancel" }).click();
    await waitFor(async () => (await toastText(page)) === "GIF export cancelled", EXPORT_LONG, "the cancelled toast");
    assert((await toasts()).some((t) => t.text === "Cancelling the GIF…"), "cancelling shown meanwhile");
    const status = await page.evaluate(() => fetch("/api/status").then((r) => r.json()));
    assertEqual(status.export?.state, "cancelled", "the export's state");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
