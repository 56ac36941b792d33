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

/**
 * A friend's Vorkath kill in 6 s of replay data: the fight from 0.6 s to 5 s with its report beside their PB,
 * one of Vorkath's attacks prayed against wrongly at 1.2 s, and the big hit of 32 it made at 2.4 s.
 */
function theirKill() {
  const vorkath = { name: "Vorkath", npcId: 8061, source: "combatlogger" };
  const fight = { killId: "k1", name: "Vorkath", ts: 5000, tick: 1007, startTs: 600, startTick: 1000 };
  const report = {
    ...fight, kc: 12, keptId: null, ticks: 7, gameSecs: 4.4, prayerSwitches: 1,
    uptime: { attacks: 2, ticks: 7, basis: "weapon", percent: 100, possible: 2, ticksLost: 0,
      weapons: [{ attacks: 2, id: 4151, name: "Abyssal whip", speed: 4, rapid: false, spells: false }] },
    damage: { dealt: 750, taken: 32, dps: 170.5, hits: 2, misses: 0, maxHit: 400 },
    supplies: { food: 0, doses: 0, items: [] },
  };
  const compare = {
    earlier: 4, pbKc: 9, pbKeptId: null, pbTs: -3_600_000,
    pb: { fightSecs: 4.2, uptime: 85, dealt: 750, taken: 30, prayerSwitches: 2, food: 1, doses: 1 },
    average: { fightSecs: 5.5, uptime: 70.2, dealt: 740.5, taken: 60.5, prayerSwitches: 3.5, food: 2.5, doses: 1.5 },
  };
  const bigHit = { kind: "hit", ts: 2400, tick: 1003, amount: 32, hits: [32], hp: 67, maxHp: 99, rank: 1, style: "magic",
    protection: "wrong", live: false, from: { basis: "attack", names: ["Vorkath"] } };
  return {
    v: 1, app: "1.7.1",
    clip: { duration: 6, kind: "boss", title: "Vorkath", detail: "KC 12", bossKey: "vorkath", kc: 12, fightSecs: 4.4, focus: 5000 },
    events: [
      { type: "npc_attack", ts: 1200, tick: 1001, npc: "8061-1", anim: 7952, style: "magic", ...vorkath },
      { type: "npc_kill", ts: 5000, tick: 1007, fightStartTs: 600, fightStartTick: 1000, killId: "k1", level: 732, ...vorkath },
      { type: "boss_kc", ts: 5300, boss: "Vorkath", kc: 12, duration: 4.4, killId: "k1", fightStartTs: 600,
        fightStartTick: 1000, source: "dink" },
    ],
    ticks: [[600, 1000, 99, 99, 70, 70], [2400, 1003, 67, 99, 69, 70]],
    pvm: {
      fights: [{ boss: "Vorkath", reply: { boss: "Vorkath", report, compare } }],
      attacks: {
        from: null, settled: null, live: null, prayers: [{ from: 600, to: 5000, style: "melee" }],
        attacks: [{ ts: 1200, tick: 1001, name: "Vorkath", style: "magic", basis: "hit", damage: 32, hitTs: 2400,
          hitTick: 1003, prayer: "Protect from Melee", verdict: "wrong", live: false }],
      },
      moments: {
        live: null, rules: { perKind: 5, bigHitPercent: 15, closeCallPercent: 20, minGapTicks: 3 },
        fights: [{ ...fight, maxHp: 99, gapsKnown: true, gapsMissing: null, moments: [bigHit] }],
      },
      deaths: [],
    },
  };
}

const HOSTILE_CLIP = { v: 1, app: "1.7.1", clip: { duration: 6, kind: "boss", title: HOSTILE, detail: "Kill 412" } };

function shareFiles(dir, data = HOSTILE_CLIP) {
  const video = join(dir, "share.mp4");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", "-shortest", video]);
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
    await page.locator("#saved-boss").selectOption("kind:imported");
    await page.locator(".sv-import button").click();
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
    // Status polls that fail say nothing about the import: the question stays up through them.
    let failed = 0;
    await page.route("**/api/status", (route) => {
      failed += 1;
      return route.abort();
    });
    await waitFor(() => failed >= 4, LONG, "failed status polls");
    await page.unroute("**/api/status");
    assert(await page.locator(".dialog-import").evaluate((d) => d.open), "the question still asked");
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

  test("an import that ends while its dialog shows opens the friend's replay", async () => {
    const site = await startFakeSite(program);
    const files = shareFiles(tempDir("tickreel-share-"), theirKill());
    // The video comes after 3 s, so that the download is seen while the dialog waits for its end.
    serveShare(site, files, 3000);
    const { origin } = await startProgram(program, { env: site.env });
    const page = await browser().newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    await pasteLink(page, origin, `${site.env.TICKREEL_SITE_ORIGIN}/c/${ID}`);
    await page.locator('[data-import="accept"]').waitFor({ timeout: LONG });
    await page.click('[data-import="accept"]');
    const downloading = /^Downloading… \S+ \S+ of \S+ \S+$/;
    await waitFor(async () => downloading.test(await text(page, ".import-doing")), LONG, "received of the size");

    const row = page.locator("#saved-list li.sv-imported.selected");
    await row.waitFor({ timeout: LONG });
    assert(await page.locator(".dialog-import").evaluate((d) => !d.open), "the dialog closed");
    assert((await text(page, "#viewing-info")).startsWith("Friend's replay · Vorkath · imported today"), "the viewing chip");
    assertEqual(await text(page, "#live-label"), "Back to live", "the live button");
    await waitFor(() => page.evaluate(() => document.querySelector("video").readyState >= 1), LONG, "its video");
    const keptId = await row.getAttribute("data-id");
    const timeline = await page.evaluate((id) => fetch(`/api/kept/${id}/timeline`).then((r) => r.json()), keptId);
    assertEqual(timeline.kept.shareId, ID, "the opened replay is the share's");

    await page.locator("#tab-kills").click();
    const boss = page.locator("#kill-list li.kl-boss");
    await boss.locator(".fr-link").click();
    const report = page.locator("dialog.fr");
    await report.waitFor({ state: "visible", timeout: LONG });
    assert((await text(page, "#fr-title")).startsWith("Fight report · Vorkath"), "the report's title");
    assert((await text(page, "dialog.fr thead")).includes("Their PB"), "their PB beside the kill");
    assert((await text(page, "dialog.fr .fr-note")).startsWith("Their PB is their fastest earlier Vorkath kill"), "the note");
    await page.keyboard.press("Escape");
    await report.waitFor({ state: "hidden", timeout: LONG });

    await page.locator("#timeline .tl-atk .atk-miss").first().waitFor({ state: "attached", timeout: LONG });
    assertEqual(await page.locator("#timeline.has-attacks").count(), 1, "the attacks lane");
    await boss.locator("time").click();
    const moment = page.locator(".moments .mo-row b");
    await moment.first().waitFor({ timeout: LONG });
    assertEqual(await moment.allTextContents(), ["Big hit: 32"], "the moments of their replay data");

    assertEqual(await page.evaluate(() => fetch("/api/import").then((r) => r.json())), null, "the job dismissed");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
