// Browser tests of the analysis panels against the program itself: a buffer made by FFmpeg with a known
// whip kill of Vorkath in its journal (a prayer switch, hits taken, Dink's kill count, a death later), and
// saved replays of two Vorkath kills to compare.
import { linkSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, startProgram, waitFor } from "./harness.mjs";
import { recordRun, tickEvents, writeAudioStreams, writeEvents } from "./footage.mjs";
import { openViewer, showVideoTimes, videoTime } from "./timeline.mjs";

const LONG = 20000;
const SECS = 40;
const FIRST_TICK = 100;

/** The journal of one fight: a whip on ticks 110, 114 and 120, Vorkath dying on 130, the player on 160. */
export function fightEvents(start) {
  const tsOf = (tick) => start - 300 + (tick - FIRST_TICK) * 600;
  const at = (tick, event) => ({ ...event, ts: tsOf(tick), tick });
  const vorkath = { npc: "8061-1", npcId: 8061, name: "Vorkath", source: "combatlogger" };
  return [
    ...tickEvents(start - 300, start + SECS * 1000 - 300, FIRST_TICK),
    at(101, { type: "equipment", items: [{ slot: "weapon", id: 4151, name: "Abyssal whip" }, { slot: "head", id: 10828, name: "Helm of neitiznot" }] }),
    at(101, { type: "inventory", items: [{ id: 385, name: "Shark", qty: 4 }, { id: 995, name: "Coins", qty: 100000 }] }),
    at(101, { type: "prayers", active: ["Piety", "Protect from Melee"], overhead: "Protect from Melee" }),
    at(101, { type: "spec", energy: 1000 }),
    at(110, { type: "attack", anim: 1658, target: "8061-1" }),
    at(112, { type: "npc_attack", style: "magic", anim: 7952, ...vorkath }),
    at(113, { type: "damage_taken", amount: 30, hitsplat: "DAMAGE_ME" }),
    at(114, { type: "attack", anim: 1658, target: "8061-1" }),
    at(115, { type: "prayers", active: ["Piety", "Protect from Magic"], overhead: "Protect from Magic" }),
    at(118, { type: "npc_attack", style: "magic", anim: 7952, ...vorkath }),
    at(119, { type: "damage_taken", amount: 4, hitsplat: "DAMAGE_ME" }),
    at(120, { type: "attack", anim: 1658, target: "8061-1" }),
    at(130, { type: "npc_kill", fightStartTick: 110, fightStartTs: tsOf(110), killId: 1, level: 732, ...vorkath }),
    at(131, { type: "boss_kc", source: "dink", boss: "Vorkath", kc: 1 }),
    at(156, { type: "damage_taken", amount: 40, hitsplat: "DAMAGE_ME" }),
    at(158, { type: "damage_taken", amount: 45, hitsplat: "DAMAGE_ME" }),
    at(160, { type: "player_death", source: "dink", killer: "Vorkath" }),
  ];
}

/** A saved replay of one run's segments, linked from the buffer as a save leaves it. */
function writeEntry(data, id, segments, fields) {
  const folder = join(data, "kept", id);
  mkdirSync(folder, { recursive: true });
  const run = segments[0].run;
  const stored = segments.map((s) => {
    const file = `${run}_${s.file}`;
    linkSync(join(data, "buffer", run, s.file), join(folder, file));
    return { run, file, pdt: s.pdt, dur: s.dur, bytes: s.bytes };
  });
  const durationSecs = stored.reduce((a, s) => a + s.dur, 0);
  const meta = {
    id, kind: "boss", title: "Vorkath", detail: "", icon: null, createdMs: stored[0].pdt, startMs: stored[0].pdt,
    endMs: stored.at(-1).pdt + 2000, focusMs: 0, durationSecs, sizeBytes: stored.reduce((a, s) => a + s.bytes, 0),
    starred: false, bossKey: "vorkath", kc: null, fightSecs: null, events: [], segments: stored, ...fields,
  };
  writeFileSync(join(folder, "meta.json"), JSON.stringify(meta));
}

/** Two saved Vorkath kills: 12 s with the fight from 5 s to 10 s, and 8 s with it from 4 s to 7 s (the PB). */
export function twoKills(start) {
  return (data) => {
    const kill = (runStart, secs, from, to, kc) => {
      const segments = recordRun(data, { startMs: runStart, secs });
      const events = [
        { type: "npc_kill", source: "combatlogger", name: "Vorkath", killId: kc, ts: runStart + to * 1000, fightStartTs: runStart + from * 1000, fightStartTick: 10 },
        { type: "boss_kc", source: "dink", boss: "Vorkath", kc, ts: runStart + to * 1000 + 300 },
      ];
      writeEntry(data, String(runStart), segments, { focusMs: runStart + to * 1000, fightSecs: to - from, kc, detail: `KC ${kc}`, events });
    };
    kill(start, 12, 5, 10, 1);
    kill(start + 60_000, 8, 4, 7, 2);
    const friend = recordRun(data, { startMs: start + 120_000, secs: 6 });
    const friendId = String(start + 120_000);
    writeEntry(data, friendId, friend, { kind: "imported", imported: true, title: "A friend's Vorkath", focusMs: start + 121_000 });
    // Replay data the program can open but that isn't replay data the page can read.
    writeFileSync(join(data, "kept", friendId, "replay.json"), "{}");
  };
}

async function selectRow(page, kind) {
  const row = page.locator(`#kill-list li.kl-${kind}`).first();
  await row.waitFor({ timeout: LONG });
  // The row's time, away from its fight-report link and buttons.
  await row.locator("time").click();
  return row;
}

export function addPanelsTests(test, { program, browser, out }) {
  let fight = null;
  const fightProgram = async () => {
    const start = Date.now() - 120_000;
    fight ??= startProgram(program, {
      prepare: (data) => {
        recordRun(data, { startMs: start, secs: SECS });
        writeAudioStreams(data, { [start]: ["RuneLite"] });
        writeEvents(data, fightEvents(start));
      },
    });
    return fight;
  };

  test("the boss row's fight report shows the whip's uptime beside no comparison", async () => {
    const { origin } = await fightProgram();
    const { page, problems } = await openViewer(browser(), origin);
    const link = page.locator("#kill-list li.kl-boss .fr-link");
    await link.waitFor({ timeout: LONG });
    assertEqual(await link.textContent(), "Fight report", "link label");
    await link.click();
    const dialog = page.locator("dialog.fr");
    await dialog.waitFor({ state: "visible", timeout: LONG });
    assert((await page.locator("#fr-title").textContent()).startsWith("Fight report · "), "title");
    const uptime = dialog.locator("tr.fr-row", { hasText: "Attack uptime" });
    assertEqual(await uptime.locator(".fr-this b").textContent(), "80%", "uptime");
    const basis = await dialog.locator("tr.fr-basis").nth(1).textContent();
    assert(basis.endsWith("Abyssal whip (4 ticks). 3 ticks lost."), `uptime basis: ${basis}`);
    assertEqual(await dialog.locator(".fr-table.single thead th").count(), 2, "two columns");
    assert((await dialog.locator(".fr-note").textContent()).startsWith("No earlier Vorkath kill with a report"), "no-comparison note");
    await page.screenshot({ path: join(out, "panels-fight-report.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden", timeout: LONG });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the death row shows the recap over the video; a row moves the playhead; closed stays closed", async () => {
    const { origin } = await fightProgram();
    const { page, problems } = await openViewer(browser(), origin);
    await selectRow(page, "death");
    const recap = page.locator(".stage .dr");
    await recap.locator(".dr-row").first().waitFor({ timeout: LONG });
    const rows = recap.locator(".dr-row");
    assertEqual(await rows.count(), 10, "rows");
    assertEqual(await rows.last().locator(".dr-tick").textContent(), "Died", "last row");
    assert(/^Killed by Vorkath · tick \d+/.test(await recap.locator(".dr-sub").textContent()), "header");
    await page.screenshot({ path: join(out, "panels-death-recap.png") });
    const before = await videoTime(page);
    await rows.nth(2).click();
    await waitFor(async () => Math.abs((await videoTime(page)) - before) > 1, LONG, "the playhead at that tick");
    await recap.locator(".dr-close").click();
    assert(await recap.isHidden(), "closed");
    await selectRow(page, "death");
    await new Promise((r) => setTimeout(r, 300));
    assert(await recap.isHidden(), "still closed for that death");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("the loadout, the attacks lane's cross and the kill's big hits", async () => {
    const { origin } = await fightProgram();
    const { page, problems } = await openViewer(browser(), origin);
    await selectRow(page, "boss");
    const loadout = page.locator("#loadout");
    await waitFor(async () => (await loadout.locator(".lo-spec-text").textContent()) === "100%", LONG, "the spec");
    const chips = await loadout.locator(".lo-prayers .chip-pr").allTextContents();
    assert(chips[0]?.startsWith("Protect from"), `overhead first: ${chips}`);
    assertEqual(await loadout.locator('.lo-equip .lo-cell[title="Weapon: Abyssal whip"]').count(), 1, "the weapon");
    assertEqual(await loadout.locator('.lo-inv .lo-cell[title="Shark"]').count(), 4, "four sharks");
    await page.locator("#timeline .tl-atk .atk-miss").first().waitFor({ state: "attached", timeout: LONG });
    assert(await page.locator("#timeline.has-attacks").count() === 1, "the lane is shown");
    const moments = page.locator(".moments .mo-row b");
    await moments.first().waitFor({ timeout: LONG });
    assert((await moments.allTextContents()).some((t) => t.startsWith("Big hit: ")), "a big hit listed");
    // Each moment's kind is named by its icon, in the list, on the timeline and in the timeline's tip.
    assertEqual(await page.locator(".moments .mo-hit [role=img]").first().getAttribute("aria-label"), "Big hit", "the list's icon");
    const mark = page.locator("#timeline .mk-moment.mm-hit").first();
    assertEqual(await mark.locator("[role=img]").getAttribute("aria-label"), "Big hit", "the mark's icon");
    await mark.hover();
    await page.locator("#timeline .tl-tip .tip-row.mo-hit [role=img][aria-label='Big hit']").first().waitFor({ timeout: LONG });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("Worst moments that failed to load are asked again a minute on; the toggle and the Progress tab say what they show", async () => {
    const { origin } = await fightProgram();
    let failing = true;
    let asked = 0;
    const { page, problems } = await openViewer(browser(), origin, {
      before: async (p) => {
        await p.clock.install();
        await p.route("**/api/pvm/moments*", (route) => {
          asked += 1;
          return failing ? route.fulfill({ status: 503, body: "Not now" }) : route.continue();
        });
      },
    });
    await waitFor(() => asked >= 1, LONG, "the moments asked");
    failing = false;
    await page.clock.fastForward(61_000);
    // The next occasion: the list shown again.
    await page.locator("#show-moments").uncheck();
    await page.locator("#show-moments").check();
    await waitFor(() => asked >= 2, LONG, "the moments asked again");
    assertEqual(await page.locator("#moments-toggle").getAttribute("title"),
      "Your biggest hits taken, close calls and gaps in your attacking, from Rivira Voveze", "the toggle's tooltip");
    assertEqual(await page.locator("#tab-progress").getAttribute("title"),
      "Every boss and raid you've killed or died at: KC, PB, average and how your times go", "the Progress tab's tooltip");
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a boss kill with no saved kill of its boss has nothing to compare with", async () => {
    const { origin } = await fightProgram();
    const { page } = await openViewer(browser(), origin);
    await page.locator("#kill-list li.kl-boss .kl-compare").click();
    await waitFor(async () => (await page.locator("#toast").textContent())?.includes("There's no other saved Vorkath kill to compare with yet"), LONG, "the toast");
    await page.close();
  });

  let saved = null;
  const savedProgram = () => (saved ??= startProgram(program, { prepare: twoKills(Date.now() - 900_000) }));

  test("two saved kills of one boss play side by side from 3 s before their fights, kept in step", async () => {
    const { origin } = await savedProgram();
    const { page, problems } = await openViewer(browser(), origin);
    // Held playlists keep both sides still while the starting point is read.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/playlist.m3u8*", async (route) => {
      await held;
      await route.continue();
    });
    await page.locator("#tab-saved").click();
    const row = page.locator("#saved-list li.sv-item", { hasText: "KC 1" });
    await row.locator(".sv-compare").click();
    const picker = page.locator("#compare-pick");
    await picker.waitFor({ state: "visible", timeout: LONG });
    const checked = picker.locator("input[name=cmp-with]:checked");
    assertEqual(await checked.count(), 1, "one preselected");
    assert((await picker.locator("label:has(input:checked)").textContent()).includes("PB"), "the PB preselected");
    await picker.locator("button[type=submit]").click();
    await page.locator("#compare").waitFor({ state: "visible", timeout: LONG });
    assertEqual(await page.locator("#cmp-clock").textContent(), "−0:03.0 before the fight", "the shared start");
    release();
    await page.unroute("**/playlist.m3u8*");
    const sides = () => page.evaluate(() => [...document.querySelectorAll("#compare video")].map((v) => ({
      t: v.currentTime, paused: v.paused || v.seeking || v.readyState < 3,
    })));
    await waitFor(async () => (await sides()).every((s) => !s.paused), LONG, "both sides playing");
    let worst = 0;
    for (let i = 0; i < 10; i++) {
      const [a, b] = await sides();
      if (!a.paused && !b.paused) worst = Math.max(worst, Math.abs((a.t - 5) - (b.t - 4)));
      await new Promise((r) => setTimeout(r, 200));
    }
    assert(worst <= 0.35, `the sides drifted ${worst.toFixed(3)} s apart`);
    await waitFor(async () => (await page.locator("#cmp-b .cmp-state").textContent()) === "Ended", LONG, "the shorter side ended");
    await page.screenshot({ path: join(out, "panels-compare.png") });
    await page.keyboard.press("Escape");
    await page.locator("#compare").waitFor({ state: "hidden", timeout: LONG });
    assertEqual(problems, [], "page errors");
    await page.close();
  });

  test("a friend's replay whose data can't be read still plays, and says so; its clock stays its own", async () => {
    const { origin } = await savedProgram();
    const { page, problems } = await openViewer(browser(), origin, { before: showVideoTimes });
    await page.locator("#tab-saved").click();
    await page.locator("#saved-list li.sv-imported").click();
    await waitFor(async () => (await page.locator("#toast").textContent())?.includes("This friend's replay's data can't be read"), LONG, "the toast");
    await waitFor(async () => (await page.locator("#live-label").textContent()) === "Back to live", LONG, "the friend's replay open");
    await waitFor(() => page.evaluate(() => {
      const video = document.querySelector("video");
      return video.readyState >= 1 && Math.abs(video.duration - 6) < 1;
    }), LONG, "the friend's 6 s of video");
    assert(await page.locator("#timeline:not(.empty)").count() === 1, "the timeline");
    // Its times are only the clip's own: a click on its clock changes nothing, there or back on the buffer.
    const clockTitle = () => page.locator("#ro-clock").getAttribute("title");
    assertEqual(await clockTitle(), "Time into this friend's replay (its times are the clip's own)", "the friend's clock");
    await page.locator("#ro-clock").click();
    await page.locator("#btn-live").click();
    await waitFor(async () => (await page.locator("#live-label").textContent()) === "Jump to live", LONG, "back on the buffer");
    assertEqual(await clockTitle(), "Time into this replay (click for the time of day)", "the time mode chosen before");
    assertEqual(problems, [], "page errors");
    await page.close();
  });
}
