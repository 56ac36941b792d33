// The update dialog: what a new version brings, and Update now, Later or Skip this version (Download for a
// copy that doesn't update itself). Opened by the update notices, whose page facts it shares.

import type { UpdateInfo } from "../api/answers";
import { api } from "../api/api";
import { errorMessage } from "../base/format";
import { byId, setShownText, showModal } from "../base/dom";
import { iconNode } from "../base/icons";
import { formatReleaseDate, hasUpdateNews, renderReleaseNotes, updateDialogView } from "../model/update_views";

/** What the notices and the dialog both keep about the page. */
export interface UpdatePage {
  update: UpdateInfo | null;
  /** The program's own version. */
  version: string;
  /** An install or download request runs. */
  busy: boolean;
  /** The dialog's own error line. */
  error: string;
  downloadOpenedFor: string | null;
}

export interface DialogHost {
  page: UpdatePage;
  now: () => number;
  /** Lets the banner change although the user is looking. */
  force: () => void;
  tell: (version: string) => void;
  renderBanner: () => void;
  toast: (text: string) => void;
  refresh: () => Promise<void> | void;
  chip: () => HTMLElement;
}

const GUARD_MS = 500;
const GUARDED_EVENTS = ["pointerdown", "pointerup", "mousedown", "mouseup", "click", "dblclick", "keydown", "keyup", "wheel"];


export function metaLine(u: UpdateInfo, own: string): string {
  const parts: string[] = [];
  if (u.version) {
    const date = formatReleaseDate(u.date);
    parts.push(`Version ${u.version}${date ? `, released ${date}` : ""}.`);
  }
  if (own) parts.push(`You have ${own}.`);
  return parts.join(" ");
}

export class UpdateDialog {
  private popupMode = false;
  private returnFocus: Element | null = null;
  private guardUntil = -Infinity;
  private readonly el = {
    title: byId("update-title"),
    lead: byId("update-lead"),
    meta: byId("update-meta"),
    notes: byId("update-notes"),
    progress: byId("update-progress"),
    bar: byId("update-bar"),
    progressText: byId("update-progress-text"),
    hint: byId("update-hint"),
    error: byId("update-error"),
    skip: byId<HTMLButtonElement>("update-skip"),
    later: byId<HTMLButtonElement>("update-later"),
    now: byId<HTMLButtonElement>("update-now"),
    close: byId<HTMLButtonElement>("update-close"),
  };

  constructor(private readonly dlg: HTMLDialogElement, private readonly host: DialogHost) {
    this.el.close.replaceChildren(iconNode("close"));
    byId<HTMLFormElement>("update-form").addEventListener("submit", (e) => {
      e.preventDefault();
      this.host.force();
      void (this.host.page.update?.portable ? this.download() : this.install());
    });
    this.el.skip.addEventListener("click", () => void this.skip());
    this.el.later.addEventListener("click", () => {
      this.host.force();
      this.close();
    });
    this.el.close.addEventListener("click", () => this.close());
    dlg.addEventListener("close", () => this.closed());
    // The player's shortcuts stay away while the dialog is open.
    dlg.addEventListener("keydown", (e) => e.stopPropagation());
    for (const type of GUARDED_EVENTS) window.addEventListener(type, (e) => this.swallow(e), true);
  }

  isOpen(): boolean {
    return this.dlg.open;
  }

  open(mode: "popup" | "normal"): void {
    if (!hasUpdateNews(this.host.page.update)) return;
    if (!this.dlg.open) {
      this.returnFocus = document.activeElement;
      this.host.page.error = "";
      this.popupMode = mode === "popup";
      showModal(this.dlg);
    }
    if (this.popupMode) {
      // A click meant for the page must not press a button of a dialog that just appeared under it.
      this.dlg.focus();
      this.guardUntil = this.host.now() + GUARD_MS;
    }
    this.render();
  }

  close(): void {
    if (this.dlg.open) this.dlg.close();
  }

  render(): void {
    const u = this.host.page.update;
    if (u?.state === "checking") {
      this.el.now.disabled = true;
      this.el.skip.disabled = true;
      return;
    }
    if (!u || !hasUpdateNews(u)) return this.close();
    const page = this.host.page;
    if (u.version) this.host.tell(u.version);
    const view = updateDialogView(u, this.popupMode ? "popup" : "normal");
    this.el.title.textContent = view.title;
    setShownText(this.el.lead, view.lead);
    setShownText(this.el.meta, metaLine(u, page.version));
    if (this.el.notes.dataset.version !== (u.version ?? "")) {
      this.el.notes.innerHTML = renderReleaseNotes(u.notes ?? "");
      this.el.notes.dataset.version = u.version ?? "";
    }
    this.el.progress.hidden = view.progressText === "";
    this.el.bar.style.width = `${view.percent ?? 0}%`;
    this.el.progressText.textContent = view.progressText;
    setShownText(this.el.hint, view.hint);
    setShownText(this.el.error, page.error || view.error);
    const held = view.working || page.busy;
    this.el.now.textContent = view.action;
    this.el.now.disabled = held;
    this.el.skip.hidden = !view.skip;
    this.el.skip.disabled = held;
    this.el.later.textContent = view.working ? "Close" : "Later";
  }

  private async install(): Promise<void> {
    const page = this.host.page;
    if (page.busy) return;
    page.busy = true;
    page.error = "";
    this.render();
    try {
      await api.installUpdate();
    } catch (e) {
      page.error = `Couldn't update: ${errorMessage(e)}`;
    } finally {
      page.busy = false;
    }
    await this.host.refresh();
    if (this.isOpen()) this.render();
  }

  private async download(): Promise<void> {
    const page = this.host.page;
    if (page.busy) return;
    page.busy = true;
    page.error = "";
    this.render();
    try {
      await api.openDownloadPage();
      page.downloadOpenedFor = page.update?.version ?? null;
      this.close();
      this.host.toast("The download page is open in your browser");
    } catch (e) {
      page.error = `Couldn't open the download page: ${errorMessage(e)}`;
    } finally {
      page.busy = false;
    }
    if (this.isOpen()) this.render();
    this.host.renderBanner();
  }

  private async skip(): Promise<void> {
    const page = this.host.page;
    const version = page.update?.version;
    if (!version || page.busy) return;
    this.host.force();
    // One request at a time: the buttons wait while the skip is asked for.
    page.busy = true;
    this.render();
    let answer: { update?: UpdateInfo };
    try {
      answer = await api.skipUpdate(version);
    } catch (e) {
      // Free before the render, so that Update now and Skip can be pressed again.
      page.busy = false;
      page.error = `Couldn't skip it: ${errorMessage(e)}`;
      this.render();
      return;
    }
    page.busy = false;
    page.update = answer?.update ?? page.update;
    this.returnFocus = this.host.chip();
    this.host.renderBanner();
    this.close();
    this.host.toast(`Skipped version ${version}. You'll hear about the next one.`);
    await this.host.refresh();
  }

  private closed(): void {
    this.guardUntil = -Infinity;
    this.popupMode = false;
    const back = this.returnFocus as HTMLElement | null;
    this.returnFocus = null;
    if (back && back.isConnected && !back.closest("[hidden]") && !(back as HTMLButtonElement).disabled && back.focus) {
      back.focus();
    } else {
      (document.activeElement as HTMLElement | null)?.blur?.();
    }
  }

  private swallow(e: Event): void {
    if (this.host.now() >= this.guardUntil || !this.dlg.open) return;
    if (e instanceof KeyboardEvent && (e.key === "Escape" || e.key === "Tab")) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}
