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

/** The playhead's time as the readout of the time left after it shows it ("−0:36.0"). */
async function playheadShown(page) {
  const left = /^\u2212(\d+):(\d+(?:\.\d+)?)$/.exec(await page.locator("#ro-live").textContent());
  return left ? SECS - (Number(left[1]) * 60 + Number(left[2])) : NaN;
}

/**
 * Seeks through the timeline, as the user does, with the video paused; done once the video has finished
 * seeking there and the readout shows the playhead there, the playhead the menu takes its range from.
 */
async function seekTo(page, t) {
  await closeMenu(page);
  // A playing video would carry the playhead on past the range the test means.
  if (!(await page.evaluate(() => document.querySelector("video").paused))) await page.locator("#btn-play").click();
  await waitFor(() => page.evaluate(() => document.querySelector("video").paused), LONG, "the video paused");
  const there = async () => {
    const settled = await page.evaluate(() => !document.querySelector("video").seeking);
    return settled && Math.abs((await videoTime(page)) - t) < 0.1 && Math.abs((await playheadShown(page)) - t) < 0.15;
  };
  // A very busy machine can lose a click; as a user would, the test clicks again, at most twice more.
  for (let attempt = 1; ; attempt++) {
    await clickAt(page, t, SECS);
    try {
      await waitFor(there, LONG / 3, `the playhead at ${t}`);
      return;
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

/** Whether the pencil's layer shows ink anywhere: the buffer's drawings have loaded and one shows now. */
const inkShown = (page) => page.evaluate(() => {
  const c = document.getElementById("pencil-canvas");
  const alpha = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < alpha.length; i += 4) if (alpha[i] > 0) return true;
  return false;
});

/** Seeks to `t`, where a drawing shows, and waits until it does: the menu counts the drawings the page has loaded. */
async function seekToDrawing(page, t) {
  await seekTo(page, t);
  await waitFor(() => inkShown(page), LONG, `the drawing showing at ${t}`);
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
    await seekToDrawing(page, 40);
    await openMenu(page);
    assertEqual(await drawingsShown(page), "(3)", "three drawings from 0:10 to 0:45");
    assertEqual(await gifNote(page), LONG_NOTE, "a long range's GIF note");
    await seekTo(page, 25);
    await openMenu(page);
    assertEqual(await drawingsShown(page), "(1)", "one drawing from 0:00 to 0:30");
    await seekTo(page, 10);
    await openMenu(page);
    assertEqual(await gifNote(page), "Up to 30 s, 640 px wide, no sound", "a short range's GIF note");
    assertEqual(await drawingsShown(page), null, "no drawings from 0:00 to 0:15");
    assert(await page.locator("#save-sound").isVisible(), "the sound group of a run with its sources");
    const sources = page.locator("#save-sound label");
    const shown = [];
    for (let i = 0; i < (await sources.count()); i++) {
      if (await sources.nth(i).isVisible()) shown.push((await sources.nth(i).textContent()).trim());
    }
    assertEqual(shown, ["Game", "Discord"], "the recorded sources only");
    await page.keyboard.press("Escape");
    await page.locator("#save-menu").waitFor({ state: "hidden", timeout: LONG });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a clip saved across a break in the recording says where it stops", async () => {
    // A run of 4 s, then a break of 16 s, then 40 s more: the buffer opens 30 s before its end, and Ctrl+S
    // takes the 30 s before the playhead, which begin in the first run.
    const start = Date.now() - 300_000;
    const { origin } = await startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: 4 });
        recordRun(data, { startMs: start + 20_000, secs: 40 });
      },
    });
    const { page, problems } = await openViewer(browser(), origin);
    await page.keyboard.press("Control+s");
    await waitFor(async () => /^Saved Tickreel .*\.mp4/.test(await toastText(page)), LONG, "the saved toast");
    const text = await toastText(page);
    assert(/^Saved Tickreel .*\.mp4, up to the break in the recording at \d{1,2}:\d\d:\d\d/.test(text), `the toast: ${text}`);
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
    await seekToDrawing(page, 40);
    const toasts = await watchToast(page);
    await openMenu(page);
    assertEqual(await gifNote(page), LONG_NOTE, "the menu over 0:10 to 0:45");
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
