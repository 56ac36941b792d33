// Browser tests of a friend's share link against the program itself, which looks the share up on the fake
// maker's site, downloads an FFmpeg-made video from it and saves it as a friend's replay.
import { execFileSync } from "node:child_process";
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { assert, assertEqual, startFakeSite, startProgram, tempDir, waitFor } from "./harness.mjs";

const LONG = 60000;
const ID = "abcdefghijKLMNOPQR01-_";
const OTHER = "ZZZZZZZZZZZZZZZZZZZZZZ";
const HOSTILE = "<img src=x onerror=window.__pwned=1>";

function shareFiles(dir) {
  const video = join(dir, "share.mp4");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", "-shortest", video]);
  const data = { v: 1, app: "1.7.1", clip: { duration: 6, kind: "boss", title: HOSTILE, detail: "Kill 412" } };
  const replay = join(dir, "replay.gz");
  writeFileSync(replay, gzipSync(JSON.stringify(data)));
  return { video, replay, bytes: statSync(video).size };
}

/** The share's look-up answers, and its video after `delayMs`. */
function serveShare(site, files, delayMs = 0) {
  const routes = [
    { method: "HEAD", path: `/c/${ID}.mp4`, declared_length: files.bytes },
    { method: "GET", path: `/api/share/${ID}/replay`, file: files.replay, headers: { "Content-Encoding": "gzip" } },
    { method: "GET", path: "/api/share/check", body: JSON.stringify({ maxBytes: 104857600 }) },
    { method: "GET", path: `/c/${ID}.mp4`, file: files.video, delay_ms: delayMs },
  ];
  site.routes(routes);
}

/** One of the player's own saved replays of 5 MB, so that importing goes over the library's limit. */
function ownReplay(data) {
  const folder = join(data, "kept", "1000");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "meta.json"), JSON.stringify({
    id: "1000", kind: "manual", title: "Mine", detail: "", icon: null, createdMs: 1000, startMs: 0, endMs: 0, focusMs: 0,
    durationSecs: 0, sizeBytes: 5 * 2 ** 20, starred: false, bossKey: null, kc: null, fightSecs: null, segments: [],
    events: [],
  }));
}

const text = (page, selector) => page.locator(selector).first().textContent();

export function addImportTests(test, { program, browser }) {
  async function pasteLink(page, origin, link) {
    await page.goto(`${origin}/`);
    await page.locator("#tab-saved").click();
    await page.locator("#btn-open-share").click();
    await page.locator(".dialog-import-link[open]").waitFor({ timeout: LONG });
    await page.fill(".dialog-import-link input", link);
    await page.click('.dialog-import-link [data-paste="open"]');
    await page.locator(".dialog-import[open]").waitFor({ timeout: LONG });
  }

  test("a pasted share link asks, downloads while hidden and tells its end; a second link is refused", async () => {
    const site = await startFakeSite(program);
    const files = shareFiles(tempDir("tickreel-share-"));
    serveShare(site, files, 4000);
    const { origin } = await startProgram(program, { env: site.env, config: { keptMaxGb: 0.005 }, prepare: ownReplay });
    const page = await browser().newPage();
    const host = new URL(site.env.TICKREEL_SITE_ORIGIN).host;
    await pasteLink(page, origin, `${host}/c/${ID}`);
    await waitFor(async () => (await text(page, "#import-title")).startsWith("Import "), LONG, "the question");
    assertEqual(await text(page, "#import-title"), `Import ${HOSTILE} from a share link?`, "the friend's title as text");
    assertEqual(await page.locator(".dialog-import img").count(), 0, "no markup from the friend");
    assertEqual(await text(page, ".import-facts"), `0:06 · ${Math.round(files.bytes / 2 ** 20)} MB`, "length and size");
    assert((await text(page, ".import-room")).includes("your oldest saved replay (5 MB) that isn't starred"), "the room notice");
    await page.click('[data-import="accept"]');
    await waitFor(async () => (await text(page, ".import-doing")).startsWith("Downloading… "), LONG, "the download");
    assert((await text(page, ".import-doing")).includes(" of "), "received of the size");
    const refused = await page.evaluate(async (other) => {
      const r = await fetch("/api/import/link", { method: "POST", headers: { "content-type": "application/json" },
        body: JSON.stringify({ link: `tickreel://c/${other}` }) });
      return [r.status, await r.text()];
    }, OTHER);
    assertEqual(refused, [409, "Another replay is being imported"], "the second link");
    await waitFor(() => page.locator(".import-refused").isVisible(), LONG, "the refused notice");
    await page.click('[data-import="hide"]');
    await waitFor(async () => (await text(page, "#toast"))?.startsWith(`Imported ${HOSTILE}: Saved → Friends' replays`), LONG, "the end's toast");
    assert(await page.locator("#toast button", { hasText: "Open" }).isVisible(), "Open in the toast");
    assertEqual(await page.evaluate(() => window.__pwned ?? null), null, "nothing of the friend's ran");
    await page.close();
  });
}
