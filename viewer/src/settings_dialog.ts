// The Settings dialog: eight tabs of the settings the viewer shows, saved by posting only what changed.
// The Sound pane, the recordings folder rows with their move, the share links, the RuneLite panel and the
// diagnostics row come with their own components: each has an empty container here to mount into.

import { api } from "./api";
import { InfoTips } from "./info_tips";
import { loadTypedPref, savePref } from "./prefs";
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
  SETTINGS_TABS,
  type Choice,
  type SettingsTab,
} from "./settings_model";

type Settings = Record<string, unknown>;

interface SettingsAnswer {
  settings: Settings;
  defaults?: { clipsDir?: string; recordingsDir?: string };
  restartRequired?: string[];
}

export interface SettingsDeps {
  toast: (text: string) => void;
  saved: () => void;
  /** The dialog opened with these settings: the Sound pane fills its own rows from them. */
  opened?: (settings: Settings, defaults: SettingsAnswer["defaults"]) => void;
  /** Settings → About's Setup guide: opens the setup guide by hand. */
  setup?: () => void;
  /** Settings → About's Send feedback…: opens the feedback form. */
  feedback?: () => void;
  /** The folder rows' part of a save: their changes, a problem that blocks it, or a question to ask first. */
  folders?: () => { changes: Settings; problem?: string; ask?: boolean };
}

type Kind = "select" | "switch" | "hotkey" | "gb" | "millions" | "words" | "folder" | "level";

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
}

const CONTROLS: Control[] = [
  { id: "set-buffer", key: "bufferMinutes", tab: "recording", label: "Replay buffer", kind: "select", choices: bufferChoices },
  { id: "set-fps", key: "fps", tab: "recording", label: "Frame rate", kind: "select", choices: fpsChoices, restart: true },
  {
    id: "set-video-format", key: "videoFormat", tab: "recording", label: "Video format", kind: "words",
    words: [["h264", "Compatible (H.264)"], ["av1", "Smaller files (AV1)"]],
  },
  { id: "set-hotkey", key: "hotkey", tab: "recording", label: "Instant replay hotkey", kind: "hotkey", placeholder: "Ctrl+Alt+R", restart: true },
  {
    id: "set-bookmark-hotkey", key: "bookmarkHotkey", tab: "recording", label: "\"Mark this moment\" hotkey", kind: "hotkey",
    placeholder: "Ctrl+Alt+B", restart: true,
  },
  { id: "set-clip-secs", key: "clipSeconds", tab: "recording", label: "How much it saves", kind: "select", choices: clipChoices },
  { id: "set-clip-hotkey", key: "clipHotkey", tab: "recording", label: "\"Save last\" hotkey", kind: "hotkey", placeholder: "Ctrl+Alt+S", restart: true },
  {
    id: "set-close-action", key: "closeAction", tab: "recording", label: "When I close the window", kind: "words",
    words: [["tray", "Keep running in the tray"], ["quit", "Quit Tickreel"], ["ask", "Ask me"]],
  },
  { id: "set-audio-game", key: "recordAudio", tab: "sound", label: "Game audio", kind: "switch" },
  { id: "set-level-game", key: "gameLevel", tab: "sound", label: "Game audio level", kind: "level" },
  { id: "set-audio-discord", key: "recordDiscord", tab: "sound", label: "Discord audio", kind: "switch" },
  { id: "set-level-discord", key: "discordLevel", tab: "sound", label: "Discord audio level", kind: "level" },
  { id: "set-audio-mic", key: "recordMic", tab: "sound", label: "My microphone", kind: "switch" },
  { id: "set-level-mic", key: "micLevel", tab: "sound", label: "Microphone level", kind: "level" },
  { id: "set-keep-bosses", key: "autoKeepBosses", tab: "saved", label: "Save boss kills and raids", kind: "switch" },
  { id: "set-keep-deaths", key: "autoKeepDeaths", tab: "saved", label: "Save deaths", kind: "switch" },
  { id: "set-kept-max", key: "keptMaxGb", tab: "saved", label: "Saved library limit (GB)", kind: "gb" },
  { id: "set-clips-dir", key: "clipsDir", tab: "saved", label: "Clips folder", kind: "folder" },
  { id: "set-share", key: "shareEnabled", tab: "saved", label: "Share links", kind: "switch" },
  { id: "set-hl-pets", key: "highlightPets", tab: "saved", label: "Pets", kind: "switch" },
  { id: "set-hl-pbs", key: "highlightPbs", tab: "saved", label: "New personal bests", kind: "switch" },
  { id: "set-hl-drops", key: "highlightDrops", tab: "saved", label: "Valuable drops", kind: "switch" },
  { id: "set-hl-drop-value", key: "highlightDropValue", tab: "saved", label: "Least value of a valuable drop, in millions of gp", kind: "millions" },
  { id: "set-hl-clog", key: "highlightCollectionLog", tab: "saved", label: "Collection log slots", kind: "switch" },
  { id: "set-buffer-gb", key: "bufferMaxGb", tab: "storage", label: "Buffer size limit (GB)", kind: "gb" },
  { id: "set-smart-buffer", key: "smartBuffer", tab: "storage", label: "Smart buffer", kind: "switch" },
  { id: "set-protect", key: "protectEncounters", tab: "storage", label: "Keep raids and boss instances whole", kind: "switch" },
  { id: "set-runelite-files", key: "readRuneliteFiles", tab: "runelite", label: "Read RuneLite's screenshots and logs", kind: "switch", restart: true },
  { id: "set-item-pictures", key: "itemPictures", tab: "loadout", label: "Item pictures", kind: "switch" },
  { id: "set-auto-update", key: "autoUpdateCheck", tab: "updates", label: "Check for updates automatically", kind: "switch" },
  {
    id: "set-install-updates", key: "installUpdates", tab: "updates", label: "Install updates", kind: "words",
    words: [["onQuit", "When I quit"], ["ask", "Ask me"]],
  },
  {
    id: "set-crash-reports", key: "crashReports", tab: "about", label: "Send crash reports", kind: "words",
    words: [["ask", "Ask me"], ["always", "Always"], ["never", "Never"]],
  },
];

// Containers the other components mount into, by tab; one marked "top" comes before the tab's settings.
const MOUNTS: [SettingsTab, string, "top"?][] = [
  ["updates", "updates", "top"],
  ["saved", "sharing"],
  ["storage", "folders"],
  ["runelite", "setup"],
  ["about", "diagnostics"],
];

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

function makeInput(c: Control): HTMLInputElement | HTMLSelectElement {
  if (c.kind === "select" || c.kind === "words") return el("select", { id: c.id });
  if (c.kind === "level") return el("input", { id: c.id, type: "range", min: "0", max: "150", step: "1" });
  if (c.kind === "switch") return el("input", { id: c.id, type: "checkbox" });
  if (c.kind === "gb" || c.kind === "millions") {
    const input = el("input", { id: c.id, type: "text", inputMode: "decimal", required: true });
    return input;
  }
  // A folder shows where it is; choosing another one comes with the folder rows of its own.
  if (c.kind === "folder") return el("input", { id: c.id, type: "text", readOnly: true });
  return el("input", { id: c.id, type: "text", required: true, placeholder: c.placeholder ?? "" });
}

function fillSelect(select: HTMLSelectElement, choices: [string, string][], value: string): void {
  select.replaceChildren(...choices.map(([v, label]) => el("option", { value: v, textContent: label })));
  select.value = value;
}

export class SettingsDialog {
  private loaded: Settings | null = null;
  private saving = false;
  private readonly inputs = new Map<string, HTMLInputElement | HTMLSelectElement>();
  private readonly panes = new Map<SettingsTab, HTMLElement>();
  private readonly tabs = new Map<SettingsTab, HTMLButtonElement>();
  private readonly errorLine: HTMLElement;
  private readonly restartLine: HTMLElement;

  constructor(private readonly dlg: HTMLDialogElement, private readonly deps: SettingsDeps) {
    new InfoTips(dlg);
    this.errorLine = el("p", { id: "set-error", className: "error", hidden: true });
    this.restartLine = el("p", { id: "set-restart", className: "hint", hidden: true });
    this.build();
  }

  isOpen(): boolean {
    return this.dlg.open;
  }

  /** Fetches the settings and opens; with an anchor, shows the tab that holds that element. */
  async open(anchor?: string): Promise<void> {
    let answer: SettingsAnswer;
    try {
      answer = (await api.settings()) as SettingsAnswer;
    } catch {
      this.deps.toast("Can't reach the recorder");
      return;
    }
    this.take(answer);
    this.errorLine.hidden = true;
    this.deps.opened?.(this.loaded ?? {}, answer.defaults);
    this.show(knownTab(loadTypedPref("settingsCategory")), false);
    const target = anchor ? this.dlg.querySelector<HTMLElement>(`#${CSS.escape(anchor)}`) : null;
    const tab = target?.closest<HTMLElement>("[data-tab]")?.dataset.tab;
    if (tab) this.show(knownTab(tab), false);
    if (typeof this.dlg.showModal === "function") this.dlg.showModal();
    else this.dlg.setAttribute("open", "");
    if (target && !/^H\d$/.test(target.tagName)) target.scrollIntoView?.();
  }

  close(): void {
    if (this.dlg.open) this.dlg.close();
  }

  /** The values the controls hold now, over the loaded settings. */
  values(): Settings {
    const out: Settings = { ...(this.loaded ?? {}) };
    for (const c of CONTROLS) {
      const input = this.inputs.get(c.id)!;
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
        case "folder":
          break;
      }
    }
    return out;
  }

  async save(): Promise<void> {
    if (!this.loaded || this.saving) return;
    const invalid = CONTROLS.map((c) => this.inputs.get(c.id)!).find((i) => !i.checkValidity());
    if (invalid) {
      this.show(knownTab(invalid.closest<HTMLElement>("[data-tab]")?.dataset.tab), false);
      invalid.focus();
      invalid.reportValidity?.();
      return;
    }
    const folders = this.deps.folders?.() ?? { changes: {} };
    if (folders.problem || folders.ask) {
      if (folders.problem) this.errorLine.textContent = folders.problem;
      this.errorLine.hidden = !folders.problem;
      if (folders.ask) this.dlg.querySelector<HTMLButtonElement>("#set-save")!.textContent = "Move recordings";
      return;
    }
    const changes = { ...changedSettings(this.loaded, this.values()), ...folders.changes };
    if (Object.keys(changes).length === 0) {
      this.close();
      return;
    }
    this.saving = true;
    try {
      const answer = (await api.saveSettings(changes)) as SettingsAnswer;
      this.take(answer);
      this.close();
      const restart = restartText(answer.restartRequired);
      this.deps.toast(restart ? `Settings saved. ${restart}` : "Settings saved");
      this.deps.saved();
    } catch (e) {
      this.errorLine.textContent = `Couldn't save: ${(e as Error).message}`;
      this.errorLine.hidden = false;
    } finally {
      this.saving = false;
    }
  }

  private take(answer: SettingsAnswer): void {
    this.loaded = { ...answer.settings };
    const saveButton = this.dlg.querySelector<HTMLButtonElement>("#set-save");
    if (saveButton) saveButton.textContent = "Save";
    for (const c of CONTROLS) this.fill(c, this.loaded[c.key]);
    const restart = restartText(answer.restartRequired);
    this.restartLine.textContent = restart;
    this.restartLine.hidden = restart === "";
  }

  private fill(c: Control, value: unknown): void {
    const input = this.inputs.get(c.id)!;
    if (c.kind === "select") {
      const choices = c.choices!(value).map((ch): [string, string] => [String(ch.value), ch.label]);
      fillSelect(input as HTMLSelectElement, choices, String(value));
    } else if (c.kind === "words") {
      fillSelect(input as HTMLSelectElement, c.words!, String(value));
    } else if (c.kind === "switch") {
      (input as HTMLInputElement).checked = value === true;
    } else if (c.kind === "millions") {
      input.value = typeof value === "number" ? String(value / 1_000_000) : "";
    } else {
      input.value = value === null || value === undefined ? "" : String(value);
    }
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
      const button = el("button", { type: "button", id: `set-tab-${id}`, textContent: label });
      button.setAttribute("role", "tab");
      button.addEventListener("click", () => this.show(id, true));
      button.addEventListener("keydown", (e) => this.tabKey(e, id));
      list.append(button);
      this.tabs.set(id, button);
      const pane = (id === "sound" && soundPane) || el("section", { id: `set-pane-${id}`, hidden: true });
      pane.classList.add("set-pane");
      pane.dataset.tab = id;
      pane.setAttribute("role", "tabpanel");
      pane.prepend(el("h3", { textContent: label }));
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
    const buttons = el("div", { className: "buttons" });
    const cancel = el("button", { type: "button", className: "btn", id: "set-cancel", textContent: "Cancel" });
    cancel.addEventListener("click", () => this.close());
    const saveButton = el("button", { type: "submit", className: "btn primary", id: "set-save", textContent: "Save" });
    buttons.append(cancel, saveButton);
    form.append(el("h2", { textContent: "Settings" }), list, panes, this.restartLine, this.errorLine, buttons);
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
    const given = this.panes.get(c.tab)!.querySelector<HTMLInputElement>(`#${c.id}`);
    if (given) {
      this.inputs.set(c.id, given);
      return;
    }
    const input = makeInput(c);
    this.inputs.set(c.id, input);
    const label = el("label", { className: "set-row", htmlFor: c.id });
    label.append(el("span", { className: "set-label", textContent: c.label }), input);
    if (c.restart) {
      const tag = el("span", { className: "tag", textContent: "restart", title: "Applies after restarting Tickreel" });
      label.append(tag);
    }
    this.panes.get(c.tab)!.append(label);
  }

  private addAboutActions(): void {
    this.addAboutAction("Setup guide", "RuneLite's folder and plugins, the hotkeys, start-up", "Open", "set-setup-guide",
      () => this.deps.setup?.());
    this.addAboutAction("Feedback", "", "Send feedback…", "set-feedback", () => this.deps.feedback?.());
  }

  /** A row of the About tab whose button closes the dialog and then does its work. */
  private addAboutAction(label: string, hint: string, text: string, id: string, act: () => void): void {
    const row = el("div", { className: "set-row" });
    const open = el("button", { type: "button", className: "btn", id, textContent: text });
    open.addEventListener("click", () => {
      this.close();
      act();
    });
    row.append(el("span", { className: "set-label", textContent: label }));
    if (hint) row.append(el("span", { className: "hint", textContent: hint }));
    row.append(open);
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

