// Browser tests of stepping by game ticks against the program itself, on footage whose tick counter
// the program finds: a 14 px counter stepping every 0.6 s, tick rows and a few attacks in the events.
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeEvents } from "./footage.mjs";
import { clickAt, openViewer, videoTime } from "./timeline.mjs";

const LONG = 30000;
const SECS = 12;
const ATTACKED = [1006, 1008, 1011];

function counterRun(start) {
  return (data) => {
    recordRun(data, { startMs: start, secs: SECS, sound: false, counter: true });
    const attacks = ATTACKED.map((tick) => ({ type: "attack", ts: start + (tick - 1000) * 600 + 10, tick, anim: 422, target: "Zulrah" }));
    writeEvents(data, [...tickEvents(start, start + SECS * 1000), ...attacks].sort((a, b) => a.ts - b.ts));
  };
}

const tickText = async (page) => Number((await page.locator("#ro-tick").textContent()).replace("Tick ", ""));

async function edgesOf(page) {
  const answer = await page.evaluate(() => fetch("/api/timeline?hold=0").then((r) => r.json()));
  const edges = await page.evaluate(
    (snapshot) => fetch(`/api/tick-edges?snapshot=${snapshot}&from=0&to=12`).then((r) => r.json()),
    answer.snapshot,
  );
  assert(edges.calibrated, `the counter was found: ${JSON.stringify(edges)}`);
  return edges.edges;
}

const nearest = (edges, t) => edges.reduce((best, e) => (Math.abs(e - t) < Math.abs(best - t) ? e : best), edges[0]);

export function addTickTests(test, { program, browser }) {
  const start = Date.now() - 120_000;

  test("Next game tick steps onto five consecutive tick edges and the tick readout counts up", async () => {
    const { origin } = await startProgram(program, { prepare: counterRun(start) });
    const { page, problems } = await openViewer(browser(), origin);
    const edges = await edgesOf(page);
    await clickAt(page, 3.1, SECS);
    await waitFor(async () => Math.abs((await videoTime(page)) - 3.1) < 0.2, LONG, "the seek to 3.1 s");
    let before = await videoTime(page);
    let tick = null;
    for (let i = 0; i < 5; i++) {
      await page.locator("#btn-fwd").click();
      await waitFor(async () => (await videoTime(page)) > before + 0.3, LONG, `step ${i + 1}`);
      const t = await videoTime(page);
      const edge = nearest(edges, t);
      assert(Math.abs(t - (edge + 0.005)) < 0.002, `step ${i + 1} at ${t}, the edge ${edge} + 0.005`);
      assert(Math.abs(t - before - 0.6) < 0.04 || i === 0, `step ${i + 1} moved one tick: ${before} to ${t}`);
      await waitFor(async () => tick === null || (await tickText(page)) === tick + 1, LONG, `tick after step ${i + 1}`);
      tick = await tickText(page);
      before = t;
    }
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the attack strip marks the attacked ticks, and a click on a cell seeks to its tick", async () => {
    const { origin } = await startProgram(program, { prepare: counterRun(start) });
    const { page } = await openViewer(browser(), origin);
    const edges = await edgesOf(page);
    await clickAt(page, 5.0, SECS);
    await waitFor(async () => Math.abs((await videoTime(page)) - 5.0) < 0.2, LONG, "the seek to 5 s");
    const hits = page.locator("#ro-strip .strip-cell.hit");
    await waitFor(async () => (await hits.count()) === ATTACKED.length, LONG, "three attacked ticks in the strip");
    const titles = await hits.evaluateAll((cells) => cells.map((c) => c.title));
    assertEqual(titles, ATTACKED.map((n) => `Tick ${n}: you attacked`), "the attacked cells");
    // A step waits for the edges around the playhead, which the cell's seek snaps to.
    await page.locator("#btn-fwd").click();
    await waitFor(async () => (await videoTime(page)) > 5.1, LONG, "a step after 5 s");
    await hits.nth(2).click();
    const want = nearest(edges, (ATTACKED[2] - 1000) * 0.6) + 0.005;
    await waitFor(async () => Math.abs((await videoTime(page)) - want) < 0.002, LONG, `the seek to tick ${ATTACKED[2]} at ${want}`);
    await waitFor(async () => (await tickText(page)) === ATTACKED[2], LONG, "the tick readout on the attacked tick");
    await page.close();
  });
}
