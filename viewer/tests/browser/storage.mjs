// Browser tests of Delete footage and the storage rows against the program itself, and of the move and
// disk chips from a mock status.
import { assert, assertEqual, startMockApi, startProgram, tempDir, waitFor } from "./harness.mjs";
import { recordRun } from "./footage.mjs";

const LONG = 20000;

export function addStorageTests(test, { program, browser, serverOrigin }) {
  async function openPage(origin, query = "") {
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.goto(`${origin}/${query}`);
    return { page, problems };
  }
  const toast = (page) => page.locator("#toast").textContent();

  test("Delete footage: Escape closes its menu, Begin set asks about that part, and the whole buffer is asked about with its length, times and size, then freed", async () => {
    const start = Date.now() - 600_000;
    const server = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 8 }) });
    const { page, problems } = await openPage(server.origin);
    await waitFor(() => page.locator("#btn-delete").isEnabled(), LONG, "footage to delete");
    const menu = page.locator("#delete-menu");
    // Escape closes the menu, pressed in it (the focus goes back to the button) or anywhere in the main view.
    await page.keyboard.press("Delete");
    await waitFor(() => menu.isVisible(), 5000, "the delete menu by its key");
    await page.keyboard.press("Escape");
    await waitFor(() => menu.isHidden(), 5000, "the menu closed by Escape in it");
    assertEqual(await page.evaluate(() => document.activeElement?.id), "btn-delete", "the focus after Escape");
    await page.keyboard.press("Delete");
    await waitFor(() => menu.isVisible(), 5000, "the delete menu again");
    await page.locator("#btn-settings").focus();
    await page.keyboard.press("Escape");
    await waitFor(() => menu.isHidden(), 5000, "the menu closed by the main view's Escape");
    // Begin set: the button at once asks about the part from Begin to End; Escape drops it, and the menu is back.
    // Read in the same task as the click, before any status answer could redraw the button.
    const ranged = await page.evaluate(() => {
      document.getElementById("btn-begin").click();
      const b = document.getElementById("btn-delete");
      return [b.title, b.getAttribute("aria-haspopup")];
    });
    assertEqual(ranged, ["Delete the footage from Begin to End (Delete)", "dialog"], "the button with Begin set");
    await page.keyboard.press("Delete");
    await waitFor(() => page.locator("#delete-dlg").evaluate((d) => d.open), 5000, "the question about the part");
    assertEqual(await page.locator("#delete-title").textContent(), "Delete this part", "the part's title");
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await page.locator("#delete-dlg").evaluate((d) => d.open)), 5000, "the question closed");
    const unranged = await page.evaluate(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      const b = document.getElementById("btn-delete");
      return [b.title, b.getAttribute("aria-haspopup")];
    });
    assertEqual(unranged, ["Delete footage you don't want from the buffer (Delete)", "menu"], "the button after Escape");
    await page.locator("#btn-delete").click();
    const all = page.locator('#delete-menu [data-kind="all"]');
    await waitFor(() => all.isVisible(), 5000, "the delete menu");
    // A few seconds of small test footage: less than a megabyte, said so rather than "about 0 MB".
    assert(/^Delete the whole buffer0:08 · (under 1 MB|about [1-9]\d* MB)$/.test(await all.textContent()), `menu item: ${await all.textContent()}`);
    await all.click();
    const question = await page.locator("#delete-question").textContent();
    assert(/^Delete 0:08 of footage \(.+–.+, (under 1 MB|about [1-9]\d* MB)\)\?$/.test(question), `question: ${question}`);
    assertEqual(await page.locator("#delete-title").textContent(), "Delete the whole buffer", "dialog title");
    await page.locator("#delete-ok").click();
    await waitFor(async () => /^Deleted 0:08 · \d+ MB freed/.test((await toast(page)) ?? ""), LONG, "the deletion's toast");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("no segment is asked for while a deletion request runs", async () => {
    const start = Date.now() - 600_000;
    const server = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 60 }) });
    const page = await browser().newPage();
    // The tick edges are read from the footage too, which a deletion waits for: kept out, only the player's
    // own loading is left to watch.
    await page.route("**/api/tick-edges*", (route) => route.abort());
    const segments = [];
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (/\.(ts|m4s)$/.test(path)) segments.push({ at: Date.now(), path });
    });
    await page.goto(`${server.origin}/`);
    await waitFor(() => page.locator("#btn-delete").isEnabled(), LONG, "footage to delete");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 2), LONG, "the video's first frames");
    assert(segments.length > 0, "the player loads segments");
    let deleting = null;
    let released = null;
    await page.route("**/api/buffer/delete", async (route) => {
      deleting = Date.now();
      // While the request is held, playback is asked for footage the player hasn't fetched yet.
      await page.evaluate(() => { document.querySelector("video").currentTime = 1; });
      await new Promise((r) => setTimeout(r, 1500));
      released = Date.now();
      await route.continue();
    });
    await page.locator("#btn-delete").click();
    await page.locator('#delete-menu [data-kind="all"]').click();
    await page.locator("#delete-ok").click();
    await waitFor(async () => /^Deleted /.test((await toast(page)) ?? ""), LONG, "the deletion's toast");
    assert(deleting !== null && released !== null, "the deletion went through the held route");
    assertEqual(segments.filter(({ at }) => at >= deleting && at <= released), [], "segment requests while deleting");
    await page.close();
  });

  test("the clips folder is typed in, the next clip goes there, and Default puts it back", async () => {
    const start = Date.now() - 600_000;
    const server = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 6 }) });
    const { page, problems } = await openPage(server.origin);
    const clips = tempDir("tickreel-clips-");
    const settings = () => page.evaluate(() => fetch("/api/settings").then((r) => r.json()));
    const { defaults } = await settings();
    const openSaved = async () => {
      await page.locator("#btn-settings").click();
      await page.locator("#set-tab-saved").click();
    };
    await openSaved();
    assertEqual(await page.locator("#set-clips-dir").getAttribute("placeholder"), defaults.clipsDir, "the default as placeholder");
    assert(await page.locator("#set-clips-default").isDisabled(), "Default is off while the default is in use");
    await page.locator("#set-clips-dir").fill(clips);
    await page.locator("#set-save").click();
    await waitFor(async () => (await toast(page)) === "Settings saved", LONG, "the save");
    const clip = await page.evaluate(async () => {
      const timeline = await fetch("/api/timeline").then((r) => r.json());
      const body = JSON.stringify({ snapshot: timeline.snapshot, start: 0, end: 2, label: "" });
      return fetch("/api/clip", { method: "POST", headers: { "content-type": "application/json" }, body }).then((r) => r.json());
    });
    assert(clip.path?.startsWith(`${clips}/`), `the clip went to ${clip.path}`);

    await openSaved();
    assertEqual(await page.locator("#set-clips-dir").inputValue(), clips, "the folder in use");
    await page.locator("#set-clips-default").click();
    assertEqual(await page.locator("#set-clips-dir").inputValue(), defaults.clipsDir, "Default shows the default folder");
    await page.locator("#set-save").click();
    await waitFor(async () => (await settings()).settings.clipsDir === defaults.clipsDir, LONG, "the default folder in use");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the storage rows tell a folder on another drive and what the size limit holds", async () => {
    const server = await startProgram(program, { config: { bufferMinutes: 60 } });
    const { page, problems } = await openPage(server.origin);
    await page.locator("#btn-settings").click();
    await page.locator("#set-tab-storage").click();
    const hint = page.locator("#set-buffer-gb-hint");
    await page.locator("#set-buffer-gb").fill("10");
    await waitFor(async () => (await hint.textContent()) === "The length comes first: 10 GB holds about 6 hours", 5000,
      `the limit hint, not "${await hint.textContent()}"`);
    await page.locator("#set-rec-dir").fill("/dev/shm/tickreel-elsewhere");
    const info = page.locator("#set-rec-info");
    await waitFor(async () => / to copy to another drive · .+ free there/.test((await info.textContent()) ?? ""), 5000,
      `the other drive, not "${await info.textContent()}"`);
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the move chip follows a move to its end, and the disk chips warn", async () => {
    const mock = await startMockApi({ status: { move: { state: "running", from: "/a", to: "/mnt/games/Tickreel", bytesDone: 40, bytesTotal: 100 } } });
    const { page } = await openPage(serverOrigin(), `?api=${encodeURIComponent(mock.origin)}`);
    const chip = page.locator("#move-info");
    await waitFor(async () => (await chip.textContent()) === "Moving recordings 40%", 5000, "the move chip");
    mock.status = { move: { state: "done", from: "/a", to: "/mnt/games/Tickreel", bytesDone: 100, bytesTotal: 100 } };
    await waitFor(async () => (await toast(page)) === "The recordings are now in /mnt/games/Tickreel", 5000, "the move's toast");
    assert(!(await chip.isVisible()), "the chip hides once the move ended");

    const disk = page.locator("#disk-info");
    mock.status = { disk: { state: "low", freeBytes: 3 * 2 ** 30, lowBytes: 5 * 2 ** 30, floorBytes: 2 ** 30 } };
    await waitFor(async () => (await disk.textContent()) === "Low disk space · 3.0 GB free", 5000, "the low-disk chip");
    mock.status = { disk: { state: "full", freeBytes: 2 ** 29, resumeBytes: 2 ** 31 } };
    await waitFor(async () => (await disk.textContent()) === "Disk full · 512 MB free", 5000, "the full-disk chip");
    assert((await disk.getAttribute("class")).includes("full"), "full class");
    await page.close();
  });
}
