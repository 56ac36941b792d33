// Sharing a saved MP4: the sound question, the floating card that follows the share job to its link, and
// the list of links shared from this PC in the Settings dialog.

import type { PageStore } from "../page/page_store";
import { api } from "../api/api";
import { copyToClipboard } from "../api/clipboard";
import { button, el, showModal } from "../base/dom";
import type { ShowToast } from "../base/toast";
import type { ShareLink, ShareJob, ShareStatus, SoundAnswer } from "../api/answers";

export interface SoundOption {
  voices: string[];
  label: string;
  hint: string;
}

export interface SoundQuestion {
  kind: "unknown" | "voices";
  title: string;
  options: SoundOption[];
  note: string;
}

export type ShareChoice = { voices: string[] } | { allSound: true } | Record<string, never>;
export type ShareResult = "started" | "cancelled" | { error: string };

const POLL_MS = 500;

export function canShare(status: ShareStatus | null | undefined, path: string): boolean {
  return !!status?.enabled && !!status.available && path.toLowerCase().endsWith(".mp4");
}

export function isRunning(job: ShareJob | null | undefined): boolean {
  return !!job && (job.state === "checking" || job.state === "preparing" || job.state === "uploading");
}

export function allSent(job: ShareJob): boolean {
  return job.state === "uploading" && job.total > 0 && job.sent >= job.total;
}

/** The question to ask before sharing a file whose sound holds voices; none when it holds only the game. */
export function soundQuestion(answer: SoundAnswer): SoundQuestion | null {
  if (answer.unknown) {
    return {
      kind: "unknown",
      title: "This clip's sound may include voices",
      options: [],
      note:
        "Tickreel can't tell what's in its sound: it may have Discord voices or your microphone (an older version kept " +
        "them in clips and exports). Everyone with the link hears what you share.",
    };
  }
  const voices = ["discord", "mic"].filter((v) => answer.voices.includes(v));
  if (voices.length === 0) return null;
  const discord = voices.includes("discord");
  const warning = discord ? "Everyone with the link hears them, so ask your friends first." : "Everyone with the link hears it.";
  if (answer.together) {
    const names = voices.map((v) => (v === "discord" ? "Discord voices" : "your microphone")).join(" and ");
    return {
      kind: "voices",
      title: "Share its sound?",
      options: [{ voices, label: "Include the sound", hint: `The game's sound with ${names} mixed in` }],
      note: `${warning} Without it, this video is shared without sound: its voices can't be taken out of the game's sound.`,
    };
  }
  return {
    kind: "voices",
    title: discord ? "Share the voices too?" : "Share your voice too?",
    options: voices.map((v) =>
      v === "discord"
        ? { voices: ["discord"], label: "Include Discord voices", hint: "Whoever you were in a call with" }
        : { voices: ["mic"], label: "Include my microphone", hint: "Your own voice" },
    ),
    note: `${warning} The game's sound is always shared.`,
  };
}

/** MB of 2^20 bytes: one decimal under 10, whole from 10. */
export function megabytes(bytes: number): string {
  const mb = bytes / 1048576;
  return mb < 10 ? mb.toFixed(1) : String(Math.round(mb));
}

/** The expiry as "12 March" (with the year when not this year), or "it expires" when it can't be read. */
export function expiryText(expires: string, now: Date = new Date()): string {
  const at = new Date(expires);
  if (!expires || Number.isNaN(at.getTime())) return "it expires";
  const options: Intl.DateTimeFormatOptions = { day: "numeric", month: "long" };
  if (at.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return at.toLocaleDateString("en-GB", options);
}

/** The address without its scheme, cut in the middle past 48 characters. */
export function shortUrl(url: string): string {
  const bare = url.replace(/^https?:\/\//, "");
  return bare.length > 48 ? `${bare.slice(0, 24)}…${bare.slice(-23)}` : bare;
}

export function percentOf(job: ShareJob): number {
  if (!(job.total > 0)) return 0;
  return Math.max(0, Math.min(100, Math.floor((job.sent / job.total) * 100)));
}

export type CopyState = "no" | "copying" | "copied" | "failed";

export function cardTitle(job: ShareJob, copy: CopyState): string {
  switch (job.state) {
    case "checking":
      return `Sharing ${job.file}…`;
    case "preparing":
      return `Preparing ${job.file}…`;
    case "uploading":
      return allSent(job) ? `Finishing ${job.file}…` : `Uploading ${job.file}… ${percentOf(job)}%`;
    case "done":
      return copy === "copying" || copy === "copied" ? "Link copied" : "Link ready";
    case "failed":
      return `Couldn't share ${job.file}`;
    default:
      return "Sharing cancelled";
  }
}

const STEP_NOTES: Record<string, string> = {
  data: "Waiting for the clip's replay data, which is still being saved…",
  ticks: "Finding the exact game ticks in the video…",
  sound: "Making a copy with only the sound you picked…",
};

export function cardNote(job: ShareJob, copy: CopyState, now: Date = new Date()): string {
  switch (job.state) {
    case "checking":
      return "Asking the site whether it takes it…";
    case "preparing":
      return STEP_NOTES[job.step ?? ""] ?? "Getting it ready…";
    case "uploading":
      return allSent(job) ? "All sent; the site is checking it…" : `${megabytes(job.sent)} of ${megabytes(job.total)} MB`;
    case "done": {
      if (!job.link) return "";
      const plays = job.link.replay
        ? "It opens in the web player, with the timeline, Loadout and fight reports."
        : "It plays the video only: no replay data went with it.";
      const text = `Anyone with the link can watch it until ${expiryText(job.link.expires, now)}. ${plays}`;
      return copy === "failed" ? `Copy didn't work: use Copy. ${text}` : text;
    }
    case "failed":
      return job.error || "Unknown error";
    default:
      return "";
  }
}

/** Delete that asks for a second click within 4 s; `run` gives whether the deletion worked. */
export function twoClickDelete(run: () => Promise<boolean>): HTMLButtonElement {
  let armed: ReturnType<typeof setTimeout> | null = null;
  const b = button("Delete", "btn danger", () => {
    if (!armed) {
      b.textContent = "Click again to delete";
      armed = setTimeout(() => {
        armed = null;
        b.textContent = "Delete";
      }, 4000);
      return;
    }
    clearTimeout(armed);
    armed = null;
    b.disabled = true;
    b.textContent = "Deleting…";
    void run().then((ok) => {
      if (ok) return;
      b.disabled = false;
      b.textContent = "Delete";
    });
  });
  return b;
}

/** Asks the sound question as a modal dialog; the choice, or null for Cancel. */
export function askSoundQuestion(question: SoundQuestion, fileLine: string): Promise<ShareChoice | null> {
  return new Promise((resolve) => {
    const dlg = el("dialog", { className: "dialog dialog-small dialog-share-sound" });
    dlg.setAttribute("aria-labelledby", "share-sound-title");
    dlg.setAttribute("aria-describedby", "share-sound-note");
    dlg.append(el("h2", { id: "share-sound-title", textContent: question.title }));
    dlg.append(el("p", { className: "share-sound-file", textContent: fileLine, title: fileLine }));
    const boxes = question.options.map((option, i) => {
      const box = el("input", { type: "checkbox", id: `share-sound-${i}` });
      const label = el("label", { className: "check" });
      label.append(box, ` ${option.label}`, el("br"), el("small", { textContent: option.hint }));
      dlg.append(label);
      return box;
    });
    dlg.append(el("p", { className: "hint share-sound-note", id: "share-sound-note", textContent: question.note }));
    const close = (choice: ShareChoice | null) => {
      dlg.close?.();
      dlg.remove();
      resolve(choice);
    };
    const ticked = (): string[] => {
      const voices = new Set<string>();
      question.options.forEach((o, i) => boxes[i]?.checked && o.voices.forEach((v) => voices.add(v)));
      return [...voices];
    };
    const buttons = el("div", { className: "buttons" });
    buttons.append(button("Cancel", "btn", () => close(null)));
    if (question.kind === "unknown") {
      buttons.append(button("Share with all sound", "btn", () => close({ allSound: true })));
      buttons.append(button("Share without sound", "btn primary", () => close({})));
    } else {
      buttons.append(button("Share", "btn primary", () => close({ voices: ticked() })));
    }
    dlg.append(buttons);
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      close(null);
    });
    dlg.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Escape") close(null);
    });
    document.body.append(dlg);
    showModal(dlg);
    dlg.tabIndex = -1;
    dlg.focus();
  });
}

export interface ShareCardDeps {
  /** The page's store: the card follows the share record of each status. */
  page: PageStore;
  toast: ShowToast;
  hideToast: () => void;
}

export class ShareCard {
  private readonly card = el("div", { className: "share-card" });
  private readonly title = el("span", { className: "share-title" });
  private readonly closeButton = button("×", "share-close", () => this.close());
  private readonly bar = el("div", { className: "share-bar" });
  private readonly fill = el("div");
  private readonly url = el("a", { className: "share-url", target: "_blank", rel: "noopener" });
  private readonly note = el("p", { className: "share-note" });
  private readonly actions = el("div", { className: "share-actions" });
  private jobId: number | null = null;
  private closed: number | null = null;
  private deleted: number | null = null;
  private copy: CopyState = "no";
  private shown = "";
  private asking = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private job: ShareJob | null = null;

  constructor(private readonly deps: ShareCardDeps) {
    deps.page.subscribe((change) => {
      if (change === "status") this.update(deps.page.shareStatus);
    });
    this.card.setAttribute("role", "status");
    this.card.setAttribute("aria-live", "polite");
    this.card.hidden = true;
    this.closeButton.title = "Close";
    this.closeButton.setAttribute("aria-label", "Close");
    const head = el("div", { className: "share-head" });
    head.append(this.title, this.closeButton);
    this.bar.append(this.fill);
    this.card.append(head, this.bar, this.url, this.note, this.actions);
    document.body.append(this.card);
  }

  /** Starts a share of `path`: asks the sound question unless a choice is given. */
  async share(path: string, quiet = false, choice?: ShareChoice): Promise<ShareResult> {
    if (this.asking) return "cancelled";
    this.asking = true;
    try {
      let picked = choice;
      if (!picked) {
        const question = soundQuestion(await api.shareSound(path));
        if (question) {
          const answer = await askSoundQuestion(question, fileName(path));
          if (!answer) return "cancelled";
          picked = answer;
        }
      }
      const started = await api.shareStart(path, picked ?? {});
      this.follow({ id: started.id, state: "checking", file: fileName(path), path, sent: 0, total: 0 }, true);
      this.deps.hideToast();
      return "started";
    } catch (e) {
      const message = (e as Error).message;
      if (!quiet) this.deps.toast(`Couldn't share it: ${message}`);
      return { error: message };
    } finally {
      this.asking = false;
    }
  }

  /** The status's share record, from every status poll and the card's own polling. */
  update(status: ShareStatus | null | undefined): void {
    const job = status?.job;
    if (!job || job.id === this.closed || job.id === this.deleted) return;
    if (isRunning(job)) {
      this.follow(job);
      return;
    }
    if (job.id !== this.jobId) return;
    this.stopPolling();
    if (job.state === "cancelled") {
      this.card.hidden = true;
      return;
    }
    if (job.state === "done" && job.link && this.copy === "no") void this.copyOnce(job.link.url);
    this.draw(job);
  }

  /** Follows a job; a new one (or one started here) is copied once when it ends, whatever the job before it did. */
  private follow(job: ShareJob, started = false): void {
    if (started || job.id !== this.jobId) {
      this.closed = null;
      this.copy = "no";
    }
    this.jobId = job.id;
    this.draw(job);
    this.poll();
  }

  private poll(): void {
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      api
        .shareStatus()
        .then((s) => this.update(s))
        .catch(() => this.poll());
    }, POLL_MS);
  }

  private stopPolling(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async copyOnce(url: string): Promise<void> {
    this.copy = "copying";
    this.copy = (await copyToClipboard(url)) ? "copied" : "failed";
    if (this.job) this.draw(this.job);
  }

  private close(): void {
    this.card.hidden = true;
    this.closed = this.jobId;
  }

  private draw(job: ShareJob): void {
    this.job = job;
    const running = isRunning(job);
    this.card.hidden = false;
    this.title.textContent = cardTitle(job, this.copy);
    this.title.title = job.file;
    this.closeButton.hidden = running;
    this.bar.hidden = !running;
    this.bar.classList.toggle("waiting", job.state === "checking" || job.state === "preparing");
    this.fill.style.width = job.state === "uploading" ? `${percentOf(job)}%` : "100%";
    const link = job.state === "done" ? job.link : null;
    this.url.hidden = !link;
    if (link) {
      this.url.textContent = shortUrl(link.url);
      this.url.title = link.url;
      this.url.href = link.url;
    }
    this.note.textContent = cardNote(job, this.copy);
    this.note.classList.toggle("error", job.state === "failed");
    const key = `${job.id}/${job.state}/${this.copy}/${allSent(job)}`;
    if (key !== this.shown) {
      this.shown = key;
      this.actions.replaceChildren(...this.actionsFor(job));
    }
  }

  private actionsFor(job: ShareJob): HTMLElement[] {
    if (isRunning(job)) {
      return allSent(job) ? [] : [button("Cancel", "btn", () => void api.shareCancel().catch(() => {}))];
    }
    if (job.state === "done" && job.link) {
      const link = job.link;
      return [...linkButtons(link, this.deps.toast), twoClickDelete(() => this.deleteLink(job, link))];
    }
    if (job.state === "failed") return [button("Try again", "btn", () => void this.share(job.path))];
    return [];
  }

  private async deleteLink(job: ShareJob, link: ShareLink): Promise<boolean> {
    try {
      await api.deleteShare(link.id);
    } catch (e) {
      this.note.textContent = `Couldn't delete it: ${(e as Error).message}`;
      this.note.classList.add("error");
      return false;
    }
    this.deleted = job.id;
    this.title.textContent = "Link deleted";
    this.url.hidden = true;
    this.note.textContent = "The page and the video are gone from the site.";
    this.note.classList.remove("error");
    this.actions.replaceChildren();
    return true;
  }
}

/** Copy and Open for a link. */
function linkButtons(link: ShareLink, toast: ShowToast): HTMLButtonElement[] {
  return [
    button("Copy", "btn", () =>
      void copyToClipboard(link.url).then((ok) => toast(ok ? "Link copied" : "Couldn't copy the link")),
    ),
    button("Open", "btn", () =>
      void api.openShare(link.id).catch((e: Error) => toast(`Couldn't open it: ${e.message}`)),
    ),
  ];
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The links shared from this PC, in the Settings dialog. */
export class ShareLinksList {
  private readonly root = el("div", { id: "set-share-links" });

  constructor(mount: HTMLElement, private readonly toast: ShowToast) {
    this.root.hidden = true;
    mount.append(this.root);
  }

  async load(): Promise<void> {
    let links: ShareLink[] = [];
    try {
      links = (await api.shareLinks()).links ?? [];
    } catch {
      links = [];
    }
    this.root.hidden = links.length === 0;
    const head = el("div", {
      className: "share-links-head",
      textContent: links.length === 1 ? "Your shared link" : `Your shared links (${links.length})`,
    });
    this.root.replaceChildren(head, ...links.map((link) => this.row(link)));
  }

  private row(link: ShareLink): HTMLElement {
    const row = el("div", { className: "share-link-row" });
    const file = el("span", { className: "share-link-file", textContent: link.file ?? link.id, title: link.url });
    const kind = link.replay ? "web player" : "video only";
    const line = el("small", { textContent: `until ${expiryText(link.expires)} · ${kind}` });
    line.title = link.replay
      ? "The page works like the player: the timeline, Loadout, attack lane, splits, fight reports and death recaps"
      : "The page plays the video only: the clip was saved before 1.5.0 or renamed since, or the site didn't keep its replay data (the log says why)";
    const remove = twoClickDelete(async () => {
      try {
        await api.deleteShare(link.id);
      } catch (e) {
        this.toast(`Couldn't delete it: ${(e as Error).message}`);
        return false;
      }
      void this.load();
      return true;
    });
    row.append(file, line, ...linkButtons(link, this.toast), remove);
    return row;
  }
}
