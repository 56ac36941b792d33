// The Settings dialog: eight tabs of the settings the viewer shows, saved by posting only what changed.
// Every row carries its hint and "?" tip; the Recording tab's status rows and About's list follow the status
// poll. The Sound pane, the folder rows with the recordings' move, the share links, the RuneLite panel and the
// diagnostics row come with their own components: each has an empty container here to mount into.

import { api } from "../api/api";
import { el, setShownText, showModal, statusLine } from "../base/dom";
import { errorMessage, formatMinutes } from "../base/format";
import { iconNode, type IconName } from "../base/icons";
import { InfoTips, infoButton } from "../base/info_tips";
import { loadTypedPref, savePref } from "../base/prefs";
import {
  bufferChoices,
  changedSettings,
  clipChoices,
  dropValue,
  fpsChoices,
  gigabytes,
  hotkeyValue,
  knownTab,
  restartText,
  sizeValidity,
  SETTINGS_TABS,
  type Choice,
  type SettingsTab,
} from "./settings_model";
import { SoundPane } from "./sound_pane";
import { aboutList, bufferEstimate, clipHint, hotkeyWarnings, videoFormatHint, videoFormatTip, unavailableRows } from "./settings_status";
import type { Status } from "../api/status";
import type { SettingsAnswer } from "../api/answers";
import type { PageStore } from "../page/page_store";

type Settings = Record<string, unknown>;

export interface SettingsDeps {
  toast: (text: string) => void;
  saved: () => void;
  /** The dialog opened: the components mounted in it load what they show. */
  opened?: () => void;
  /** Settings → About's Setup guide: opens the setup guide by hand. */
  setup?: () => void;
  /** Settings → About's Send feedback…: opens the feedback form. */
  feedback?: () => void;
  /** The folder rows: loaded with the settings, and their part of a save. */
  folders?: () => FolderHost;
  /**
   * The page's store: the last status, for the rows that follow it, and whether the window is covered, told
   * when that changes (the microphone meter polls only while it isn't).
   */
  page?: Pick<PageStore, "status" | "covered" | "subscribe">;
}

type Kind = "select" | "switch" | "hotkey" | "gb" | "millions" | "words" | "folder" | "level" | "mic";

interface Control {
  id: string;
  key: string;
  tab: SettingsTab;
  label: string;
  kind: Kind;
  choices?: (stored: unknown) => Choice[];
  words?: [string, string][];
  placeholder?: string;
  restart?: boolean;
  /** The line under the row; "" for one that is written later. */
  hint?: string;
  /** The "?" button's text; "" for one that is written later. */
  tip?: string;
  unit?: string;
  /** Lines under the row that follow the status, by element id. */
  lines?: string[];
  /** A heading that comes before the row. */
  heading?: Heading;
  /** The row shares the row before it (a value beside its switch). */
  beside?: boolean;
}

interface Heading {
  text: string;
  /** An anchor that opening the dialog can be pointed at. */
  id?: string;
  hint?: string;
  tip?: string;
}

const ADVANCED: Heading = { text: "Advanced" };

const HIGHLIGHTS: Heading = {
  text: "Highlight clips",
  id: "highlights",
  hint: "Saved by themselves, in Highlights in the clips folder",
  tip: "When one of these happens, a clip from 20 s before it to 5 s after (a PB: the whole fight) is saved by itself in " +
    "the Highlights folder in the clips folder, once its footage is recorded. It comes from Dink (PBs, and pets, " +
    "collection log slots and loot when those post to Tickreel too), RuneLite's Screenshot plugin (pets, collection " +
    "log slots, valuable drops) and Loot Logger (each kill's loot). The same moment told twice is one clip.",
};

const CONTROLS: Control[] = [
  {
    id: "set-buffer", key: "bufferMinutes", tab: "recording", label: "Replay buffer", kind: "select", choices: bufferChoices,
    tip: "How far back you can watch. Older footage is trimmed as new footage comes in; Saved replays aren't. A size limit is in Storage.",
    lines: ["set-estimate"],
  },
  { id: "set-fps", key: "fps", tab: "recording", label: "Frame rate", kind: "select", choices: fpsChoices, restart: true },
  {
    id: "set-video-format", key: "videoFormat", tab: "recording", label: "Video format", kind: "words",
    words: [["h264", "Compatible (H.264)"], ["av1", "Smaller files (AV1)"]], tip: "", lines: ["set-video-format-hint"],
  },
  {
    id: "set-hotkey", key: "hotkey", tab: "recording", label: "Instant replay hotkey", kind: "hotkey", placeholder: "Ctrl+Alt+R",
    restart: true, hint: "Opens the replay 30 s back and plays it", lines: ["set-hotkey-warn"],
  },
  {
    id: "set-bookmark-hotkey", key: "bookmarkHotkey", tab: "recording", label: "\"Mark this moment\" hotkey", kind: "hotkey",
    placeholder: "Ctrl+Alt+B", restart: true, hint: "Saves the minute before it and 10 s after",
    tip: "Saves the minute before you press it and 10 s after to the Saved library. The tray menu has Mark this moment too.",
    lines: ["set-bookmark-warn"],
  },
  {
    id: "set-clip-hotkey", key: "clipHotkey", tab: "recording", label: "\"Save last\" hotkey", kind: "hotkey", placeholder: "Ctrl+Alt+S",
    restart: true,
    tip: "Saves the last seconds straight to the clips folder as an MP4, without opening the replay, once the moment you " +
      "pressed it is recorded. Its name says when, and the boss or raid when that's known. The tray icon's tooltip says when it's saved.",
    lines: ["set-clip-warn"],
  },
  {
    id: "set-clip-secs", key: "clipSeconds", tab: "recording", label: "How much it saves", kind: "select", choices: clipChoices,
    lines: ["set-clip-hint"],
  },
  {
    id: "set-close-action", key: "closeAction", tab: "recording", label: "When I close the window", kind: "words",
    words: [["tray", "Keep running in the tray"], ["quit", "Quit Tickreel"], ["ask", "Ask me"]],
    tip: "With the window's X, Alt+F4 or the taskbar's Close. The instant-replay hotkey and the replay buffer only work " +
      "while Tickreel runs. The tray menu's Quit always quits.",
  },
  { id: "set-audio-game", key: "recordAudio", tab: "sound", label: "Game audio", kind: "switch" },
  { id: "set-level-game", key: "gameLevel", tab: "sound", label: "Game audio level", kind: "level" },
  { id: "set-audio-discord", key: "recordDiscord", tab: "sound", label: "Discord audio", kind: "switch" },
  { id: "set-level-discord", key: "discordLevel", tab: "sound", label: "Discord audio level", kind: "level" },
  { id: "set-audio-mic", key: "recordMic", tab: "sound", label: "My microphone", kind: "switch" },
  { id: "set-level-mic", key: "micLevel", tab: "sound", label: "Microphone level", kind: "level" },
  // The Sound pane's picker; the System default is saved as null.
  { id: "set-mic-device", key: "micDevice", tab: "sound", label: "Microphone", kind: "mic" },
  {
    id: "set-keep-bosses", key: "autoKeepBosses", tab: "saved", label: "Save boss kills and raids", kind: "switch",
    hint: "From just before the fight to just after the kill",
  },
  { id: "set-keep-deaths", key: "autoKeepDeaths", tab: "saved", label: "Save deaths", kind: "switch", hint: "The minute before you died" },
  {
    id: "set-kept-max", key: "keptMaxGb", tab: "saved", label: "Saved library limit", kind: "gb", unit: "GB",
    hint: "Oldest go first, starred ones never. 0 means no limit",
    tip: "Past this size the oldest saved replays are deleted, right away when you lower it. Starred ones stay and don't count towards it.",
  },
  { id: "set-clips-dir", key: "clipsDir", tab: "saved", label: "Clips folder", kind: "folder" },
  {
    id: "set-share", key: "shareEnabled", tab: "saved", label: "Share links", kind: "switch",
    hint: "Upload a clip for a link that works for 30 days",
    tip: "Share (next to Save clip, and on a saved clip or MP4 export) uploads the clip to Tickreel's website and copies a " +
      "link to a page that plays it; Discord shows it as a video. Anyone with the link can watch it until it's deleted, " +
      "30 days later or when you delete it here. Only the video goes up, with a random number for this PC that limits " +
      "how many clips can be shared from it. Off: no Share buttons.",
  },
  { id: "set-hl-pets", key: "highlightPets", tab: "saved", label: "Pets", kind: "switch", heading: HIGHLIGHTS },
  { id: "set-hl-pbs", key: "highlightPbs", tab: "saved", label: "New personal bests", kind: "switch", hint: "The whole fight, by the game's timer" },
  {
    id: "set-hl-drops", key: "highlightDrops", tab: "saved", label: "Valuable drops", kind: "switch",
    hint: "A kill's or chest's loot worth at least this",
  },
  {
    id: "set-hl-drop-value", key: "highlightDropValue", tab: "saved", label: "Least value of a valuable drop, in millions of gp",
    kind: "millions", unit: "M gp", beside: true,
  },
  { id: "set-hl-clog", key: "highlightCollectionLog", tab: "saved", label: "Collection log slots", kind: "switch" },
  { id: "set-rec-dir", key: "recordingsDir", tab: "storage", label: "Recordings folder", kind: "folder" },
  { id: "set-buffer-gb", key: "bufferMaxGb", tab: "storage", label: "Buffer size limit", kind: "gb", unit: "GB", hint: "", tip: "" },
  {
    id: "set-smart-buffer", key: "smartBuffer", tab: "storage", label: "Smart buffer: keep fights longer", kind: "switch",
    heading: ADVANCED, hint: "When it's full, footage outside fights goes first",
    tip: "When the buffer is full, footage outside fights (banking, skilling) goes first, so more fights fit. The newest 10 minutes go last.",
  },
  { id: "set-protect", key: "protectEncounters", tab: "storage", label: "Keep raids and boss instances whole", kind: "switch", hint: "", tip: "" },
  {
    id: "set-runelite-files", key: "readRuneliteFiles", tab: "runelite", label: "Read RuneLite's screenshots and logs", kind: "switch",
    restart: true, heading: ADVANCED, hint: "Screenshot, Loot Logger and Rivira Voveze files",
    tip: "The files the Screenshot, Loot Logger and Rivira Voveze plugins write. Dink sends its kill counts and deaths to the app either way.",
  },
  {
    id: "set-item-pictures", key: "itemPictures", tab: "loadout", label: "Item pictures", kind: "switch",
    hint: "Downloaded once from RuneLite's site. Off: item names",
    tip: "Each item's picture is downloaded once from RuneLite's item picture service and kept; only the item's number is " +
      "sent. Off: the items' names are shown instead.",
  },
  {
    id: "set-auto-update", key: "autoUpdateCheck", tab: "updates", label: "Check for updates automatically", kind: "switch",
    hint: "At start and once a day",
  },
  {
    id: "set-install-updates", key: "installUpdates", tab: "updates", label: "Install updates", kind: "words",
    words: [["onQuit", "When I quit"], ["ask", "Ask me"]],
    tip: "When I quit: a new version downloads in the background (its signature is checked) and installs when you quit " +
      "Tickreel (which doesn't start again then) or the next time it starts. The update bar (or the Update chip) can " +
      "install it at once. Ask me: nothing installs until you click Update now.",
  },
  {
    id: "set-crash-reports", key: "crashReports", tab: "about", label: "Send crash reports", kind: "words",
    words: [["ask", "Ask me"], ["always", "Always"], ["never", "Never"]],
    hint: "Only after a crash. What's personal is taken out",
    tip: "If Tickreel crashes, it notes what went wrong in its data folder. The next time it starts it can send that, with " +
      "the diagnostics report (character names, your user name, the PC's name and webhook addresses taken out; with My " +
      "microphone on, it names your microphones, without a person's name in one), to Tickreel's website, where it's kept " +
      "for 30 days to help fix the crash. Ask me: it asks each time. Nothing is sent unless you say so.",
  },
];

const TAB_ICONS: Record<SettingsTab, IconName> = {
  recording: "record",
  sound: "volume",
  saved: "keep",
  storage: "folder",
  runelite: "check",
  loadout: "shield",
  updates: "update",
  about: "info",
};

const RUNELITE_TIP = "Kills, deaths and game ticks come from RuneLite plugins, set up once in RuneLite's settings. The app " +
  "checks those settings, and can set them for you while RuneLite is closed. A step is ticked once the app has heard from its plugin.";

// Containers the other components mount into, by tab; one marked "top" comes before the tab's settings.
const MOUNTS: [SettingsTab, string, "top"?][] = [
  ["updates", "updates", "top"],
  ["saved", "sharing"],
  ["storage", "folders", "top"],
  ["runelite", "setup"],
  ["about", "diagnostics"],
];

function makeInput(c: Control): HTMLInputElement | HTMLSelectElement {
  if (c.kind === "select" || c.kind === "words") return el("select", { id: c.id });
  if (c.kind === "level") return el("input", { id: c.id, type: "range", min: "0", max: "150", step: "1" });
  if (c.kind === "switch") return el("input", { id: c.id, type: "checkbox" });
  if (c.kind === "gb") return sizeField(c.id);
  if (c.kind === "millions") return el("input", { id: c.id, type: "text", inputMode: "decimal", required: true });
  return el("input", { id: c.id, type: "text", required: true, placeholder: c.placeholder ?? "" });
}

/** A size in GB: a number of 0 or more, the field reporting anything else before a save sends it. */
function sizeField(id: string): HTMLInputElement {
  const input = el("input", { id, type: "text", inputMode: "decimal", required: true });
  const check = () => input.setCustomValidity(sizeValidity(input.value));
  input.addEventListener("input", check);
  return input;
}

function fillSelect(select: HTMLSelectElement, choices: [string, string][], value: string): void {
  select.replaceChildren(...choices.map(([v, label]) => el("option", { value: v, textContent: label })));
  select.value = value;
}

/** A line under a row: a hint, or a status line that stays hidden until it has something to say. */
function line(id: string, text = ""): HTMLParagraphElement {
  return el("p", { id, className: "hint", textContent: text });
}

function showLine(id: string, text: string, warn = false, title = ""): void {
  const p = document.getElementById(id);
  if (!p) return;
  p.textContent = text;
  p.hidden = !text;
  p.title = title;
  p.classList.toggle("warn", warn);
}

/** The folder settings come with their own rows (the storage rows), which save through this. */
/** The folders' part of a save: their changes, a problem that blocks it (and its row), or a question first. */
export interface FolderSave {
  changes: Settings;
  problem?: { text: string; row: HTMLElement };
  ask?: boolean;
}

export interface FolderHost {
  load(settings: Settings, defaults: SettingsAnswer["defaults"], move: SettingsAnswer["move"]): Promise<void>;
  saveStep(): FolderSave;
  armMove(on: boolean): void;
}

export class SettingsDialog {
  private loaded: Settings | null = null;
  private opening: Promise<void> | null = null;
  private saving = false;
  private readonly inputs = new Map<string, HTMLInputElement | HTMLSelectElement>();
  private readonly panes = new Map<SettingsTab, HTMLElement>();
  private readonly tabs = new Map<SettingsTab, HTMLButtonElement>();
  private readonly errorLine: HTMLElement;
  private readonly savedLine: HTMLElement;
  private readonly restartLine: HTMLElement;
  private readonly about: HTMLElement;
  private readonly cancel: HTMLButtonElement;
  private readonly saveButton: HTMLButtonElement;
  private readonly sound: SoundPane;

  constructor(private readonly dlg: HTMLDialogElement, private readonly deps: SettingsDeps) {
    new InfoTips(dlg);
    this.errorLine = el("p", { id: "set-error", className: "error", hidden: true });
    this.savedLine = el("p", { id: "set-saved", className: "notice", hidden: true });
    this.restartLine = el("p", { id: "set-restart", className: "hint", hidden: true });
    this.about = el("dl", { id: "set-about", className: "set-about" });
    this.cancel = el("button", { type: "button", className: "btn", id: "set-cancel", textContent: "Cancel" });
    this.saveButton = el("button", { type: "submit", className: "btn primary", id: "set-save", textContent: "Save" });
    this.build();
    this.sound = new SoundPane({ dialogOpen: () => this.isOpen(), covered: () => this.deps.page?.covered ?? false });
    dlg.addEventListener("close", () => this.sound.decide());
    deps.page?.subscribe((change) => {
      if (change === "covered") this.windowChanged();
    });
  }

  isOpen(): boolean {
    return this.dlg.open;
  }

  /**
   * Fetches the settings and opens; with an anchor, shows the tab that holds that element. Asked again while
   * it opens or is open (a second click on a slow machine), it loads nothing more: taking the settings again
   * would undo what was changed meanwhile.
   */
  open(anchor?: string): Promise<void> {
    if (this.dlg.open) {
      this.reveal(anchor);
      return Promise.resolve();
    }
    this.opening ??= this.load(anchor).finally(() => {
      this.opening = null;
    });
    return this.opening;
  }

  private async load(anchor?: string): Promise<void> {
    let answer: SettingsAnswer;
    try {
      answer = await api.settings();
    } catch {
      this.deps.toast("Can't reach the recorder");
      return;
    }
    this.take(answer);
    const mic = answer.settings.micDevice;
    this.sound.open(typeof mic === "string" && mic !== "" ? mic : null);
    this.errorLine.hidden = true;
    setShownText(this.savedLine, "");
    this.cancel.textContent = "Cancel";
    this.renderStatus(this.deps.page?.status ?? null, true);
    this.deps.opened?.();
    this.show(knownTab(loadTypedPref("settingsCategory")), false);
    const target = this.anchored(anchor);
    if (target) this.showTabOf(target);
    showModal(this.dlg);
    if (target) scrollToAnchor(target);
    this.sound.decide();
  }

  private anchored(anchor?: string): HTMLElement | null {
    return anchor ? this.dlg.querySelector<HTMLElement>(`#${CSS.escape(anchor)}`) : null;
  }

  /** Shows the tab that holds the anchor's element, scrolled to it. */
  private reveal(anchor?: string): void {
    const target = this.anchored(anchor);
    if (!target) return;
    this.showTabOf(target);
    scrollToAnchor(target);
  }

  close(): void {
    if (this.dlg.open) this.dlg.close();
  }

  /** The window was covered or uncovered, or got the focus: the microphone meter runs only while it can be seen. */
  private windowChanged(): void {
    this.sound.decide();
  }

  /** The status-driven rows: the Recording tab's estimate, format hint, hotkey warnings, the Sound rows and About's list. */
  renderStatus(status: Status | null, force = false): void {
    if (!force && !this.isOpen()) return;
    this.sound.renderStatus(status?.audio ?? null);
    const select = (id: string) => this.inputs.get(id)!.value;
    const estimate = bufferEstimate(Number(select("set-buffer")) || 0, status);
    showLine("set-estimate", estimate.text, estimate.warn, estimate.title);
    const format = videoFormatHint(select("set-video-format"), status);
    showLine("set-video-format-hint", format?.text ?? "", format?.warn, format?.title);
    this.dlg.querySelector<HTMLElement>("#set-video-format-info")!.dataset.tip = videoFormatTip(status);
    for (const [id, text] of hotkeyWarnings(status)) showLine(id, text, true);
    showLine("set-clip-hint", clipHint(select("set-clip-secs")));
    this.markUnavailable(unavailableRows(status));
    this.about.replaceChildren(...aboutList(status).flatMap(([term, value]) => [
      el("dt", { textContent: term }),
      el("dd", { textContent: value }),
    ]));
  }

  /** Rows this build can't act on keep their stored value, disabled, their hint saying why. */
  private markUnavailable(rows: Map<string, string>): void {
    for (const id of ["set-share", "set-crash-reports", "set-auto-update"]) {
      const why = rows.get(id);
      this.inputs.get(id)!.disabled = why !== undefined;
      const hint = document.getElementById(`${id}-hint`);
      const control = CONTROLS.find((c) => c.id === id)!;
      if (hint) showLine(hint.id, why ?? control.hint ?? "", why !== undefined);
    }
  }

  /** The values the controls hold now, over the loaded settings. */
  values(): Settings {
    const out: Settings = { ...(this.loaded ?? {}) };
    for (const c of CONTROLS) {
      const input = this.inputs.get(c.id);
      if (!input) continue;
      const stored = out[c.key];
      switch (c.kind) {
        case "select":
          out[c.key] = Number(input.value);
          break;
        case "level":
          // Moved and put back where it was, a slider sends nothing.
          out[c.key] = Math.round(Number(input.value));
          break;
        case "words":
          out[c.key] = input.value;
          break;
        case "switch":
          out[c.key] = (input as HTMLInputElement).checked;
          break;
        case "hotkey":
          out[c.key] = hotkeyValue(input.value, typeof stored === "string" ? stored : "");
          break;
        case "gb":
          out[c.key] = gigabytes(input.value);
          break;
        case "millions":
          out[c.key] = dropValue(input.value, typeof stored === "number" ? stored : 0);
          break;
        case "mic":
          // An older settings file without the key keeps it unsent while the System default stays picked.
          if (c.key in out || this.sound.value() !== null) out[c.key] = this.sound.value();
          break;
        case "folder":
          break;
      }
    }
    return out;
  }

  async save(): Promise<void> {
    if (!this.loaded || this.saving) return;
    const invalid = [...this.inputs.values()].find((i) => !i.checkValidity());
    if (invalid) {
      this.showTabOf(invalid);
      invalid.focus();
      invalid.reportValidity?.();
      return;
    }
    const folders = this.deps.folders?.().saveStep() ?? { changes: {} };
    if (folders.problem) {
      this.showError(folders.problem.text);
      this.showTabOf(folders.problem.row);
      return;
    }
    if (folders.ask) return;
    const changes = { ...changedSettings(this.loaded, this.values()), ...folders.changes };
    if (Object.keys(changes).length === 0) {
      this.close();
      return;
    }
    this.saving = true;
    this.saveButton.disabled = true;
    try {
      const answer = await api.saveSettings(changes);
      this.take(answer);
      this.saved(answer);
    } catch (e) {
      this.deps.folders?.().armMove(false);
      this.showError(`Couldn't save: ${errorMessage(e)}`);
    } finally {
      this.saving = false;
      this.saveButton.disabled = false;
    }
  }

  /** A save that started a move keeps the dialog open to follow it; any other closes it. */
  private saved(answer: SettingsAnswer): void {
    const restart = restartText(answer.restartRequired);
    this.errorLine.hidden = true;
    if (answer.move?.state === "running") {
      const warning = answer.warning ? ` ${answer.warning}.` : "";
      this.savedLine.textContent = `Settings saved. Moving the recordings…${warning}${restart ? ` ${restart}` : ""}`;
      this.savedLine.hidden = false;
      this.cancel.textContent = "Close";
      this.renderStatus(this.deps.page?.status ?? null);
    } else {
      this.close();
      this.deps.toast(restart ? `Settings saved. ${restart}` : "Settings saved");
    }
    this.deps.saved();
  }

  showError(text: string): void {
    this.errorLine.textContent = text;
    this.errorLine.hidden = false;
  }

  private take(answer: SettingsAnswer): void {
    this.loaded = { ...answer.settings };
    for (const c of CONTROLS) this.fill(c, this.loaded[c.key]);
    this.followDrops();
    this.describeProtection(this.loaded.encounterMaxMinutes);
    const restart = restartText(answer.restartRequired);
    this.restartLine.textContent = restart;
    this.restartLine.hidden = restart === "";
    void this.deps.folders?.().load(this.loaded, answer.defaults, answer.move);
  }

  /** The "Keep raids and boss instances whole" row names how long an instance is kept whole. */
  private describeProtection(minutes: unknown): void {
    const limit = formatMinutes(typeof minutes === "number" && minutes > 0 ? minutes : 0);
    showLine("set-protect-hint", `Not trimmed while you're inside one (up to ${limit})`);
    this.dlg.querySelector<HTMLElement>("#set-protect-info")!.dataset.tip =
      `Nothing is trimmed while you're inside a raid or boss instance (up to ${limit}) or for 10 minutes after you leave.`;
  }

  private fill(c: Control, value: unknown): void {
    const input = this.inputs.get(c.id);
    if (!input) return;
    if (c.kind === "select") {
      const choices = c.choices!(value).map((ch): [string, string] => [String(ch.value), ch.label]);
      fillSelect(input as HTMLSelectElement, choices, String(value));
    } else if (c.kind === "words") {
      fillSelect(input as HTMLSelectElement, c.words!, String(value));
    } else if (c.kind === "switch") {
      (input as HTMLInputElement).checked = value === true;
    } else if (c.kind === "mic" || c.kind === "folder") {
      // Filled by their own components.
    } else if (c.kind === "millions") {
      input.value = typeof value === "number" ? String(value / 1_000_000) : "";
    } else {
      input.value = typeof value === "string" || typeof value === "number" ? String(value) : "";
      if (c.kind === "gb") (input as HTMLInputElement).setCustomValidity("");
    }
  }

  /** Shows the tab that holds an element, without remembering it. */
  private showTabOf(target: Element): void {
    const tab = target.closest<HTMLElement>("[data-tab]")?.dataset.tab;
    if (tab) this.show(knownTab(tab), false);
  }

  private show(tab: SettingsTab, remember: boolean): void {
    for (const [id, pane] of this.panes) {
      const shown = id === tab;
      if (shown && pane.hidden) pane.scrollTop = 0;
      pane.hidden = !shown;
      const button = this.tabs.get(id)!;
      button.setAttribute("aria-selected", String(shown));
      button.tabIndex = shown ? 0 : -1;
    }
    if (remember) savePref("settingsCategory", tab);
  }

  private moveTab(from: SettingsTab, step: number | "first" | "last"): void {
    const ids = SETTINGS_TABS.map(([id]) => id);
    const at = ids.indexOf(from);
    const next = step === "first" ? 0 : step === "last" ? ids.length - 1 : (at + step + ids.length) % ids.length;
    const tab = ids[next]!;
    this.show(tab, true);
    this.tabs.get(tab)!.focus();
  }

  private build(): void {
    const form = el("form", { id: "settings-form", method: "dialog" });
    const list = el("div", { className: "set-tabs" });
    list.setAttribute("role", "tablist");
    list.setAttribute("aria-orientation", "vertical");
    const panes = el("div", { className: "set-panes" });
    // The Sound pane comes with the page's markup and its own component; it takes its place among the tabs.
    const soundPane = this.dlg.querySelector<HTMLElement>("#set-pane-sound");
    for (const [id, label] of SETTINGS_TABS) {
      const button = el("button", { type: "button", id: `set-tab-${id}` });
      button.append(iconNode(TAB_ICONS[id]), label);
      button.setAttribute("role", "tab");
      button.addEventListener("click", () => this.show(id, true));
      button.addEventListener("keydown", (e) => this.tabKey(e, id));
      list.append(button);
      this.tabs.set(id, button);
      const pane = (id === "sound" && soundPane) || el("section", { id: `set-pane-${id}`, hidden: true });
      pane.classList.add("set-pane");
      pane.dataset.tab = id;
      pane.setAttribute("role", "tabpanel");
      const heading = el("h3", { textContent: label });
      if (id === "runelite") heading.append(" ", infoButton("RuneLite", RUNELITE_TIP));
      pane.prepend(heading);
      panes.append(pane);
      this.panes.set(id, pane);
    }
    for (const c of CONTROLS) this.addRow(c);
    for (const [tab, id, place] of MOUNTS) {
      const mount = el("div", { id, className: "set-mount" });
      if (place === "top") this.panes.get(tab)!.querySelector("h3")!.after(mount);
      else this.panes.get(tab)!.append(mount);
    }
    this.addAboutActions();
    this.inputs.get("set-hl-drops")!.addEventListener("change", () => this.followDrops());
    for (const id of ["set-buffer", "set-video-format", "set-clip-secs"]) {
      this.inputs.get(id)!.addEventListener("change", () => this.renderStatus(this.deps.page?.status ?? null));
    }
    const buttons = el("div", { className: "buttons" });
    this.cancel.addEventListener("click", () => this.close());
    buttons.append(this.cancel, this.saveButton);
    const close = el("button", { type: "button", className: "btn icon-btn set-close", title: "Close (Esc)", textContent: "×" });
    close.setAttribute("aria-label", "Close (Esc)");
    close.addEventListener("click", () => this.close());
    const head = el("header", { className: "set-head" });
    head.append(el("h2", { textContent: "Settings" }), close);
    form.append(head, list, panes, this.restartLine, this.savedLine, this.errorLine, buttons);
    form.noValidate = true;
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.save();
    });
    this.dlg.replaceChildren(form);
    // The player's shortcuts never see keys typed into the dialog.
    this.dlg.addEventListener("keydown", (e) => e.stopPropagation());
  }

  private addRow(c: Control): void {
    const pane = this.panes.get(c.tab)!;
    const given = pane.querySelector<HTMLInputElement>(`#${c.id}`);
    if (given) {
      this.inputs.set(c.id, given);
      return;
    }
    if (c.heading) pane.append(...this.heading(c.heading));
    if (c.kind === "folder") {
      // The storage rows put the folder's own row here.
      pane.append(el("div", { className: "set-mount", id: `${c.id}-row` }));
      pane.lastElementChild!.setAttribute("data-folder", c.key);
      return;
    }
    const input = makeInput(c);
    this.inputs.set(c.id, input);
    if (c.beside) {
      input.setAttribute("aria-label", c.label);
      const row = pane.lastElementChild!;
      row.querySelector(".hint")?.before(input, ...(c.unit ? [el("span", { className: "unit", textContent: c.unit })] : []));
      return;
    }
    const row = el("div", { className: "set-row" });
    row.append(el("label", { className: "set-label", htmlFor: c.id, textContent: c.label }));
    if (c.tip !== undefined) row.append(Object.assign(infoButton(c.label, c.tip), { id: `${c.id}-info` }));
    row.append(input);
    if (c.unit) row.append(el("span", { className: "unit", textContent: c.unit }));
    if (c.restart) row.append(el("span", { className: "tag", textContent: "restart", title: "Applies after restarting Tickreel" }));
    if (c.hint !== undefined) row.append(line(`${c.id}-hint`, c.hint));
    for (const id of c.lines ?? []) row.append(statusLine(id));
    pane.append(row);
  }

  private heading(h: Heading): HTMLElement[] {
    const head = el("h4", { textContent: h.text });
    if (h.tip) head.append(" ", infoButton(h.text, h.tip));
    const parts = h.hint ? [head, el("p", { className: "hint", textContent: h.hint })] : [head];
    if (!h.id) return parts;
    // An anchor is scrolled to, which a heading alone isn't.
    const block = el("div", { id: h.id, className: "set-heading" });
    block.append(...parts);
    return [block];
  }

  private addAboutActions(): void {
    this.panes.get("about")!.append(this.about);
    this.addAboutAction("Setup guide", "RuneLite's folder and plugins, the hotkeys, start-up", "Open", "set-setup-guide",
      () => this.deps.setup?.());
    this.addAboutAction("Feedback", "A bug, an idea or anything else: it goes to the maker when you click Send", "Send feedback…",
      "set-feedback", () => this.deps.feedback?.());
  }

  /** A row of the About tab whose button closes the dialog and then does its work. */
  private addAboutAction(label: string, hint: string, text: string, id: string, act: () => void): void {
    const row = el("div", { className: "set-row" });
    const open = el("button", { type: "button", className: "btn", id, textContent: text });
    open.addEventListener("click", () => {
      this.close();
      act();
    });
    row.append(el("span", { className: "set-label", textContent: label }), open, line(`${id}-hint`, hint));
    this.panes.get("about")!.append(row);
  }

  private followDrops(): void {
    const on = (this.inputs.get("set-hl-drops") as HTMLInputElement).checked;
    (this.inputs.get("set-hl-drop-value") as HTMLInputElement).disabled = !on;
  }

  private tabKey(e: KeyboardEvent, id: SettingsTab): void {
    const moves: Record<string, number | "first" | "last"> = { ArrowDown: 1, ArrowUp: -1, Home: "first", End: "last" };
    const step = moves[e.key];
    if (step === undefined) return;
    e.preventDefault();
    this.moveTab(id, step);
  }
}

/** Scrolls to an anchored element; a tab's heading is shown from the tab's top. */
function scrollToAnchor(target: HTMLElement): void {
  if (!/^H\d$/.test(target.tagName)) target.scrollIntoView?.();
}
