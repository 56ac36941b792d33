// A friend's share link becoming a saved replay: the question before anything is downloaded, the download
// and preparation with their progress, and the end; and the small dialog a link is pasted in. A friend's
// texts only ever reach the page as text.

import type { PageStore } from "../page/page_store";
import { api } from "../api/api";
import { button, dialog, setShownText } from "../base/dom";
import { formatBytes, formatSeconds } from "../base/format";

export type ImportState = "checking" | "asking" | "downloading" | "preparing" | "done" | "failed" | "cancelled";
const STATE_ORDER: ImportState[] = ["checking", "asking", "downloading", "preparing", "done", "failed", "cancelled"];

export interface ImportJob {
  job: number;
  state: ImportState;
  id: string;
  url: string;
  about: { title: string; detail: string; durationSecs: number } | null;
  bytes: number | null;
  received: number;
  step: "checking" | "cutting" | "saving" | null;
  error: string | null;
  keptId: string | null;
  refused: string | null;
  makesRoom: { own: number; ownBytes: number; friends: number; limitGb: number } | null;
}

export type ButtonName = "decline" | "accept" | "hide" | "cancel" | "ok";
const BUTTON_LABELS: Record<ButtonName, string> = {
  decline: "Not now",
  accept: "Import",
  hide: "Hide",
  cancel: "Cancel",
  ok: "OK",
};

export interface ImportView {
  title: string;
  detail: string;
  facts: string;
  link: string;
  note: string;
  room: string;
  /** null: no bar; "busy": a moving bar; else the width in per cent. */
  bar: null | "busy" | number;
  doing: string;
  refused: string;
  error: string;
  buttons: ButtonName[];
}

const NOTE =
  "A friend's replay. It goes in your Saved library and doesn't count toward your PBs, averages or history.";
const REFUSED = "Another share link came while this one runs. Open it again once this is done.";

function isFinal(state: ImportState): boolean {
  return state === "done" || state === "failed" || state === "cancelled";
}

function isWorking(state: ImportState): boolean {
  return state === "checking" || state === "downloading" || state === "preparing";
}

function titleOf(job: ImportJob): string {
  return job.about?.title ?? "";
}

/** What importing would delete to stay under the Saved library's size limit, or "". */
export function roomNotice(room: ImportJob["makesRoom"]): string {
  if (!room || (room.own <= 0 && room.friends <= 0)) return "";
  const parts: string[] = [];
  if (room.friends > 0)
    parts.push(room.friends === 1 ? "an older friend's replay" : `${room.friends} older friends' replays`);
  if (room.own > 0) {
    const size = formatBytes(room.ownBytes);
    parts.push(
      room.own === 1
        ? `your oldest saved replay (${size}) that isn't starred`
        : `your ${room.own} oldest saved replays (${size}) that aren't starred`,
    );
  }
  const star = room.own > 0 ? " Star a replay to keep it." : "";
  return `To stay under your Saved library's ${room.limitGb.toFixed(1)} GB, importing it deletes ${parts.join(" and ")}.${star}`;
}

function titleText(job: ImportJob): string {
  const t = titleOf(job);
  switch (job.state) {
    case "checking":
      return "Opening a share link…";
    case "asking":
      return `Import ${t || "this replay"} from a share link?`;
    case "downloading":
    case "preparing":
      return `Importing ${t || "a friend's replay"}`;
    case "done":
      return `Imported ${t || "a friend's replay"}`;
    case "failed":
      return t ? `Couldn't import ${t}` : "Couldn't open this share link";
    case "cancelled":
      return t ? `${t} wasn't imported` : "Not imported";
  }
}

function doingText(job: ImportJob): string {
  switch (job.state) {
    case "checking":
      return "Looking up the link…";
    case "downloading":
      return job.bytes != null
        ? `Downloading… ${formatBytes(job.received)} of ${formatBytes(job.bytes)}`
        : `Downloading… ${formatBytes(job.received)}`;
    case "preparing":
      if (job.step === "cutting") return "Cutting it into pieces for the player…";
      if (job.step === "saving") return "Saving it in your Saved library…";
      return "Checking the video…";
    case "cancelled":
      return "Cancelled: nothing of it was kept.";
    default:
      return "";
  }
}

function barOf(job: ImportJob): ImportView["bar"] {
  if (job.state === "checking" || job.state === "preparing") return "busy";
  if (job.state === "done") return 100;
  if (job.state !== "downloading") return null;
  if (!job.bytes) return "busy";
  return Math.round(Math.min(100, (job.received / job.bytes) * 100) * 10) / 10;
}

const BUTTONS: Record<ImportState, ButtonName[]> = {
  checking: ["decline"],
  asking: ["decline", "accept"],
  downloading: ["hide", "cancel"],
  preparing: ["hide", "cancel"],
  done: ["ok"],
  failed: ["ok"],
  cancelled: ["ok"],
};

/** What the dialog shows for a job; `actionError` is the sentence of the last failed action. */
export function importView(job: ImportJob, actionError = ""): ImportView {
  const about = job.about;
  const facts = about
    ? [formatSeconds(about.durationSecs), job.bytes != null ? formatBytes(job.bytes) : "size not known"].join(" · ")
    : "";
  const refusedShown = isWorking(job.state) && !!job.refused && job.refused !== job.id;
  return {
    title: titleText(job),
    detail: about?.detail ?? "",
    facts,
    link: job.url.replace(/^https?:\/\//, ""),
    note: job.state === "asking" ? NOTE : "",
    room: job.state === "asking" ? roomNotice(job.makesRoom) : "",
    bar: barOf(job),
    doing: doingText(job),
    refused: refusedShown ? REFUSED : "",
    error: job.state === "failed" ? job.error || "It failed." : actionError,
    buttons: BUTTONS[job.state],
  };
}

/** A pasted "host/c/{id}" gets "https://" in front; anything else is sent as it is. */
export function normalizeShareLink(text: string): string {
  const t = text.trim();
  return /^[A-Za-z0-9.-]+(:\d+)?\/c\/[A-Za-z0-9_-]{22}$/.test(t) ? `https://${t}` : t;
}

export interface ImportHooks {
  /** The page's store: each status tells the import's state. */
  page: PageStore;
  open: (keptId: string) => void;
  saved: () => void;
  toast: (text: string, label?: string, action?: () => void) => void;
}

const CANT_REACH = "Can't reach the recorder";
const CLOSE_AFTER_MS = 2500;
const POLL_MS = 500;

function readJob(value: unknown): ImportJob | null {
  if (!value || typeof value !== "object") return null;
  const j = value as Partial<ImportJob>;
  if (typeof j.job !== "number" || typeof j.id !== "string" || !STATE_ORDER.includes(j.state as ImportState))
    return null;
  return value as ImportJob;
}

function errorText(e: unknown): string {
  // A fetch that never reached the program fails with a TypeError of the browser's own words.
  if (!(e instanceof Error) || e instanceof TypeError) return CANT_REACH;
  return e.message || CANT_REACH;
}

function build(html: string, className: string, labelledBy: string): HTMLDialogElement {
  const dlg = dialog({ className, labelledBy, content: html });
  document.body.append(dlg);
  dlg.addEventListener("keydown", (e) => e.stopPropagation());
  return dlg;
}

export class ImportDialog {
  private dlg: HTMLDialogElement | null = null;
  private paste: HTMLDialogElement | null = null;
  private shown: ImportJob | null = null;
  private readonly hidden = new Map<number, string | null>();
  private readonly finished = new Set<number>();
  private busy = false;
  private actionError = "";
  private buttonKey = "";
  private timer: ReturnType<typeof setTimeout> | undefined;
  private shownAt = 0;

  constructor(private readonly hooks: ImportHooks) {
    // A failed poll says nothing about the import: an open question stays.
    hooks.page.subscribe((change) => {
      const s = hooks.page.status;
      if (change === "status" && s) this.update(s.import);
    });
  }

  async look(): Promise<void> {
    try {
      this.update(readJob(await api.importStatus()));
    } catch {
      // A failed look waits for the next one.
    }
  }

  update(value: unknown): void {
    const job = readJob(value);
    if (!job) {
      if (this.dlg?.open && !this.busy && Date.now() - this.shownAt > CLOSE_AFTER_MS) {
        this.close();
        this.shown = null;
      }
      return;
    }
    if (this.finished.has(job.job) || (this.shown && job.job < this.shown.job)) return;
    const same = !!this.shown && this.shown.job === job.job && this.shown.id === job.id;
    if (same && STATE_ORDER.indexOf(job.state) < STATE_ORDER.indexOf(this.shown!.state)) return;
    if (isFinal(job.state)) return this.end(job);
    if (this.hidden.has(job.job)) {
      const atHiding = this.hidden.get(job.job);
      if (!job.refused || job.refused === job.id || job.refused === atHiding) {
        this.shown = job;
        return;
      }
      this.hidden.delete(job.job);
    }
    if (!same) this.actionError = "";
    this.shown = job;
    this.render();
    this.openDialog();
    this.poll();
  }

  openPaste(): void {
    const dlg = this.pasteDialog();
    const field = dlg.querySelector<HTMLInputElement>("input")!;
    field.value = "";
    setShownText(dlg.querySelector<HTMLElement>(".error")!, "");
    if (!dlg.open) dlg.showModal();
    field.focus();
  }

  private poll(): void {
    clearTimeout(this.timer);
    if (!this.dlg?.open || !this.shown || !isWorking(this.shown.state)) return;
    this.timer = setTimeout(() => void this.look(), POLL_MS);
  }

  private end(job: ImportJob): void {
    const showing = !!this.dlg?.open && this.shown?.job === job.job;
    const wasHidden = this.hidden.has(job.job);
    if (job.state === "failed" && !wasHidden) {
      this.shown = job;
      this.render();
      this.openDialog();
      return;
    }
    this.finished.add(job.job);
    if (showing) this.close();
    const title = titleOf(job) || "a friend's replay";
    if (job.state === "done") {
      this.hooks.saved();
      if (showing && job.keptId) {
        this.hooks.open(job.keptId);
      } else if (job.keptId) {
        const id = job.keptId;
        this.hooks.toast(`Imported ${title}: Saved → Friends' replays`, "Open", () => this.hooks.open(id));
      } else {
        this.hooks.toast(`Imported ${title}: Saved → Friends' replays`);
      }
    } else if (job.state === "failed") {
      const error = job.error || "it failed";
      this.hooks.toast(
        titleOf(job) ? `Couldn't import ${titleOf(job)}: ${error}` : `Couldn't open the share link: ${error}`,
      );
    }
    void api.importDismiss().catch(() => {});
  }

  private dialog(): HTMLDialogElement {
    if (this.dlg) return this.dlg;
    const dlg = build(
      '<header><h2 id="import-title"></h2><button type="button" class="icon-btn import-close" title="Close (Esc)">×</button></header>' +
        '<p class="import-detail"></p><p class="import-facts"></p><p class="import-link"></p>' +
        '<p class="note import-note"></p><p class="note import-room"></p>' +
        '<div class="import-progress"><div class="import-bar"><span></span></div><p class="import-doing"></p></div>' +
        '<p class="note import-refused"></p><p class="error" role="alert"></p><div class="buttons"></div>',
      "dialog dialog-small dialog-import",
      "import-title",
    );
    dlg.setAttribute("aria-live", "polite");
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      this.escape();
    });
    dlg.querySelector(".import-close")!.addEventListener("click", () => this.escape());
    this.dlg = dlg;
    return dlg;
  }

  private pasteDialog(): HTMLDialogElement {
    if (this.paste) return this.paste;
    const dlg = build(
      '<h2 id="import-link-title">Open a share link</h2>' +
        "<p>Paste a share link a friend sent you. The app asks before it downloads anything, and their replay goes in your Saved library as a friend's replay.</p>" +
        '<input type="text" aria-label="Share link" placeholder="https://…/c/…" spellcheck="false" autocomplete="off">' +
        '<p class="error" role="alert" hidden></p>' +
        '<div class="buttons"><button type="button" class="btn" data-paste="cancel">Cancel</button>' +
        '<button type="button" class="btn primary" data-paste="open">Open</button></div>',
      "dialog dialog-small dialog-import-link",
      "import-link-title",
    );
    dlg.querySelector('[data-paste="cancel"]')!.addEventListener("click", () => dlg.close());
    dlg.querySelector('[data-paste="open"]')!.addEventListener("click", () => void this.submitPaste());
    dlg.querySelector("input")!.addEventListener("keydown", (e) => {
      if (e.key === "Enter") void this.submitPaste();
    });
    this.paste = dlg;
    return dlg;
  }

  private async submitPaste(): Promise<void> {
    const dlg = this.pasteDialog();
    const field = dlg.querySelector<HTMLInputElement>("input")!;
    const open = dlg.querySelector<HTMLButtonElement>('[data-paste="open"]')!;
    const error = dlg.querySelector<HTMLElement>(".error")!;
    const link = normalizeShareLink(field.value);
    if (!link) return field.focus();
    open.disabled = true;
    try {
      const job = await api.importLink(link);
      dlg.close();
      this.update(job);
    } catch (e) {
      setShownText(error, errorText(e));
    } finally {
      open.disabled = false;
    }
  }

  private render(): void {
    const job = this.shown;
    if (!job) return;
    const dlg = this.dialog();
    const view = importView(job, this.actionError);
    const text = (cls: string, value: string) => setShownText(dlg.querySelector<HTMLElement>(cls)!, value);
    dlg.querySelector<HTMLElement>("#import-title")!.textContent = view.title;
    text(".import-detail", view.detail);
    text(".import-facts", view.facts);
    text(".import-link", view.link);
    dlg.querySelector<HTMLElement>(".import-link")!.title = job.url;
    text(".import-note", view.note);
    text(".import-room", view.room);
    text(".import-doing", view.doing);
    text(".import-refused", view.refused);
    text(".error", view.error);
    const bar = dlg.querySelector<HTMLElement>(".import-bar")!;
    bar.hidden = view.bar === null;
    bar.classList.toggle("busy", view.bar === "busy");
    bar.querySelector("span")!.style.width = typeof view.bar === "number" ? `${view.bar.toFixed(1)}%` : "";
    dlg.querySelector<HTMLElement>(".import-progress")!.hidden = view.bar === null && !view.doing;
    this.renderButtons(job, view.buttons);
  }

  private renderButtons(job: ImportJob, names: ButtonName[]): void {
    const key = `${job.job}/${names.join(",")}/${this.busy}`;
    if (key === this.buttonKey) return;
    this.buttonKey = key;
    const row = this.dialog().querySelector<HTMLElement>(".buttons")!;
    row.replaceChildren(
      ...names.map((name, i) => {
        const last = i === names.length - 1;
        const cls = name === "cancel" ? "btn danger" : last ? "btn primary" : "btn";
        const b = button(BUTTON_LABELS[name], cls, () => void this.act(name));
        b.dataset.import = name;
        b.disabled = this.busy;
        return b;
      }),
    );
  }

  private escape(): void {
    const offered = this.shown ? BUTTONS[this.shown.state] : [];
    const first = (["decline", "hide", "ok"] as ButtonName[]).find((n) => offered.includes(n));
    if (first) void this.act(first);
    else this.close();
  }

  private async act(name: ButtonName): Promise<void> {
    const job = this.shown;
    if (!job || this.busy) return;
    if (name === "hide") {
      this.hidden.set(job.job, job.refused);
      this.close();
      this.hooks.toast(`Importing ${titleOf(job) || "a friend's replay"}: it goes in Saved → Friends' replays when it's done`);
      return;
    }
    if (name === "ok") {
      this.finished.add(job.job);
      this.close();
      void api.importDismiss().catch(() => {});
      return;
    }
    this.setBusy(true);
    try {
      if (name === "accept") {
        const answer = await api.importAccept(job.id);
        this.setBusy(false);
        this.update(answer);
        return;
      }
      if (name === "decline") await api.importDecline(job.id);
      if (name === "cancel") await api.importCancel();
      this.finished.add(job.job);
      this.setBusy(false);
      this.close();
      if (name === "cancel") void api.importDismiss().catch(() => {});
    } catch (e) {
      this.actionError = errorText(e);
      this.setBusy(false);
      this.render();
    }
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    if (this.shown) this.renderButtons(this.shown, importView(this.shown).buttons);
  }

  private openDialog(): void {
    const dlg = this.dialog();
    if (dlg.open) return;
    this.shownAt = Date.now();
    dlg.showModal();
  }

  private close(): void {
    clearTimeout(this.timer);
    this.dlg?.close();
  }
}
