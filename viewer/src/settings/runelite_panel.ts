// The RuneLite set-up panel (where RuneLite's settings are, which profile is read, the seven steps with
// whether each is set and when its plugin was last heard from, the Dink address, and check, fix, undo
// and Copy Dink setup) and its fix dialog. Used in the Settings dialog's RuneLite tab and, split in
// two, in the setup guide's folder and plugins steps.

import { dinkUrl, request } from "../api/api";
import { copyToClipboard } from "../api/clipboard";
import { invoke, isHosted } from "../api/bridge";
import { infoButton } from "../base/info_tips";
import { button, el } from "../base/dom";
import { formatDay, shortenPath } from "../base/format";
import {
  checkSummary, chosenBy, SYNCED_PROFILE, fixButton, fixedMessage, heardFrom, HUB_PLUGINS, notices, plural, shownNotes, STEPS,
  undoneMessage, type FixPlan, type RuneliteCheck, type RuneliteFolder,
} from "../model/runelite_model";
import { runeliteFolderHow } from "../panels/sources";
import type { Sources } from "../api/status";
import type { PageStore } from "../page/page_store";


/** Text with **…** runs in bold. */
function withBold(text: string): DocumentFragment {
  const out = document.createDocumentFragment();
  text.split("**").forEach((part, i) => out.append(i % 2 ? el("b", { textContent: part }) : document.createTextNode(part)));
  return out;
}

/** The folder's "?" text: how it was found and what Automatic does. */
export function folderTip(how: string): string {
  return `RuneLite's folder, ${how}. Automatic finds it by itself: from the running RuneLite, its launcher settings, or your home folder.`;
}

interface StepRow {
  row: HTMLLIElement;
  index: number;
  num: HTMLElement;
  mark: HTMLElement;
  inRunelite: HTMLElement;
  heard: HTMLElement;
  details: HTMLElement;
  /** What the Details hold now, so an unchanged step keeps them as they are. */
  drawn: string;
}

const STEP_WORDS: Readonly<Record<string, [string, string]>> = {
  set: ["Set", "Set in RuneLite"],
  notSet: ["Not set", "Not set in RuneLite"],
  cantTell: ["Can't tell", "Can't tell from RuneLite's settings"],
};

export interface PanelTarget {
  folder: HTMLElement;
  checklist: HTMLElement;
  prefix: string;
}

export interface PanelDeps {
  /** The page's store: the steps follow the status's sources. */
  page: Pick<PageStore, "status">;
  checked?: (check: RuneliteCheck) => void;
  failed?: (message: string) => void;
}

export class RuneliteSetupPanel {
  check: RuneliteCheck | null = null;
  private picked: number | null = null;
  private checking = false;
  private readonly folderPath = el("span", { className: "rl-path" });
  private readonly folderField = el("input", { type: "text" });
  private readonly folderNote = el("p", { className: "hint warn rl-folder-note", hidden: true });
  private readonly folderInfo = infoButton("How the folder was found");
  private readonly automatic = button("Automatic", "btn", () => void this.setFolder(null));
  private readonly profileLine = el("div", { className: "set-row rl-profile", hidden: true });
  private readonly profileSelect = el("select");
  private readonly profileNote = el("span", { className: "hint" });
  private readonly noticeList = el("ul", { className: "rl-notices", hidden: true });
  private readonly summary = el("span", { className: "rl-summary" });
  private readonly stepList = el("ol", { className: "rl-steps" });
  private readonly steps: StepRow[] = [];
  private readonly dinkField = el("input", { type: "text", readOnly: true });
  private readonly dinkCopy: HTMLButtonElement;
  private readonly checkButton = button("Check RuneLite settings", "btn", () => void this.runCheck());
  private readonly fixButtonEl = button("Fix these settings…", "btn primary", () => this.openFix());
  private readonly undoButton = button("Undo", "btn", () => void this.undo());
  private readonly copyButton = button("Copy Dink setup", "btn", () => void this.copyDink());
  private readonly message = el("div", { className: "rl-message-block", hidden: true });
  private readonly fixDialog: RuneliteFixDialog;

  constructor(private readonly target: PanelTarget, private readonly deps: PanelDeps) {
    const p = target.prefix;
    this.profileSelect.id = `${p}rl-profile`;
    this.dinkField.id = `${p}set-dink-url`;
    this.dinkCopy = button("Copy", "btn", () => void this.copyAddress());
    this.dinkCopy.id = `${p}set-dink-copy`;
    this.fixButtonEl.id = `${p}rl-fix`;
    this.undoButton.id = `${p}rl-undo`;
    this.checkButton.id = `${p}rl-check`;
    this.copyButton.id = `${p}rl-copy-dink`;
    this.message.id = `${p}rl-message`;
    this.copyButton.title = "For Dink only: copies its settings, which you load in the game by typing ::dinkimport in the chat";
    this.fixDialog = new RuneliteFixDialog(p, { done: (check, text) => this.afterFix(check, text) });
    this.buildFolder();
    this.buildChecklist();
  }

  /** Forgets the chosen profile, fills the Dink address and checks. */
  open(): Promise<void> {
    this.picked = null;
    this.message.hidden = true;
    this.dinkField.value = dinkUrl();
    return this.runCheck();
  }

  renderSteps(sources: Sources | null | undefined): void {
    STEPS.forEach((info, i) => this.fillStep(info, this.steps[i]!, sources));
  }

  async runCheck(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.checkButton.disabled = true;
    this.summary.textContent = "Checking…";
    this.summary.classList.remove("warn");
    try {
      const query = this.picked === null ? "" : `?profile=${this.picked}`;
      this.show(await request<RuneliteCheck>(`/api/runelite/check${query}`));
    } catch (e) {
      const message = (e as Error).message;
      this.summary.textContent = `Couldn't check: ${message}`;
      this.summary.classList.add("warn");
      this.deps.failed?.(message);
    } finally {
      this.checking = false;
      this.checkButton.disabled = false;
    }
  }

  show(check: RuneliteCheck): void {
    this.check = check;
    if (this.picked !== null && check.profile) this.picked = check.profile.id;
    this.showFolder(check.folder);
    this.showProfile(check);
    this.renderSteps(this.deps.page.status?.sources);
    const fix = fixButton(check);
    this.fixButtonEl.disabled = fix.disabled;
    this.fixButtonEl.title = fix.title;
    this.undoButton.hidden = !check.undo;
    this.undoButton.disabled = check.running;
    this.undoButton.title = check.running
      ? "RuneLite is running: close it first"
      : check.undo ? `Puts back the ${check.undo.count} settings the fix of ${formatDay(check.undo.atMs)} changed` : "";
    const summary = checkSummary(check);
    this.summary.textContent = summary.text;
    this.summary.title = summary.text;
    this.summary.classList.toggle("warn", summary.warn);
    this.showNotices(check);
    this.deps.checked?.(check);
  }

  private buildFolder(): void {
    const card = el("div", { className: "set-card rl-where" });
    const head = el("div", { className: "set-row" });
    head.append(el("span", { className: "set-label", textContent: "Folder" }), this.folderInfo);
    const row = el("div", { className: "set-row rl-folder" });
    if (isHosted()) {
      row.append(this.folderPath, button("Browse…", "btn", () => void this.browse()));
    } else {
      this.folderField.setAttribute("aria-label", "RuneLite folder");
      this.folderField.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          void this.setFolder(this.folderField.value.trim());
        }
      });
      row.append(this.folderField, button("Use", "btn", () => void this.setFolder(this.folderField.value.trim())));
    }
    this.automatic.title = "Find RuneLite's folder by itself (from the running RuneLite, its launcher settings, or your user folder)";
    row.append(this.automatic);
    this.profileSelect.addEventListener("change", () => {
      this.picked = Number(this.profileSelect.value);
      void this.runCheck();
    });
    this.profileLine.append(el("span", { className: "set-label", textContent: "Profile" }), this.profileSelect, this.profileNote);
    card.append(head, row, this.folderNote, this.profileLine);
    this.target.folder.append(card);
  }

  private buildChecklist(): void {
    const card = el("div", { className: "set-card rl-checklist" });
    const head = el("div", { className: "rl-head" });
    head.append(this.summary, el("span", { textContent: "In RuneLite" }), el("span", { textContent: "Heard from" }));
    const dink = el("div", { className: "set-row rl-dink" });
    const dinkInfo = infoButton("Where the Dink address goes",
      "Dink's Kill Count and Death Webhook Overrides: see the Dink steps' Details. Copy Dink setup puts it there for you.");
    dink.append(el("span", { className: "set-label", textContent: "Dink address" }), this.dinkField, this.dinkCopy, dinkInfo);
    const actions = el("div", { className: "buttons rl-actions" });
    actions.append(this.checkButton, this.fixButtonEl, this.undoButton, this.copyButton);
    this.steps.push(...STEPS.map((info, i) => this.stepRow(info, i)));
    this.stepList.append(...this.steps.map((s) => s.row));
    card.append(head, this.stepList, dink, actions, this.message);
    this.target.checklist.append(this.noticeList, card);
    this.renderSteps(undefined);
  }

  private showFolder(folder: RuneliteFolder): void {
    this.folderPath.textContent = shortenPath(folder.dir, 44);
    this.folderPath.title = folder.dir;
    if (document.activeElement !== this.folderField) this.folderField.value = folder.dir;
    const how = runeliteFolderHow(folder);
    this.folderPath.dataset.how = how;
    this.folderInfo.dataset.tip = folderTip(how);
    this.automatic.disabled = folder.setting === null;
    const parts = [
      folder.settingProblem ?? "",
      folder.others.length ? `RuneLite's files are also in ${folder.others.join(", ")}: Browse… to read that one instead` : "",
      folder.reading ? "" : "The app isn't reading RuneLite's screenshots and logs (Advanced, below)",
    ].filter(Boolean);
    this.folderNote.textContent = parts.join(". ");
    this.folderNote.hidden = parts.length === 0;
  }

  private showProfile(check: RuneliteCheck): void {
    this.profileLine.hidden = !check.profile;
    if (!check.profile) return;
    this.profileSelect.replaceChildren(
      ...check.profiles.map((p) => el("option", { value: String(p.id), textContent: p.sync ? `${p.name} (synced)` : p.name })),
    );
    this.profileSelect.value = String(check.profile.id);
    this.profileSelect.disabled = check.profiles.length < 2;
    this.profileNote.textContent = chosenBy(check.profile.by);
  }

  private showNotices(check: RuneliteCheck): void {
    const list = notices(check);
    this.noticeList.replaceChildren(
      ...list.map((n) => {
        const item = el("li", { className: n.warn ? "notice warn" : "notice", textContent: n.text });
        if (n.why) item.append(whyToggle(n.why));
        return item;
      }),
    );
    this.noticeList.hidden = list.length === 0;
  }

  /** A step's row, made once: every status and check only rewrites its parts, so an open Details stays open. */
  private stepRow(info: (typeof STEPS)[number], index: number): StepRow {
    const row = el("li", { className: "rl-step" });
    row.dataset.source = info.id;
    const name = el("span", { className: "rl-name", textContent: info.name });
    if (info.optional) name.append(" ", el("span", { className: "tag", textContent: "optional" }));
    const parts: StepRow = {
      row,
      index,
      num: el("span", { className: "rl-num" }),
      mark: el("span", { className: "rl-warn", textContent: "!" }),
      inRunelite: el("span"),
      heard: el("span"),
      details: el("div", { id: `${this.target.prefix}rl-step-${info.id}`, className: "rl-details", hidden: true }),
      drawn: "",
    };
    const toggle = button("Details", "link", () => {
      parts.details.hidden = !parts.details.hidden;
      toggle.setAttribute("aria-expanded", String(!parts.details.hidden));
    });
    toggle.setAttribute("aria-expanded", "false");
    row.append(parts.num, name, parts.mark, parts.inRunelite, parts.heard, toggle, parts.details);
    return parts;
  }

  private fillStep(info: (typeof STEPS)[number], parts: StepRow, sources: Sources | null | undefined): void {
    const step = this.check?.steps.find((s) => s.id === info.id);
    const heard = heardFrom(info.id, sources);
    parts.row.classList.toggle("done", heard.done);
    parts.num.textContent = heard.done ? "✓" : String(parts.index + 1);
    const notes = shownNotes(step);
    const warnings = notes.filter((n) => n.warn).map((n) => n.text);
    parts.mark.hidden = warnings.length === 0;
    parts.mark.title = warnings.join(". ");
    const [chipText, chipTitle] = step ? STEP_WORDS[step.status] ?? ["…", ""] : ["…", ""];
    Object.assign(parts.inRunelite, { className: `chip rl-in ${step?.status ?? "unknown"}`, textContent: chipText, title: chipTitle });
    Object.assign(parts.heard, { className: heard.done ? "chip rl-heard set" : "chip rl-heard", textContent: heard.text, title: heard.title });
    const missing = step?.items.filter((i) => !i.ok).map((i) => i.text) ?? [];
    const drawn = JSON.stringify([missing, notes]);
    if (drawn === parts.drawn) return;
    parts.drawn = drawn;
    const details = parts.details;
    details.replaceChildren();
    if (missing.length) details.append(el("p", { textContent: `Not set: ${missing.join(", ")}` }));
    for (const n of notes) details.append(el("p", { className: n.warn ? "warn" : "", textContent: n.text }));
    const howTo = el("p");
    howTo.append(withBold(info.howTo));
    details.append(howTo, el("p", { textContent: info.further }));
    if (info.warning) details.append(el("p", { className: "warn", textContent: info.warning }));
  }

  private async setFolder(path: string | null): Promise<void> {
    try {
      const folder = await request<RuneliteFolder>("/api/runelite/folder", { path });
      this.showFolder(folder);
      this.picked = null;
      await this.runCheck();
    } catch (e) {
      this.folderNote.textContent = (e as Error).message;
      this.folderNote.hidden = false;
    }
  }

  /** The desktop's folder picker, starting at the folder read now; cancelling changes nothing. */
  private async browse(): Promise<void> {
    let chosen: string | null;
    try {
      chosen = await invoke<string | null>("pick_folder", { title: "RuneLite folder (.runelite)", start: this.folderPath.title });
    } catch (e) {
      this.folderNote.textContent = `Couldn't open the folder picker: ${(e as Error).message}`;
      this.folderNote.hidden = false;
      return;
    }
    if (typeof chosen === "string" && chosen) await this.setFolder(chosen);
  }

  private say(lines: string[], error = false): void {
    this.message.replaceChildren(...lines.filter(Boolean).map((line) => el("p", { className: error ? "form-error rl-message" : "notice rl-message", textContent: line })));
    this.message.hidden = false;
    this.message.scrollIntoView?.({ block: "nearest" });
  }

  private openFix(): void {
    if (this.check?.plan && this.check.profile) this.fixDialog.open(this.check.plan, this.check.profile);
  }

  private afterFix(check: RuneliteCheck, text: string[]): void {
    this.show(check);
    this.say(text);
  }

  private async undo(): Promise<void> {
    try {
      const answer = await request<{ check: RuneliteCheck; restored: string[]; kept: string[]; warning: string | null }>(
        "/api/runelite/undo", { profile: this.check?.profile?.id ?? null });
      this.show(answer.check);
      this.say([undoneMessage(answer.restored, answer.kept), answer.warning ?? ""]);
    } catch (e) {
      this.say([`Couldn't undo: ${(e as Error).message}`], true);
      void this.runCheck();
    }
  }

  private async copyDink(): Promise<void> {
    let answer: { json: string; notes: string[] };
    try {
      const id = this.check?.profile?.id;
      answer = await request(`/api/runelite/dink-import${id === undefined ? "" : `?profile=${id}`}`);
    } catch (e) {
      this.say([`Couldn't get Dink's setup: ${(e as Error).message}`], true);
      return;
    }
    if (!(await copyToClipboard(answer.json))) {
      this.say(["Couldn't copy to the clipboard"], true);
      return;
    }
    this.say([
      "Copied. In the game, with Dink on, type ::dinkimport in the chat box: Dink says which settings it changed. RuneLite saves them within 5 minutes, or when it closes.",
      ...answer.notes,
    ]);
  }

  private async copyAddress(): Promise<void> {
    const done = await copyToClipboard(this.dinkField.value);
    if (!done) this.dinkField.select();
    this.dinkCopy.textContent = done ? "Copied" : "Press Ctrl+C";
    setTimeout(() => (this.dinkCopy.textContent = "Copy"), 2000);
  }
}

/** A "Why?" toggle that shows the whole text behind a short notice. */
function whyToggle(text: string): HTMLDetailsElement {
  const why = el("details");
  why.append(el("summary", { textContent: "Why?" }), el("p", { textContent: text }));
  return why;
}

const SYNCED_WHY = "Changes made here aren't uploaded, and RuneLite puts your account's copy back whenever the two differ " +
  "(after playing on another PC, say). Check again after starting RuneLite; for Dink, Copy Dink setup goes through RuneLite instead.";

interface FixDeps {
  done: (check: RuneliteCheck, text: string[]) => void;
}

export class RuneliteFixDialog {
  private readonly dlg = el("dialog", { className: "dialog dialog-small rl-dialog" });
  private readonly question = el("p");
  private readonly synced = el("div", { className: "notice warn rl-synced", hidden: true });
  private readonly hub = el("div", { className: "rl-hub" });
  private readonly othersBox = el("label", { className: "set-row" });
  private readonly othersCheck = el("input", { type: "checkbox" });
  private readonly list = el("ul", { className: "rl-changes" });
  private readonly error = el("p", { className: "form-error", hidden: true });
  private readonly primary = button("Change settings", "btn primary", () => void this.apply());
  private plan: FixPlan | null = null;
  private profile = 0;
  private saving = false;

  constructor(prefix: string, private readonly deps: FixDeps) {
    this.dlg.setAttribute("aria-label", "Fix RuneLite settings");
    this.dlg.id = `${prefix}rl-fix-dialog`;
    this.primary.id = `${prefix}rl-fix-apply`;
    this.othersCheck.addEventListener("change", () => void this.replan());
    this.othersBox.append(this.othersCheck, " Take the other webhook out of Dink's Kill Count Webhook Override",
      el("span", { className: "hint warn", textContent: " Left in, it gets every kill too. Your other Dink webhooks stay." }));
    const close = button("×", "btn close", () => this.dlg.close());
    close.title = "Close (Esc)";
    const buttons = el("div", { className: "buttons" });
    buttons.append(button("Cancel", "btn", () => this.dlg.close()), this.primary);
    this.synced.append(SYNCED_PROFILE, whyToggle(SYNCED_WHY));
    this.dlg.append(close, el("h2", { textContent: "Fix RuneLite settings" }), this.question, this.synced, this.hub, this.othersBox, this.list,
      el("p", { className: "hint", textContent: "Keep RuneLite closed until this is done. The file is backed up first, and Undo puts these settings back." }),
      this.error, buttons);
    this.dlg.addEventListener("keydown", (e) => e.stopPropagation());
    document.body.append(this.dlg);
  }

  open(plan: FixPlan, profile: { id: number; name: string; cloud: boolean }): void {
    this.profile = profile.id;
    this.synced.hidden = !profile.cloud;
    this.othersCheck.checked = false;
    this.othersBox.hidden = plan.killCountOthers === 0;
    this.question.textContent = `Change these settings in RuneLite's profile "${profile.name}"?`;
    this.hub.replaceChildren();
    if (plan.hubMissing.length) {
      this.hub.append(el("p", { textContent: "Install from the Plugin Hub (RuneLite downloads them the next time it starts, which needs internet):" }));
      for (const id of plan.hubMissing) {
        const [name, gives] = HUB_PLUGINS[id] ?? [id, ""];
        const box = el("input", { type: "checkbox", checked: true, value: id });
        box.addEventListener("change", () => void this.replan());
        const label = el("label", { className: "set-row" });
        label.append(box, ` ${name}`, el("span", { className: "hint", textContent: gives ? ` ${gives}` : "" }));
        this.hub.append(label);
      }
    }
    this.error.hidden = true;
    this.showPlan(plan);
    this.dlg.showModal?.();
  }

  private options(): { profile: number; plugins: string[]; removeKillCountOthers: boolean } {
    const plugins = [...this.hub.querySelectorAll<HTMLInputElement>("input:checked")].map((b) => b.value);
    return { profile: this.profile, plugins, removeKillCountOthers: this.othersCheck.checked };
  }

  private showPlan(plan: FixPlan): void {
    this.plan = plan;
    this.list.replaceChildren(...plan.changes.map((c) => {
      const item = el("li");
      item.append(el("b", { textContent: c.label }), ` ${c.from === "-" ? c.to : `${c.from} → ${c.to}`}`);
      return item;
    }));
    this.primary.textContent = `Change ${plural(plan.changes.length, "setting", "settings")}`;
    this.primary.disabled = plan.changes.length === 0 || this.saving;
  }

  private async replan(): Promise<void> {
    try {
      this.showPlan(await request<FixPlan>("/api/runelite/plan", this.options()));
    } catch (e) {
      this.error.textContent = (e as Error).message;
      this.error.hidden = false;
    }
  }

  private async apply(): Promise<void> {
    if (!this.plan || this.saving) return;
    this.saving = true;
    this.primary.disabled = true;
    try {
      const answer = await request<{ check: RuneliteCheck; changed: string[]; warning: string | null }>(
        "/api/runelite/fix", { ...this.options(), fingerprint: this.plan.fingerprint });
      const touched = this.plan.changes.some((c) => c.key === "runelite.externalPlugins");
      this.dlg.close();
      this.deps.done(answer.check, [fixedMessage(answer.changed, touched && answer.changed.length > 0), answer.warning ?? ""]);
    } catch (e) {
      this.error.textContent = (e as Error).message;
      this.error.hidden = false;
    } finally {
      this.saving = false;
      if (this.plan) this.primary.disabled = this.plan.changes.length === 0;
    }
  }
}

