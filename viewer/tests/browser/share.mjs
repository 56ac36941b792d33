// Browser tests of sharing against the program itself and the fake maker's site: the Share button held
// against the status's limits, the too-big question's smaller copy, the sound question, the card from the
// upload's progress to its link (Copy, Open, two-click Delete) or its failure, and the links in Settings.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startFakeSite, startProgram, tempDir, waitFor } from "./harness.mjs";
import { recordRun, writeAudioStreams } from "./footage.mjs";
import { openViewer, typePoint } from "./timeline.mjs";

const LONG = 60000;
// Making a smaller copy runs FFmpeg over a minute of high-rate footage, slow on a busy machine.
const EXPORT_LIMIT = 300000;
const MIB = 1048576;
const ID = "AbCdEfGhIjKlMnOpQrStUv";
const TOKEN = "delete-token-of-the-test";

/** The share service: its limits, a new link (its upload kept in `upload`, held as `hold` says), deleting it. */
function serveShare(site, upload, hold = {}) {
  const origin = site.env.TICKREEL_SITE_ORIGIN;
  const created = {
    id: ID, url: `${origin}/c/${ID}`, videoUrl: `${origin}/v/${ID}.mp4`, expires: "2099-03-12T10:00:00Z",
    deleteToken: TOKEN, replay: true,
  };
  site.routes([
    { method: "GET", path: "/api/share/check", body: JSON.stringify({ maxBytes: 100 * MIB, maxDurationSec: 1800 }),
      content_type: "application/json" },
    { method: "POST", path: "/api/share", status: 201, body: JSON.stringify(created), content_type: "application/json",
      save_body: upload, ...hold },
    { method: "DELETE", path: `/api/share/${ID}`, status: 204 },
  ]);
}

/**
 * The End (tenths of a second) of the range from 0 whose size, estimated at the bytes a second of the segments
 * it touches, is nearest to `bytes`.
 */
function secondsEstimatedAt(segments, bytes) {
  let best = null;
  for (let end = 1; end < segments.at(-1).t + segments.at(-1).dur; end = Math.round(end * 10 + 1) / 10) {
    const touched = segments.filter((s) => s.t < end);
    const rate = touched.reduce((n, s) => n + s.bytes, 0) / touched.reduce((n, s) => n + s.dur, 0);
    const off = Math.abs(rate * end - bytes);
    if (!best || off < best.off) best = { end, off };
  }
  assert(best.off < MIB / 4, `no range of the footage is estimated at ${bytes} bytes`);
  return best.end;
}

/** The video part of a kept upload: the bytes between its part head and the next boundary. */
function uploadedVideo(file) {
  const body = readFileSync(file);
  const boundary = body.subarray(2, body.indexOf("\r\n")).toString();
  const start = body.indexOf("\r\n\r\n") + 4;
  return body.subarray(start, body.indexOf(`\r\n--${boundary}`, start));
}

/** The sound streams of a file, each as "codec,title". */
function soundStreams(file) {
  return execFileSync("ffprobe", ["-v", "error", "-select_streams", "a", "-show_entries",
    "stream=codec_name:stream_tags=handler_name", "-of", "csv=p=0", file], { encoding: "utf8" }).trim().split("\n");
}

/**
 * The program with a buffer from `prepare`, pointed at the fake site, its clips in a folder of the test's, and
 * the viewer showing times from the replay's start, so a typed Begin and End are seconds; once its Share
 * button shows.
 */
async function openForSharing(context, program, site, prepare, env = {}) {
  const clips = tempDir("tickreel-clips-");
  const { origin } = await startProgram(program, { prepare, env: { ...site.env, ...env }, config: { clipsDir: clips } });
  const videoTimes = {
    newPage: async () => {
      const page = await context.newPage();
      await page.addInitScript(() => localStorage.setItem("tickreel.timeMode", JSON.stringify("video")));
      return page;
    },
  };
  const { page, problems } = await openViewer(videoTimes, origin);
  const requests = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/")) requests.push({ method: r.method(), path: new URL(r.url()).pathname, body: r.postData() });
  });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await waitFor(() => page.locator("#btn-share").isVisible(), LONG, "the Share button");
  return { page, problems, requests, clips };
}

/** Clicks Share for a range it can't share as it is; the question shown, after checking its title. */
async function askedWhenSharing(page, title) {
  await page.locator("#btn-share").click();
  const dialog = page.locator(".dialog-share-big[open]");
  await dialog.waitFor({ timeout: LONG });
  assertEqual(await dialog.locator("#share-big-title").textContent(), title, "the question's title");
  return dialog;
}

const shareTitle = (page) => page.locator("#btn-share").getAttribute("title");
const isOver = (page) => page.locator("#btn-share").evaluate((b) => b.classList.contains("over"));
const cardTitle = (page) => page.locator(".share-card .share-title").textContent();
const cardNote = (page) => page.locator(".share-card .share-note").textContent();
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const actions = (page) => page.locator(".share-card .share-actions button").allTextContents();

async function waitForCard(page, title, what, limit = LONG) {
  try {
    await waitFor(async () => (await cardTitle(page)) === title, limit, what ?? `the card's "${title}"`);
  } catch (e) {
    throw new Error(`${e.message}; the card shows "${await cardTitle(page)}": "${await cardNote(page)}"`);
  }
}

export function addShareTests(test, { program, browser }) {
  test("Share button: 1799 s against the 1800 s limit is too close to share, and its question offers no copy", async () => {
    const site = await startFakeSite(program);
    serveShare(site, join(tempDir("tickreel-upload-"), "upload.bin"));
    const start = Date.now() - 1_900_000;
    const { page, requests, problems, clips } = await openForSharing(browser(), program, site, (data) =>
      recordRun(data, { startMs: start, secs: 1800, sound: false, size: "64x36", rate: 2, segSecs: 10 }));
    // The button follows the range itself: with the video still and the status poll held, only the points move it.
    if (!(await page.evaluate(() => document.querySelector("video").paused))) await page.locator("#btn-play").click();
    await waitFor(() => page.evaluate(() => document.querySelector("video").paused), LONG, "the video paused");
    await page.route("**/api/status", () => {});
    await typePoint(page, "begin", "0:00");
    await typePoint(page, "end", "29:59");
    const long = "29:59.0 long: too close to the 30 minutes a shared clip can be (Ctrl+Shift+S)";
    await waitFor(async () => (await shareTitle(page)) === long, LONG, "the too-long title");
    assert(await isOver(page), "the button is marked over");

    const dialog = await askedWhenSharing(page, "Too long to share");
    assertEqual(await dialog.locator(".share-big-line").allTextContents(), [
      "This range is 29:59.0 long: too close to the 30 minutes a shared clip can be. Save clip starts at the keyframe up to a second before Begin, so the clip would come out longer than that.",
      "Set a range a second or two shorter and share that.",
    ], "its lines");
    assertEqual(await dialog.locator("button").allTextContents(), ["OK"], "no smaller copy offered");
    assert(requests.some((r) => r.path === "/api/share/limits"), "the limits asked again");
    await dialog.locator("button").click();
    await dialog.waitFor({ state: "detached", timeout: LONG });
    assertEqual(requests.filter((r) => ["/api/clip", "/api/export", "/api/share/start"].includes(r.path)), [],
      "nothing saved or shared");
    assertEqual(readdirSync(clips), [], "the clips folder");
    assertEqual(site.requests().filter((r) => r.method === "POST"), [], "nothing uploaded");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Share button: 98 MB against 100 MiB offers a smaller copy, exported \"small\" and shared; Settings lists its link", async () => {
    const site = await startFakeSite(program);
    const upload = join(tempDir("tickreel-upload-"), "upload.bin");
    serveShare(site, upload);
    const start = Date.now() - 120_000;
    const { page, requests, problems, clips } = await openForSharing(browser(), program, site, (data) => {
      recordRun(data, { startMs: start, secs: 54, bitrate: "16M" });
      writeAudioStreams(data, { [start]: ["game"] });
    });
    const timeline = await page.evaluate(() => fetch("/api/timeline?hold=0").then((r) => r.json()));
    const end = secondsEstimatedAt(timeline.segments, 98 * MIB);
    await typePoint(page, "begin", "0:00");
    await typePoint(page, "end", `${Math.floor(end / 60)}:${(end % 60).toFixed(1).padStart(4, "0")}`);
    const big = "About ~98 MB: too close to the 100 MB limit to be sure it fits, so Share offers a smaller copy (Ctrl+Shift+S)";
    await waitFor(async () => (await shareTitle(page)) === big, LONG, "the too-big title");
    assert(await isOver(page), "the button is marked over");

    const dialog = await askedWhenSharing(page, "Too big to share as it is");
    const lines = await dialog.locator(".share-big-line").allTextContents();
    assert(lines[0].startsWith("About ~98 MB: too close to the 100 MB limit to be sure it fits."), lines[0]);
    assert(lines[1].startsWith("Tickreel can make a smaller copy that fits: an H.264 MP4 "), lines[1]);
    assertEqual(await dialog.locator("button").allTextContents(), ["Cancel", "Make a smaller copy & share"], "its buttons");
    await dialog.locator("button", { hasText: "Make a smaller copy & share" }).click();

    await waitForCard(page, "Link copied", "the smaller copy's link", EXPORT_LIMIT);
    const exported = requests.find((r) => r.path === "/api/export");
    assertEqual(JSON.parse(exported.body).format, "small", "the export's format");
    const small = readdirSync(clips).filter((f) => f.endsWith(" (small).mp4"));
    assertEqual(small.length, 1, `one smaller copy in ${readdirSync(clips)}`);
    const started = JSON.parse(requests.find((r) => r.path === "/api/share/start").body);
    assertEqual(started.path, join(clips, small[0]), "the smaller copy is what was shared");
    assert(uploadedVideo(upload).equals(readFileSync(join(clips, small[0]))), "the upload holds the smaller copy");
    const url = `${site.env.TICKREEL_SITE_ORIGIN}/c/${ID}`;
    await waitFor(async () => (await clipboard(page)) === url, LONG, "the link copied by itself");

    await page.locator("#btn-settings").click();
    await page.locator("#settings[open]").waitFor({ timeout: LONG });
    await page.locator("#set-tab-saved").click();
    const list = page.locator("#set-share-links");
    await waitFor(() => list.isVisible(), LONG, "the links in Settings");
    assertEqual(await list.locator(".share-links-head").textContent(), "Your shared link", "the list's head");
    assertEqual(await list.locator(".share-link-file").allTextContents(), [small[0]], "the listed file");
    assertEqual(await list.locator(".share-link-row small").textContent(), "until 12 March 2099 · web player", "its line");
    assertEqual(await list.locator(".share-link-row button").allTextContents(), ["Copy", "Open", "Delete"], "its actions");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Share card: the ticked voices are sent, and the card follows the upload to its link with Copy, Open and two-click Delete, or offers Try again", async () => {
    const site = await startFakeSite(program);
    const work = tempDir("tickreel-upload-");
    const upload = join(work, "upload.bin");
    const go = join(work, "go");
    const bin = join(work, "bin");
    const opened = join(work, "opened.txt");
    mkdirSync(bin);
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\necho "$#:$1" > ${opened}.tmp && mv ${opened}.tmp ${opened}\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    site.routes([{ method: "GET", path: "/api/share/check", status: 503, content_type: "application/json",
      body: JSON.stringify({ message: "Sharing is resting for a moment" }) }]);
    const start = Date.now() - 120_000;
    const { page, requests, problems, clips } = await openForSharing(browser(), program, site, (data) => {
      recordRun(data, { startMs: start, secs: 24, tracks: 2, bitrate: "12M" });
      writeAudioStreams(data, { [start]: ["game", "discord"] });
    }, { PATH: `${bin}:${process.env.PATH}` });
    await typePoint(page, "begin", "0:02");
    await typePoint(page, "end", "0:22");
    await waitFor(async () => (await shareTitle(page)).startsWith("Save clip, then upload it for a link that works 30 days: about "),
      LONG, "the title of a range that fits");
    assert(!(await isOver(page)), "not marked over");

    // Clicks what starts a share and answers its voices question; when none comes, says what the page did instead.
    const shareAndAnswer = async (start) => {
      const sent = requests.length;
      await start.click();
      const sound = page.locator(".dialog-share-sound[open]");
      await sound.waitFor({ timeout: LONG }).catch(async (e) => {
        const toast = await page.locator("#toast").textContent().catch(() => null);
        const since = requests.slice(sent).map((r) => `${r.method} ${r.path}`).filter((r) => !r.endsWith("/api/status"));
        throw new Error(`no voices question (toast: ${JSON.stringify(toast)}; requests: ${since.join(", ") || "none"}): ${e.message}`);
      });
      assertEqual(await sound.locator("#share-sound-title").textContent(), "Share the voices too?", "the sound question");
      assertEqual(await sound.locator("label.check").allTextContents(),
        [" Include Discord voicesWhoever you were in a call with"], "its one option");
      await sound.locator("#share-sound-0").check();
      await sound.locator("button", { hasText: "Share" }).click();
    };
    await shareAndAnswer(page.locator("#btn-share"));
    const clip = readdirSync(clips).find((f) => f.endsWith(".mp4"));
    await waitForCard(page, `Couldn't share ${clip}`);
    assertEqual(await cardNote(page), "Sharing is resting for a moment", "the failure's sentence");
    assertEqual(await actions(page), ["Try again"], "the failed card's action");

    serveShare(site, upload, { hold_after: 1 << 20, hold_until: go });
    await shareAndAnswer(page.locator(".share-card button", { hasText: "Try again" }));
    const starts = () => requests.filter((r) => r.path === "/api/share/start").map((r) => JSON.parse(r.body));
    await waitFor(() => starts().length === 2, LONG, "the second start");
    assertEqual(starts(), [{ path: join(clips, clip), voices: ["discord"] }, { path: join(clips, clip), voices: ["discord"] }],
      "the ticked voices sent each time");
    const uploading = new RegExp(`^Uploading ${clip.replace(/[.()]/g, "\\$&")}… (\\d+)%$`);
    const percent = await waitFor(async () => uploading.exec(await cardTitle(page)), LONG, "the upload's progress");
    assert(Number(percent[1]) < 100, `${percent[1]}% while the site holds the upload`);
    assertEqual(await actions(page), ["Cancel"], "the running card's action");
    writeFileSync(go, "");

    await waitForCard(page, "Link copied");
    const copy = join(work, "copy.mp4");
    writeFileSync(copy, uploadedVideo(upload));
    assertEqual(soundStreams(copy), ["aac,Game + Discord"], "the upload's one sound, mixed from both");
    assertEqual(await actions(page), ["Copy", "Open", "Delete"], "the link's actions");
    const url = `${site.env.TICKREEL_SITE_ORIGIN}/c/${ID}`;
    assertEqual(await page.locator(".share-card .share-url").getAttribute("title"), url, "the link line's address");
    await waitFor(async () => (await clipboard(page)) === url, LONG, "the link copied once by itself");
    await page.evaluate(() => navigator.clipboard.writeText(""));
    await page.locator(".share-card button", { hasText: "Copy" }).click();
    await waitFor(async () => (await page.locator("#toast").textContent()) === "Link copied", LONG, "the Copy toast");
    assertEqual(await clipboard(page), url, "copied again by Copy");
    await page.locator(".share-card button", { hasText: "Open" }).click();
    await waitFor(() => existsSync(opened), LONG, "xdg-open started");
    assertEqual(readFileSync(opened, "utf8"), `1:${url}\n`, "xdg-open given the link alone");

    const remove = page.locator(".share-card button.danger");
    await remove.click();
    assertEqual(await remove.textContent(), "Click again to delete", "the first click asks again");
    // The second click comes within the 4 s the first one arms it for.
    assert(!requests.some((r) => r.path.endsWith("/delete")), "nothing deleted after one click");
    await remove.click();
    await waitForCard(page, "Link deleted");
    assertEqual(await cardNote(page), "The page and the video are gone from the site.", "the deleted card's note");
    const deletes = site.requests().filter((r) => r.method === "DELETE");
    assertEqual(deletes.map((r) => [r.path, r.headers.Authorization]), [[`/api/share/${ID}`, `Bearer ${TOKEN}`]], "the delete");
    assertEqual(await page.evaluate(() => fetch("/api/shares").then((r) => r.json())), { links: [] }, "no link kept");

    // A second share copies its own link too. The page learns that the first share ended from its next status
    // poll; a click before that is told another share is running.
    await waitFor(async () => !(await page.evaluate(() => fetch("/api/status").then((r) => r.json())
      .then((s) => ["checking", "preparing", "uploading"].includes(s.share?.job?.state)))), LONG, "the first share ended");
    const polled = requests.length;
    await waitFor(() => requests.slice(polled).filter((r) => r.path.endsWith("/api/status")).length >= 2, LONG,
      "the page's status asked twice since");
    await page.evaluate(() => navigator.clipboard.writeText(""));
    await shareAndAnswer(page.locator("#btn-share"));
    await waitForCard(page, "Link copied", "the second share's link");
    await waitFor(async () => (await clipboard(page)) === url, LONG, "the second link copied by itself");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
