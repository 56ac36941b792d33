// @vitest-environment happy-dom
// Every row hint and "?" tip of the Settings panes, as the dialog shows them.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { SettingsDialog } from "../../../src/settings/settings_dialog";
import { StorageRows } from "../../../src/settings/storage_settings";
import type { Status } from "../../../src/api/status";
import { loadPage, pointApiAt } from "../page";

const STATUS: Status = { video: { av1: null, av1Candidates: ["av1_vaapi"], fixed: false, format: "h264", recording: "h264" } };

// [the row's label, its hint (null: none), its tip (null: none)]
const TEXTS: [string, string | null, string | null][] = [
  ["Replay buffer", null,
    "How far back you can watch. Older footage is trimmed as new footage comes in; Saved replays aren't. A size limit is in Storage."],
  ["Video format", null,
    "H.264 plays everywhere. AV1 usually looks as good in about half the space, so the same buffer takes about half the disk, " +
    "but only recent graphics cards record it (AMD RX 7000, Intel Arc or newer); without one, H.264 is recorded. A change " +
    "applies at once; older footage stays as it was. Clips of AV1 footage are AV1 MP4s: browsers, Discord and VLC play them, " +
    "older players may need an AV1 decoder (dav1d). MP4 exports are always H.264."],
  ["Instant replay hotkey", "Opens the replay 30 s back and plays it", null],
  ["\"Mark this moment\" hotkey", "Saves the minute before it and 10 s after",
    "Saves the minute before you press it and 10 s after to the Saved library. The tray menu has Mark this moment too."],
  ["\"Save last\" hotkey", null,
    "Saves the last seconds straight to the clips folder as an MP4, without opening the replay, once the moment you pressed " +
    "it is recorded. Its name says when, and the boss or raid when that's known. The tray icon's tooltip says when it's saved."],
  ["When I close the window", null,
    "With the window's X, Alt+F4 or the taskbar's Close. The instant-replay hotkey and the replay buffer only work while " +
    "Tickreel runs. The tray menu's Quit always quits."],
  ["Save boss kills and raids", "From just before the fight to just after the kill", null],
  ["Save deaths", "The minute before you died", null],
  ["Saved library limit", "Oldest go first, starred ones never. 0 means no limit",
    "Past this size the oldest saved replays are deleted, right away when you lower it. Starred ones stay and don't count towards it."],
  ["Clips folder", "Where Save clip, exports and highlight clips go",
    "Save clip, the \"Save last\" hotkey's clips and the exports go here, and highlight clips into its Highlights folder. " +
    "Clips saved before stay where they are."],
  ["Share links", "Upload a clip for a link that works for 30 days",
    "Share (next to Save clip, and on a saved clip or MP4 export) uploads the clip to Tickreel's website and copies a link to " +
    "a page that plays it; Discord shows it as a video. Anyone with the link can watch it until it's deleted, 30 days later " +
    "or when you delete it here. Only the video goes up, with a random number for this PC that limits how many clips can be " +
    "shared from it. Off: no Share buttons."],
  ["Highlight clips", "Saved by themselves, in Highlights in the clips folder",
    "When one of these happens, a clip from 20 s before it to 5 s after (a PB: the whole fight) is saved by itself in the " +
    "Highlights folder in the clips folder, once its footage is recorded. It comes from Dink (PBs, and pets, collection log " +
    "slots and loot when those post to Tickreel too), RuneLite's Screenshot plugin (pets, collection log slots, valuable " +
    "drops) and Loot Logger (each kill's loot). The same moment told twice is one clip."],
  ["New personal bests", "The whole fight, by the game's timer", null],
  ["Valuable drops", "A kill's or chest's loot worth at least this", null],
  ["Recordings folder", null,
    "The replay buffer and the Saved library. When you pick another folder they move there: recording pauses until they're " +
    "in, and the replay loads again."],
  ["Buffer size limit", "0 means no limit: the buffer's length decides",
    "0 means no size limit: the replay buffer's length (under Recording) decides."],
  ["Smart buffer: keep fights longer", "When it's full, footage outside fights goes first",
    "When the buffer is full, footage outside fights (banking, skilling) goes first, so more fights fit. The newest 10 minutes go last."],
  ["Keep raids and boss instances whole", "Not trimmed while you're inside one (up to 3 hours)",
    "Nothing is trimmed while you're inside a raid or boss instance (up to 3 hours) or for 10 minutes after you leave."],
  ["RuneLite", null,
    "Kills, deaths and game ticks come from RuneLite plugins, set up once in RuneLite's settings. The app checks those " +
    "settings, and can set them for you while RuneLite is closed. A step is ticked once the app has heard from its plugin."],
  ["Read RuneLite's screenshots and logs", "Screenshot, Loot Logger and Rivira Voveze files",
    "The files the Screenshot, Loot Logger and Rivira Voveze plugins write. Dink sends its kill counts and deaths to the app either way."],
  ["Item pictures", "Downloaded once from RuneLite's site. Off: item names",
    "Each item's picture is downloaded once from RuneLite's item picture service and kept; only the item's number is sent. " +
    "Off: the items' names are shown instead."],
  ["Check for updates automatically", "At start and once a day", null],
  ["Install updates", null,
    "When I quit: a new version downloads in the background (its signature is checked) and installs when you quit Tickreel " +
    "(which doesn't start again then) or the next time it starts. The update bar (or the Update chip) can install it at " +
    "once. Ask me: nothing installs until you click Update now."],
  ["Setup guide", "RuneLite's folder and plugins, the hotkeys, start-up", null],
  ["Feedback", "A bug, an idea or anything else: it goes to the maker when you click Send", null],
  ["Send crash reports", "Only after a crash. What's personal is taken out",
    "If Tickreel crashes, it notes what went wrong in its data folder. The next time it starts it can send that, with the " +
    "diagnostics report (character names, your user name, the PC's name and webhook addresses taken out; with My microphone " +
    "on, it names your microphones, without a person's name in one), to Tickreel's website, where it's kept for 30 days to " +
    "help fix the crash. Ask me: it asks each time. Nothing is sent unless you say so."],
];

const SETTINGS = { bufferMinutes: 60, bufferMaxGb: 0, encounterMaxMinutes: 180, clipSeconds: 30, videoFormat: "h264", highlightDrops: false };

/** The row (or heading) whose own label reads `label`. */
function rowOf(label: string): { hint: string | null; tip: string | null } {
  const labels = [...document.querySelectorAll("#settings .set-label, #settings h3, #settings h4")];
  const found = labels.filter((e) => e.firstChild?.textContent?.trim() === label);
  expect(found, label).toHaveLength(1);
  const at = found[0]!;
  if (at.tagName === "H3" || at.tagName === "H4") {
    const next = at.nextElementSibling;
    return { hint: next?.matches("p.hint:not([data-status])") ? next.textContent : null, tip: at.querySelector<HTMLElement>("button.info")?.dataset.tip ?? null };
  }
  const row = at.closest(".set-row")!;
  const hint = [...row.children].find((c) => c.matches("p.hint:not([data-status])"));
  return { hint: hint?.textContent ?? null, tip: row.querySelector<HTMLElement>("button.info")?.dataset.tip ?? null };
}

describe("the texts of the Settings panes", () => {
  afterAll(() => vi.unstubAllGlobals());
  beforeAll(async () => {
    loadPage();
    pointApiAt("http://127.0.0.1:1");
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ settings: SETTINGS, restartRequired: [] }), { status: 200 }));
    let storage: StorageRows | null = null;
    const dialog = new SettingsDialog(document.getElementById("settings") as HTMLDialogElement, {
      toast: () => {},
      saved: () => {},
      page: { status: STATUS, covered: false, subscribe: () => {} },
      folders: () => storage!,
    });
    const folders = document.getElementById("folders")!;
    storage = new StorageRows(document.getElementById("settings")!, folders, {
      page: { status: STATUS }, error: () => {}, bufferMinutes: () => 60, bufferGb: () => 0,
    });
    await dialog.open();
    storage.render();
  });

  it.each(TEXTS)("%s", (label, hint, tip) => {
    expect(rowOf(label)).toEqual({ hint, tip });
  });
});
