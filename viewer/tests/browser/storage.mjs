// Browser tests of Delete footage and the storage rows against the program itself, and of the move and
// disk chips from a mock status.
import { assert, assertEqual, startMockApi, startProgram, waitFor } from "./harness.mjs";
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

  test("Delete footage asks about the whole buffer with its length, times and size, then says what was freed", async () => {
    const start = Date.now() - 600_000;
    const server = await startProgram(program, { prepare: (data) => recordRun(data, { startMs: start, secs: 8 }) });
    const { page, problems } = await openPage(server.origin);
    await waitFor(() => page.locator("#btn-delete").isEnabled(), LONG, "footage to delete");
    await page.locator("#btn-delete").click();
    const all = page.locator('#delete-menu [data-kind="all"]');
    await waitFor(() => all.isVisible(), 5000, "the delete menu");
    assert((await all.textContent()).startsWith("Delete the whole buffer0:08 · about"), `menu item: ${await all.textContent()}`);
    await all.click();
    const question = await page.locator("#delete-question").textContent();
    assert(/^Delete 0:08 of footage \(.+–.+, about \d+ MB\)\?$/.test(question), `question: ${question}`);
    assertEqual(await page.locator("#delete-title").textContent(), "Delete the whole buffer", "dialog title");
    await page.locator("#delete-ok").click();
    await waitFor(async () => /^Deleted 0:08 · \d+ MB freed/.test((await toast(page)) ?? ""), LONG, "the deletion's toast");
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
    await page.locator("#set-rec-path").fill("/dev/shm/tickreel-elsewhere");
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
