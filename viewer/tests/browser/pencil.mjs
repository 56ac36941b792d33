// Browser tests of the pencil against the program itself: a drag keeps one pen drawing that shows at
// its moment for 4 s, Ctrl+Z takes it away again, and a refused change is said and undone on screen.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";
import { clickAt, openViewer, videoTime } from "./timeline.mjs";

const LONG = 30000;
const SECS = 12;

/** The drawings the program keeps for the buffer. */
const kept = (page) => page.evaluate(() => fetch("/api/drawings").then((r) => r.json()));

/** The canvas's alpha at a point of the page, or 0 outside it. */
const inkAt = (page, x, y) => page.evaluate(([px, py]) => {
  const c = document.getElementById("pencil-canvas");
  const r = c.getBoundingClientRect();
  const ratio = c.width / r.width;
  return c.getContext("2d").getImageData(Math.round((px - r.left) * ratio), Math.round((py - r.top) * ratio), 1, 1).data[3];
}, [x, y]);

/** Seeks through the timeline, as the user does, so the player's playhead follows. */
async function seekTo(page, t) {
  await clickAt(page, t, SECS);
  await waitFor(async () => Math.abs((await videoTime(page)) - t) < 0.1, LONG, `the seek to ${t}`);
}

/** Drags across the middle of the picture; the stroke's middle point on screen. */
async function drawStroke(page) {
  const b = await page.locator("#video").boundingBox();
  const y = b.y + b.height / 2;
  const x0 = b.x + b.width * 0.3;
  await page.mouse.move(x0, y);
  await page.mouse.down();
  for (let i = 1; i <= 40; i++) await page.mouse.move(x0 + i * 5, y + Math.sin(i / 3) * 20);
  await page.mouse.up();
  return { x: x0 + 100, y: y + Math.sin(20 / 3) * 20 };
}

export function addPencilTests(test, { program, browser }) {
  const start = Date.now() - 120_000;

  test("a pen drag keeps one drawing that shows at its moment for 4 s, and Ctrl+Z takes it away", async () => {
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: SECS }) });
    const { page, problems } = await openViewer(browser(), origin);
    // Counted once answered: what the program keeps is read right after.
    const posts = [];
    page.on("requestfinished", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/drawings")) posts.push(JSON.parse(r.postData()));
    });
    await seekTo(page, 3);
    await page.locator("#btn-pencil").click();
    await waitFor(() => page.locator("#pencil-bar").isVisible(), LONG, "the pencil's bar");
    await waitFor(async () => (await page.locator("#pencil-bar .pb-note").textContent()) === "", LONG, "the drawings loaded");
    const mid = await drawStroke(page);
    await waitFor(() => posts.length === 1, LONG, "one change sent");
    const [op] = posts[0].ops;
    assertEqual(posts[0].ops.length, 1, "one operation");
    assertEqual([op.op, op.drawing.tool, op.drawing.dur], ["add", "pen", 4000], "a pen add of 4 s");
    assert(op.drawing.points.length >= 2 && op.drawing.points.length <= 128, `${op.drawing.points.length} points`);
    assert(Math.abs(op.drawing.ts - (start + 3000)) < 150, `its moment ${op.drawing.ts - start} ms into the run`);
    assertEqual((await kept(page)).drawings.map((d) => d.id), [op.drawing.id], "kept by the program");
    await waitFor(async () => (await inkAt(page, mid.x, mid.y)) > 0, LONG, "the stroke shows at its moment");
    await seekTo(page, 6.5);
    await waitFor(async () => (await inkAt(page, mid.x, mid.y)) > 0, LONG, "still shown 3.5 s later");
    await seekTo(page, 7.2);
    await waitFor(async () => (await inkAt(page, mid.x, mid.y)) === 0, LONG, "gone after 4 s");
    await seekTo(page, 3.5);
    await page.keyboard.press("Control+z");
    await waitFor(() => posts.length === 2, LONG, "the undo sent");
    assertEqual(posts[1].ops, [{ op: "remove", ids: [op.drawing.id] }], "the undo removes it");
    assertEqual((await kept(page)).drawings, [], "nothing kept");
    await waitFor(async () => (await inkAt(page, mid.x, mid.y)) === 0, LONG, "the stroke is gone from the screen");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Keep waits until the pencil's drawing is sent, so the saved replay holds it; a refused keep is said", async () => {
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: SECS }) });
    // The page's own order of events: when the keep is sent, and when the drawing's save is answered.
    const { page, problems } = await openViewer(browser(), origin, {
      before: (p) => p.addInitScript(() => {
        window.__order = [];
        const fetchOf = window.fetch.bind(window);
        window.fetch = async (input, init) => {
          const path = new URL(String(input), location.href).pathname;
          const post = init?.method === "POST";
          if (post && path === "/api/keep") window.__order.push("keep sent");
          const answer = await fetchOf(input, init);
          if (post && path === "/api/drawings") window.__order.push("drawing answered");
          return answer;
        };
      }),
    });
    await seekTo(page, 3);
    await page.locator("#btn-pencil").click();
    await waitFor(async () => (await page.locator("#pencil-bar .pb-note").textContent()) === "", LONG, "the drawings loaded");
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let saving = false;
    await page.route("**/api/drawings", async (route) => {
      if (route.request().method() === "POST") {
        saving = true;
        await held;
      }
      return route.continue();
    });
    await drawStroke(page);
    await waitFor(() => saving, LONG, "the drawing being sent");
    // The pencil keeps the keys while it is on: D puts it away, then K keeps.
    await page.keyboard.press("d");
    await waitFor(() => page.locator("#pencil-bar").isHidden(), LONG, "the pencil put away");
    await page.keyboard.press("k");
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    release();
    await waitFor(async () => (await page.locator("#toast > span").textContent()).startsWith("Kept "), LONG, "the Keep toast");
    assertEqual(await page.evaluate(() => window.__order), ["drawing answered", "keep sent"], "the order");
    const id = await page.evaluate(() => fetch("/api/kept").then((r) => r.json()).then((a) => a.items[0].id));
    const theirs = await page.evaluate((kept) => fetch(`/api/drawings?kept=${kept}`).then((r) => r.json()), id);
    assertEqual(theirs.drawings.length, 1, "the saved replay's drawings");

    await page.route("**/api/keep", (route) => route.fulfill({ status: 507, contentType: "text/plain", body: "The drive is full" }));
    await page.keyboard.press("k");
    await waitFor(async () => (await page.locator("#toast > span").textContent()) === "Couldn't keep it: The drive is full", LONG,
      "the refusal's toast");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a refused drawing is said in a toast and the list is loaded again", async () => {
    const { origin } = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: SECS }) });
    const { page } = await openViewer(browser(), origin);
    let gets = 0;
    await page.route("**/api/drawings", (route) => {
      if (route.request().method() === "POST") {
        return route.fulfill({ status: 409, contentType: "text/plain", body: "This replay holds at most 2,000 drawings: clear some first." });
      }
      gets++;
      return route.continue();
    });
    await seekTo(page, 3);
    await page.locator("#btn-pencil").click();
    await waitFor(async () => (await page.locator("#pencil-bar .pb-note").textContent()) === "", LONG, "the drawings loaded");
    const mid = await drawStroke(page);
    await waitFor(async () => (await page.locator("#toast").textContent()) ===
      "Couldn't keep that drawing: This replay holds at most 2,000 drawings: clear some first.", LONG, "the toast");
    await waitFor(() => gets >= 1, LONG, "the list loaded again");
    await waitFor(async () => (await inkAt(page, mid.x, mid.y)) === 0, LONG, "the stroke that wasn't kept is gone");
    await page.close();
  });
}
