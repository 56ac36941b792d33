// The setup guide: six steps through RuneLite's folder, its plugins, the hotkeys, start-up and
// recording. It opens by itself when the back end says it is due, and from Settings → About.

import type { PageStore } from "../page/page_store";
import { request } from "../api/api";
import { isHosted } from "../api/bridge";
import { iconNode, type IconName } from "../base/icons";
import { button, el } from "../base/dom";
import { clipLengthWords } from "../base/format";
import { InfoTips } from "../base/info_tips";
import { hotkeysOff } from "../model/hotkeys_off";
import { recordingState } from "../model/recording_state";
import { neededDone, NEEDED_STEPS, type RuneliteCheck } from "../model/runelite_model";
import { RuneliteSetupPanel } from "../settings/runelite_panel";
import { runeliteFolderHow } from "../panels/sources";
import type { Status } from "../api/status";

type Reason = "new" | "incomplete" | "manual";

const STEP_NAMES = [
  ["welcome", "Welcome"], ["folder", "RuneLite folder"], ["checklist", "RuneLite plugins"],
  ["hotkeys", "Hotkeys"], ["startup", "Start-up"], ["record", "Start recording"],
] as const;

const LEAD = "Tickreel keeps the last hour of your RuneLite window, with its sound, so you can watch any moment again.";


export interface WizardDeps {
  /** The page's store: the guide follows each status. */
  page: PageStore;
  toast: (text: string) => void;
}

interface Autostart { enabled: boolean | null; ask?: boolean }

/** The welcome's four points. Without a display there is no hotkey and no tray to promise. */
export function welcomePoints(status: Status | null): Array<[IconName, string, string]> {
  const off = hotkeysOff(status) !== null;
  const hotkey = status?.hotkey ?? "Ctrl+Alt+R";
  return [
    ["play", "Instant replay", off ? "Open this page any time to watch the last hour again"
      : `Press ${hotkey} in the game and the last 30 s play back`],
    ["keep", "Saved by itself", "Boss kills, raids and deaths go to the Saved library; pets and new PBs become clips"],
    ["flag", "Your fights on the timeline", "Kills, deaths, HP and game ticks, from RuneLite plugins"],
    ["record", "Recording in the background", off ? "Once you start it (the last step), it records while Tickreel runs; this page is for watching"
      : "Once you start it (the last step), it records from the tray; the window is for watching"],
  ];
}

/** The toast once the guide is finished, by the recording state the program answered. */
export function finishText(recording: string, status: Status | null): string {
  const off = hotkeysOff(status) !== null;
  if (recording === "stopped") {
    return `All set, but not recording yet: Start recording is in the top bar${off ? "" : " and the tray menu"}`;
  }
  return off ? "All set" : `All set. Press ${status?.hotkey ?? "the hotkey"} any time for an instant replay`;
}

/** The title and lead of the welcome step for a reason. */
export function welcomeText(reason: Reason): [string, string] {
  if (reason === "incomplete") return ["Finish setting up", `Some of the RuneLite setup is still missing. ${LEAD}`];
  if (reason === "new") return ["Welcome to Tickreel", LEAD];
  return ["Set up Tickreel", LEAD];
}

export class SetupWizard {
  private index = 0;
  private pressed = false;
  private autostart: Autostart | null = null;
  private closeBefore: string | null = null;
  private check: RuneliteCheck | null = null;
  private checkFailed: string | null = null;
  private closing = false;
  private startupSeen = false;
  private readonly panes: HTMLElement[] = [];
  private readonly stepButtons: HTMLButtonElement[] = [];
  private readonly count = el("span", { className: "wiz-count" });
  private readonly welcomeTitle = el("h3");
  private readonly welcomeLead = el("p", { className: "lead" });
  private readonly points = el("ul", { className: "wiz-points" });
  private readonly folderState = el("p", { className: "wiz-state", id: "wiz-folder-state" });
  private readonly checklistState = el("span", { className: "wiz-state", id: "wiz-checklist-state" });
  private readonly hotkeyRows = el("div", { className: "wiz-hotkeys" });
  private readonly autostartSwitch = el("input", { type: "checkbox", id: "wiz-autostart" });
  private readonly autostartHint = el("span", { className: "hint" });
  private readonly closeSelect = el("select", { id: "wiz-close-action" });
  private readonly recordTitle = el("h3");
  private readonly recordLead = el("p", { className: "lead" });
  private readonly recordState = el("p", { className: "wiz-state", id: "wiz-record-state" });
  private readonly error = el("p", { className: "form-error", hidden: true });
  private readonly back = button("Back", "btn", () => this.go(this.index - 1));
  private readonly next = el("button", { type: "submit", className: "btn primary", id: "wiz-next", textContent: "Next" });
  private readonly skip = button("Skip for now", "link", () => void this.skipGuide());
  private readonly finishQuiet = button("Finish without recording", "btn", () => void this.finish(false));
  private readonly panel: RuneliteSetupPanel;
  private readonly stepsBody = el("div", { className: "wiz-body" });

  constructor(private readonly dlg: HTMLDialogElement, private readonly deps: WizardDeps) {
    deps.page.subscribe((change) => {
      if (change === "status") this.renderStatus(deps.page.status);
    });
    new InfoTips(dlg);
    const folderPart = el("div");
    const checklistPart = el("div");
    this.panel = new RuneliteSetupPanel({ folder: folderPart, checklist: checklistPart, prefix: "wiz-" }, {
      page: this.deps.page,
      checked: (check) => {
        this.check = check;
        this.checkFailed = null;
        this.drawStates();
      },
      failed: (message) => {
        this.checkFailed = message;
        this.drawStates();
      },
    });
    this.build(folderPart, checklistPart);
  }

  /** Asks the back end whether the guide is due and opens it then; answers whether it opened. */
  async openIfDue(): Promise<boolean> {
    try {
      const answer = await request<{ show: boolean; reason: Reason | null }>("/api/setup-wizard");
      if (!answer.show) return false;
      await this.open(answer.reason ?? "new");
      return true;
    } catch {
      return false;
    }
  }

  async open(reason: Reason): Promise<void> {
    if (this.dlg.open) return;
    this.index = 0;
    this.pressed = false;
    this.closing = false;
    this.startupSeen = false;
    this.check = null;
    this.checkFailed = null;
    this.error.hidden = true;
    const [autostart, settings] = await Promise.all([
      request<Autostart>("/api/autostart").catch(() => null),
      request<{ settings?: { closeAction?: string } }>("/api/settings").catch(() => null),
    ]);
    this.autostart = autostart;
    const known = !!autostart && autostart.enabled !== null && autostart.enabled !== undefined;
    this.autostartSwitch.disabled = !known;
    this.autostartSwitch.checked = known && (autostart.ask === true || autostart.enabled === true);
    this.autostartHint.textContent = known
      ? "It starts in the tray, recording if you left it recording"
      : "Can't be set from here: the tray menu has it";
    this.closeBefore = settings?.settings?.closeAction ?? null;
    const stored = this.closeBefore ?? "ask";
    this.closeSelect.value = reason === "new" && stored === "ask" ? "tray" : stored;
    const [title, lead] = welcomeText(reason);
    this.welcomeTitle.textContent = title;
    this.welcomeLead.textContent = lead;
    void this.panel.open();
    this.draw();
    this.dlg.showModal?.();
    // Drawn once open: the welcome's points and the hotkeys show at once, not at the next status poll.
    this.renderStatus(this.deps.page.status);
    this.dlg.focus();
  }

  renderStatus(status: Status | null): void {
    if (!this.dlg.open) return;
    this.drawPoints(status);
    this.drawHotkeys(status);
    this.panel.renderSteps(status?.sources);
    this.drawStates();
    this.drawRecord(status);
  }

  /** The instant replay hotkey while the guide shows: noted as working, and the replay isn't opened. */
  takeHotkey(): boolean {
    if (!this.dlg.open) return false;
    this.pressed = true;
    this.drawHotkeys(this.deps.page.status);
    return true;
  }

  private build(folderPart: HTMLElement, checklistPart: HTMLElement): void {
    const form = el("form", { method: "dialog" });
    const header = el("div", { className: "wiz-head" });
    const close = button("×", "btn close", () => void this.skipGuide());
    close.title = "Skip for now (Esc)";
    close.setAttribute("aria-label", "Skip for now");
    header.append(el("h2", { id: "wiz-title", textContent: "Set up Tickreel" }), this.count, close);
    const list = el("nav", { className: "wiz-steps" });
    list.setAttribute("aria-label", "Setup steps");
    STEP_NAMES.forEach(([, name], i) => {
      const b = button(`${i + 1} ${name}`, "wiz-step", () => this.go(i));
      this.stepButtons.push(b);
      list.append(b);
    });
    const welcome = this.pane("welcome", [this.welcomeTitle, this.welcomeLead, this.points,
      el("p", { className: "note", textContent: "Five short steps follow. Skip any of them, or all." })]);
    const folder = this.pane("folder", [el("h3", { textContent: "RuneLite's folder" }),
      el("p", { className: "lead", textContent: "Where RuneLite keeps its settings and the files its plugins write. It's usually found by itself." }),
      folderPart, this.folderState]);
    const checkHead = el("div", { className: "wiz-row" });
    checkHead.append(el("h3", { textContent: "RuneLite's plugins" }), this.checklistState);
    const checklist = this.pane("checklist", [checkHead,
      el("p", { className: "lead", textContent: "Kills, deaths and game ticks come from these plugins. Fix sets them while RuneLite is closed." }),
      checklistPart]);
    const hotkeys = this.pane("hotkeys", [el("h3", { textContent: "Hotkeys" }),
      el("p", { className: "lead", textContent: "They work everywhere, also while you play. Try the instant replay one now." }),
      this.hotkeyRows, el("p", { className: "note", textContent: "Change them in Settings → Recording." })]);
    for (const [value, label] of [["tray", "Keep running in the tray"], ["quit", "Quit Tickreel"], ["ask", "Ask me"]])
      this.closeSelect.append(el("option", { value, textContent: label }));
    const autostartRow = el("label", { className: "set-row" });
    autostartRow.append(this.autostartSwitch, " Start at login ", this.autostartHint);
    const closeRow = el("label", { className: "set-row" });
    closeRow.append("When I close the window ", this.closeSelect, el("span", { className: "hint", textContent: " The tray menu's Quit always quits" }));
    const startup = this.pane("startup", [el("h3", { textContent: "Start-up and closing" }),
      el("p", { className: "lead", textContent: "The instant replay and the buffer only work while Tickreel runs." }),
      autostartRow, closeRow, el("p", { className: "note", textContent: "Change them later in the tray menu and in Settings → Recording." })]);
    const record = this.pane("record", [this.recordTitle, this.recordLead, this.recordState,
      el("p", { className: "note", textContent: "Pause is for a moment: it ends when RuneLite closes. Stop lasts until you start it again." })]);
    const body = this.stepsBody;
    body.append(welcome, folder, checklist, hotkeys, startup, record, this.error);
    this.error.setAttribute("role", "alert");
    this.skip.title = "Settings → About opens this again";
    this.finishQuiet.title = "Saves the guide's choices; Start recording is in the top bar and the tray menu";
    const footer = el("div", { className: "buttons" });
    footer.append(this.skip, this.back, this.finishQuiet, this.next);
    form.append(header, list, body, footer);
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      if (this.index === STEP_NAMES.length - 1) void this.finish(this.notRecording());
      else this.go(this.index + 1);
    });
    this.dlg.replaceChildren(form);
    this.dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      void this.skipGuide();
    });
    this.dlg.addEventListener("keydown", (e) => {
      e.stopPropagation();
      // Inside the program the hotkey is the desktop's and reaches the page as the "instant-replay" event.
      if (!isHosted() && this.matchesHotkey(e)) this.takeHotkey();
    });
  }

  private pane(id: string, children: Node[]): HTMLElement {
    const pane = el("section", { id: `wiz-${id}`, className: "wiz-pane", hidden: true });
    pane.append(...children);
    this.panes.push(pane);
    return pane;
  }

  private drawPoints(status: Status | null): void {
    const items = welcomePoints(status).map(([icon, title, line]) => {
      const item = el("li");
      item.append(iconNode(icon), el("b", { textContent: title }), el("span", { textContent: line }));
      return item;
    });
    this.points.replaceChildren(...items);
  }

  private go(index: number): void {
    if (this.closing) return;
    const next = Math.max(0, Math.min(STEP_NAMES.length - 1, Math.trunc(index)));
    const moved = next !== this.index;
    this.index = next;
    this.draw();
    if (moved) this.stepsBody.scrollTop = 0;
  }

  private draw(): void {
    this.panes.forEach((pane, i) => (pane.hidden = i !== this.index));
    if (STEP_NAMES[this.index]![0] === "startup") this.startupSeen = true;
    this.count.textContent = `Step ${this.index + 1} of ${STEP_NAMES.length}`;
    this.stepButtons.forEach((b, i) => {
      if (i === this.index) b.setAttribute("aria-current", "step");
      else b.removeAttribute("aria-current");
      b.classList.toggle("past", i < this.index);
    });
    const backHadFocus = document.activeElement === this.back;
    this.back.disabled = this.index === 0;
    if (this.back.disabled && backHadFocus) this.next.focus();
    const last = this.index === STEP_NAMES.length - 1;
    const notRecording = this.notRecording();
    this.next.textContent = last ? (notRecording ? "Start recording" : "Finish") : "Next";
    this.finishQuiet.hidden = !(last && notRecording);
    for (const b of [this.next, this.skip, this.finishQuiet]) b.disabled = this.closing;
  }

  private notRecording(): boolean {
    const state = recordingState(this.deps.page.status);
    return state === null || state === "stopped";
  }

  private setState(line: HTMLElement, text: string, ok: boolean): void {
    if (line.textContent === text && line.classList.contains("ok") === ok) return;
    line.textContent = text;
    line.classList.toggle("ok", ok);
  }

  private drawStates(): void {
    const folder = this.check?.folder;
    if (!folder && this.checkFailed) this.setState(this.folderState, `Couldn't look for RuneLite: ${this.checkFailed}`, false);
    else if (!folder) this.setState(this.folderState, "Looking for RuneLite…", false);
    else if (folder.valid) this.setState(this.folderState, `RuneLite's settings are there (${runeliteFolderHow(folder)})`, true);
    else this.setState(this.folderState, "No RuneLite settings there yet. Start RuneLite once, or pick its folder", false);
    const sources = this.deps.page.status?.sources;
    if (!this.check && this.checkFailed) this.setState(this.checklistState, "Couldn't check RuneLite settings", false);
    else if (!this.check) this.setState(this.checklistState, "Checking RuneLite settings…", false);
    else {
      const done = neededDone(this.check, sources);
      if (done === NEEDED_STEPS.length) this.setState(this.checklistState, "The four needed steps are done. The optional ones add more", true);
      else this.setState(this.checklistState, `${done} of the 4 needed steps done`, false);
    }
  }

  private drawHotkeys(status: Status | null): void {
    const rows: HTMLElement[] = [];
    // Without a display no hotkey is tried: that one sentence stands on the test line, and no row blames another program.
    const off = hotkeysOff(status);
    const taken = (hotkey: string) => off ? "" : `Another program uses ${hotkey}. Pick another in Settings → Recording`;
    const instant = status?.hotkey ?? "Ctrl+Alt+R";
    const test = el("p", { className: "wiz-test" });
    test.setAttribute("role", "status");
    const state = !status ? "" : off ? "off" : status.hotkeyOk === false ? "taken" : this.pressed ? "works" : "waiting";
    if (state) test.dataset.state = state;
    test.textContent = { "": "", off: off ?? "", taken: taken(instant), works: "✓ It works", waiting: `Press ${instant} now` }[state];
    const instantRow = this.hotkeyRow(instant, "Instant replay", "Opens the replay 30 s back and plays it", test);
    instantRow.classList.toggle("lit", state === "works");
    rows.push(instantRow);
    const bookmark = status?.bookmarkHotkey ?? "Ctrl+Alt+B";
    rows.push(this.hotkeyRow(bookmark, "Mark this moment", "Saves the minute before it to the Saved library",
      el("p", { className: "warn", textContent: status?.bookmarkHotkeyOk === false ? taken(bookmark) : "" })));
    const clip = status?.clipHotkey ?? "Ctrl+Alt+S";
    const length = clipLengthWords(status?.clipSeconds ?? 30);
    rows.push(this.hotkeyRow(clip, `Save last ${length}`, `Saves the last ${length} to the clips folder`,
      el("p", { className: "warn", textContent: status?.clipHotkeyOk === false ? taken(clip) : "" })));
    this.hotkeyRows.replaceChildren(...rows);
  }

  private hotkeyRow(key: string, name: string, hint: string, line: HTMLElement): HTMLElement {
    const row = el("div", { className: "wiz-hotkey" });
    row.append(el("kbd", { textContent: key }), el("b", { textContent: name }), el("span", { className: "hint", textContent: hint }), line);
    return row;
  }

  private drawRecord(status: Status | null): void {
    const state = recordingState(status);
    if (state === "recording" || state === "paused") {
      this.recordTitle.textContent = "Recording is on";
      this.recordLead.textContent = "It records RuneLite's window whenever it's open, from the tray, also after a restart. Stop and Start are in the top bar and the tray menu, any time.";
      const paused = state === "paused";
      this.setState(this.recordState, paused ? "Recording is paused (until RuneLite closes, or you resume it)" : "Recording", !paused);
    } else {
      this.recordTitle.textContent = "Start recording";
      this.recordLead.textContent = "Tickreel records nothing until you start it. From then on it keeps the last hour of RuneLite's window whenever it's open, also after a restart, until you stop it.";
      this.setState(this.recordState, "Not recording yet", false);
    }
    this.draw();
  }

  private body(startRecording: boolean): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    if (this.startupSeen) {
      const a = this.autostart;
      if (a && a.enabled !== null && (a.ask === true || this.autostartSwitch.checked !== a.enabled))
        out.autostart = this.autostartSwitch.checked;
      if (this.closeSelect.value !== this.closeBefore) out.closeAction = this.closeSelect.value;
    }
    if (startRecording) out.startRecording = true;
    return out;
  }

  private async finish(startRecording: boolean): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    this.draw();
    try {
      const answer = await request<{ recording: string; warning: string | null }>("/api/setup-wizard", this.body(startRecording));
      this.dlg.close();
      const text = finishText(answer.recording, this.deps.page.status);
      this.deps.toast(answer.warning ? `${text}. ${answer.warning}` : text);
    } catch (e) {
      this.error.textContent = `Couldn't save: ${(e as Error).message}`;
      this.error.hidden = false;
    } finally {
      this.closing = false;
      if (this.dlg.open) this.draw();
    }
  }

  private async skipGuide(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    const onLastSteps = ["startup", "record"].includes(STEP_NAMES[this.index]![0]);
    if (this.startupSeen && onLastSteps && this.autostart?.ask === true)
      await request("/api/autostart", { enabled: false }).catch(() => undefined);
    await request("/api/setup-wizard", {}).catch(() => undefined);
    this.dlg.close();
    this.closing = false;
    const stopped = recordingState(this.deps.page.status) === "stopped";
    this.deps.toast(stopped
      ? "Setup skipped. Not recording yet: Start recording is in the top bar. The guide is in Settings → About"
      : "Setup skipped. It's in Settings → About when you want it");
  }

  /** A key press in the dialog that is the status's instant replay hotkey (outside the program only). */
  private matchesHotkey(e: KeyboardEvent): boolean {
    const text = this.deps.page.status?.hotkey;
    return !!text && hotkeyMatches(text, e);
  }
}

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

/** Whether a key press is the hotkey a text like "Ctrl+Alt+R" names: the same modifiers exactly, and its key. */
export function hotkeyMatches(text: string, e: KeyPress): boolean {
  const parts = text.split("+").map((p) => p.trim().toLowerCase());
  const key = parts.pop() ?? "";
  const has = (names: string[]) => parts.some((p) => names.includes(p));
  if (e.ctrlKey !== has(["ctrl", "control", "commandorcontrol", "cmdorctrl"])) return false;
  if (e.altKey !== has(["alt", "option"])) return false;
  if (e.shiftKey !== has(["shift"])) return false;
  if (e.metaKey !== has(["super", "win", "windows", "meta", "cmd", "command"])) return false;
  const code = /^[a-z]$/.test(key) ? `key${key}` : /^\d$/.test(key) ? `digit${key}` : key;
  return e.key.toLowerCase() === key || e.code.toLowerCase() === code;
}
