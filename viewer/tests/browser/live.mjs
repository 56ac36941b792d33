// The live view against the program itself, recording the fake game window on a private X server.
import { assert, assertEqual, startFakeWindow, startProgram, startXvfb, waitFor } from "./harness.mjs";

const LONG = 60000;

const liveState = (page) => page.locator(".live-view").getAttribute("data-state");
const hasPicture = (page) => page.locator(".live-canvas.has-picture").count().then((n) => n === 1);

/** Tells the page it is hidden (or shown again) as the browser does when its window leaves the screen. */
function setHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (value ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

export function addLiveTests(test, { program, browser }) {
  test("Watch live draws the recorded window on the canvas; a page hidden for a second lets it go", async () => {
    const display = await startXvfb();
    await startFakeWindow(program, display, "800x600");
    const { origin } = await startProgram(program, { display, config: { recordingEnabled: true } });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.goto(`${origin}/`);
    await waitFor(async () => (await page.locator("#status").getAttribute("data-state")) === "rec", LONG, "the recording");
    // With a display the program asks once whether to start at login; the answer "no" writes nothing.
    await page.locator("dialog[aria-labelledby=autostart-title]").waitFor({ state: "visible", timeout: LONG });
    await page.keyboard.press("Escape");
    const asked = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/live/stream")) asked.push(new URL(r.url()).searchParams);
    });

    await page.locator("#btn-live").click();
    await waitFor(async () => (await liveState(page)) === "live" && (await hasPicture(page)), LONG, "the game live on the canvas");
    const width = Number(asked[0].get("width"));
    const wanted = await page.evaluate(() => {
      const px = Math.min(1280, Math.max(320, Math.round(document.querySelector(".live-view").clientWidth * devicePixelRatio)));
      return px - (px % 2);
    });
    assertEqual(width, wanted, "the width asked for");
    // The 800×600 window captured as JPEG at most 960 wide, no wider than the window, in its shape.
    const pictureWidth = Math.min(width, 800);
    const size = await page.evaluate(() => [document.querySelector(".live-canvas").width, document.querySelector(".live-canvas").height]);
    const pictureHeight = Math.floor((pictureWidth * 3) / 4);
    assertEqual(size, [pictureWidth, pictureHeight - (pictureHeight % 2)], "picture size");
    assert(await page.locator(".live-msg").isHidden(), "no message over the live picture");

    await setHidden(page, true);
    await new Promise((r) => setTimeout(r, 1000));
    await setHidden(page, false);
    await waitFor(async () => (await liveState(page)) === "off", LONG, "the live view let go");
    await waitFor(() => page.locator(".live-resume").isVisible(), LONG, "Watch live offered");
    assertEqual(await page.locator(".live-msg b").textContent(), "Live view stopped", "message title");

    await page.locator(".live-resume").click();
    await waitFor(async () => (await liveState(page)) === "live", LONG, "live again after Watch live");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
