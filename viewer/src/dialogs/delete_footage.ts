// Delete footage: the part between Begin and End, everything before the playhead, or the whole buffer.
// It asks first with the length, the clock times and the size, then has the back end delete whole
// segments. Saved replays and clips are never touched; the control hides while a saved replay is open.

import type { PageStore } from "../page/page_store";
import { el } from "../base/dom";
import { api } from "../api/api";
import { formatBytes, formatClock, formatSeconds } from "../base/format";
import type { Status } from "../api/status";
import type { DeleteAnswer, Segment } from "../api/answers";
import type { ReplayLoader } from "../player/loader";
import type { Pencil } from "../player/pencil";
import type { AttacksLane } from "../timeline/attacks_lane";

export type DeleteKind = "range" | "before" | "all";

export const DELETE_TITLES: Record<DeleteKind, string> = {
  range: "Delete this part",
  before: "Delete everything before the playhead",
  all: "Delete the whole buffer",
};

export interface DeletePlan {
  kind: DeleteKind;
  from: number | null;
  to: number | null;
  secs: number;
  startMs: number;
  endMs: number;
  bytes: number | null;
}

interface Bounds {
  from: number | null;
  to: number | null;
}

function boundsOf(kind: DeleteKind, range: { start: number; end: number } | null, playhead: number): Bounds | null {
  if (kind === "range") return range ? { from: range.start, to: range.end } : null;
  if (kind === "before") return { from: null, to: playhead };
  return { from: null, to: null };
}

const finiteOrOpen = (v: number | null) => v === null || Number.isFinite(v);
const segEnd = (s: Segment) => s.pdt + s.dur * 1000;
const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

function knownBytes(segs: Segment[]): number | null {
  return segs.every((s) => typeof s.bytes === "number") ? sum(segs.map((s) => s.bytes ?? 0)) : null;
}

export function deletePlan(
  kind: DeleteKind,
  segments: Segment[],
  status: Status | null,
  range: { start: number; end: number } | null,
  playhead: number,
): DeletePlan | null {
  const bounds = boundsOf(kind, range, playhead);
  if (!bounds || !finiteOrOpen(bounds.from) || !finiteOrOpen(bounds.to)) return null;
  const lo = bounds.from ?? -Infinity;
  const hi = bounds.to ?? Infinity;
  const hit = segments.filter((s) => s.t < hi && s.t + s.dur > lo);
  if (!hit.length) return null;
  const first = hit[0]!;
  const last = hit[hit.length - 1]!;
  const length = sum(hit.map((s) => s.dur));
  const buffered = status && (status.bufferSecs ?? 0) > 0 ? status : null;
  if (kind === "all") {
    return {
      kind, ...bounds,
      secs: buffered?.bufferSecs ?? length,
      startMs: first.pdt,
      endMs: Math.max(typeof buffered?.newestEndMs === "number" ? buffered.newestEndMs : -Infinity, segEnd(last)),
      bytes: typeof buffered?.bufferBytes === "number" ? buffered.bufferBytes : knownBytes(hit),
    };
  }
  const perSecond = buffered && typeof buffered.bufferBytes === "number" ? buffered.bufferBytes / (buffered.bufferSecs ?? 1) : null;
  return {
    kind, ...bounds,
    secs: length,
    startMs: first.pdt,
    endMs: segEnd(last),
    bytes: knownBytes(hit) ?? (perSecond !== null ? perSecond * length : null),
  };
}

// Whole megabytes would call a few seconds of footage "0 MB", as if there were nothing to delete.
const HALF_MB = 512 * 1024;
const aboutSize = (bytes: number): string => (bytes < HALF_MB ? "under 1 MB" : `about ${formatBytes(bytes)}`);

export function planLine(plan: DeletePlan | null): string {
  if (!plan) return "Nothing before the playhead";
  return formatSeconds(plan.secs) + (plan.bytes !== null ? ` · ${aboutSize(plan.bytes)}` : "");
}

export function deleteQuestion(plan: DeletePlan): string {
  const size = plan.bytes !== null ? `, ${aboutSize(plan.bytes)}` : "";
  return `Delete ${formatSeconds(plan.secs)} of footage (${formatClock(plan.startMs)}–${formatClock(plan.endMs)}${size})?`;
}

export function deleteNote(kind: DeleteKind, recording: boolean): string {
  return [
    "It's deleted in whole 2-second pieces, so its start and end are rounded out to them.",
    kind === "all" && recording ? "The seconds being recorded right now stay, and recording goes on." : "",
    "Saved replays and saved clips aren't affected. This can't be undone.",
  ].filter((s) => s).join(" ");
}

export function deleteResultText(a: DeleteAnswer): string {
  const stays = (a.notDeletedSecs ?? 0) > 0 ? `${formatSeconds(a.notDeletedSecs!)} stays: ${a.notDeletedWhy ?? "it couldn't be deleted"}` : "";
  if (!((a.deletedSecs ?? 0) > 0)) {
    return `Nothing deleted: ${stays || "that footage had left the buffer already"}`;
  }
  return [
    `Deleted ${formatSeconds(a.deletedSecs!)} · ${formatBytes(a.deletedBytes ?? 0)} freed`,
    a.keptLast ? "the seconds being recorded now stay" : "",
    stays,
  ].filter((s) => s).join("; ");
}

/** Where the old playhead's wall-clock time lands in the footage left after a deletion. */
export function positionAfterDelete(segments: Segment[], ms: number | null): number | null {
  if (!segments.length) return null;
  const last = segments[segments.length - 1]!;
  const end = last.t + last.dur;
  if (ms === null) return end;
  for (const s of segments) {
    if (s.pdt > ms) return s.t;
    if (ms <= segEnd(s)) return s.t + (ms - s.pdt) / 1000;
  }
  return end;
}

export interface DeleteDeps {
  /** The page's store: the button follows the replay opened and the range chosen. */
  page: PageStore;
  playhead: () => number;
  loading: (on: boolean) => void;
  toast: (text: string) => void;
  /** After a deletion: the buffer reloaded, the attacks lane and the drawings read again, the status asked for. */
  loader: ReplayLoader;
  attacksLane: AttacksLane;
  pencil: Pencil;
  refreshStatus: () => void;
}

export interface DeleteElements {
  wrap: HTMLElement;
  button: HTMLButtonElement;
  menu: HTMLElement;
  dialog: HTMLDialogElement;
}

export class DeleteFootage {
  private asking: { plan: DeletePlan; snapshot: number | string } | null = null;
  private busy = false;
  private readonly question: HTMLElement;
  private readonly note: HTMLElement;
  private readonly title: HTMLElement;
  private readonly ok: HTMLButtonElement;
  private readonly cancel: HTMLButtonElement;
  private readonly close: HTMLButtonElement;

  constructor(private readonly els: DeleteElements, private readonly deps: DeleteDeps) {
    // The button asks about Begin to End once they are set, else offers its menu.
    deps.page.subscribe((change) => {
      if (change === "ready" || change === "range" || change === "status") this.render();
    });
    deps.page.holdRefreshWhile(() => this.isOpen());
    els.dialog.innerHTML = `<form id="delete-form" method="dialog">
      <header class="dialog-head"><h2 id="delete-title"></h2><button id="delete-close" class="btn icon-btn" type="button" aria-label="Close">×</button></header>
      <p id="delete-question"></p><p id="delete-note" class="hint"></p>
      <footer><button id="delete-cancel" class="btn" type="button">Cancel</button>
      <button id="delete-ok" class="btn danger" type="submit">Delete</button></footer></form>`;
    const find = <T extends HTMLElement>(id: string) => els.dialog.querySelector<T>(`#${id}`)!;
    this.title = find("delete-title");
    this.question = find("delete-question");
    this.note = find("delete-note");
    this.ok = find<HTMLButtonElement>("delete-ok");
    this.cancel = find<HTMLButtonElement>("delete-cancel");
    this.close = find<HTMLButtonElement>("delete-close");
    els.menu.setAttribute("role", "menu");
    els.button.addEventListener("click", () => this.start());
    els.menu.addEventListener("click", (e) => {
      const kind = (e.target as HTMLElement).closest<HTMLElement>("[data-kind]")?.dataset.kind;
      if (kind === "before" || kind === "all") this.ask(kind);
    });
    // Escape in the menu only closes it: the main view would also drop the selection behind it.
    els.menu.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      this.toggleMenu(false);
      els.button.focus();
    });
    document.addEventListener("pointerdown", (e) => {
      if (this.menuOpen() && !els.wrap.contains(e.target as Node)) this.toggleMenu(false);
    });
    find("delete-form").addEventListener("submit", (e) => {
      e.preventDefault();
      void this.confirm();
    });
    for (const b of [this.cancel, this.close]) b.addEventListener("click", () => this.shut());
    els.dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      if (!this.busy) this.shut();
    });
  }

  isOpen(): boolean {
    return this.els.dialog.open;
  }

  menuOpen(): boolean {
    return !this.els.menu.hidden;
  }

  render(): void {
    const { button } = this.els;
    const saved = !!this.deps.page.entry;
    this.els.wrap.hidden = saved;
    if (saved) this.toggleMenu(false);
    button.disabled = !this.hasFootage();
    const ranged = !!this.range();
    button.title = ranged
      ? "Delete the footage from Begin to End (Delete)"
      : "Delete footage you don't want from the buffer (Delete)";
    button.setAttribute("aria-haspopup", ranged ? "dialog" : "menu");
  }

  start(): void {
    if (!this.hasFootage() || !!this.deps.page.entry || this.busy) return;
    if (this.range()) return this.ask("range");
    this.toggleMenu(!this.menuOpen());
  }

  toggleMenu(open: boolean): void {
    const { menu, button } = this.els;
    menu.hidden = !open;
    button.setAttribute("aria-expanded", String(open));
    if (!open) return;
    let focused = false;
    for (const item of Array.from(menu.querySelectorAll<HTMLButtonElement>("[data-kind]"))) {
      const kind = item.dataset.kind as DeleteKind;
      const plan = this.plan(kind);
      item.disabled = !plan;
      item.replaceChildren(DELETE_TITLES[kind], el("small", { textContent: planLine(plan) }));
      if (plan && !focused) {
        item.focus();
        focused = true;
      }
    }
  }

  /** The range chosen: the user's points, else the selected fight's suggestion. */
  private range(): { start: number; end: number } | null {
    return this.deps.page.range()?.range ?? null;
  }

  private hasFootage(): boolean {
    return (this.deps.page.model?.segments.length ?? 0) > 0;
  }

  private plan(kind: DeleteKind): DeletePlan | null {
    const model = this.deps.page.model;
    if (!model) return null;
    return deletePlan(kind, model.segments, this.deps.page.status, this.range(), this.deps.playhead());
  }

  private ask(kind: DeleteKind): void {
    this.toggleMenu(false);
    const plan = this.plan(kind);
    const model = this.deps.page.model;
    if (!plan || !model) return;
    this.asking = { plan, snapshot: model.snapshot };
    this.title.textContent = DELETE_TITLES[kind];
    this.question.textContent = deleteQuestion(plan);
    this.note.textContent = deleteNote(kind, !!this.deps.page.status?.recording);
    this.setBusy(false);
    if (!this.els.dialog.open) this.els.dialog.showModal();
    this.cancel.focus();
  }

  private setBusy(on: boolean): void {
    this.busy = on;
    this.ok.textContent = on ? "Deleting…" : "Delete";
    for (const b of [this.ok, this.cancel, this.close]) b.disabled = on;
  }

  private shut(): void {
    this.asking = null;
    if (this.els.dialog.open) this.els.dialog.close();
  }

  private async confirm(): Promise<void> {
    if (this.busy || !this.asking) return;
    const { plan, snapshot } = this.asking;
    this.setBusy(true);
    this.deps.loading(false);
    try {
      const answer = await api.deleteFootage({ snapshot, from: plan.from, to: plan.to });
      this.setBusy(false);
      this.shut();
      void this.afterDelete(answer);
    } catch (e) {
      this.setBusy(false);
      this.deps.loading(true);
      this.shut();
      this.deps.toast(`Couldn't delete it: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  /** Reloads the buffer after a deletion, where the footage watched was, as it was playing. */
  private async afterDelete(answer: DeleteAnswer): Promise<void> {
    const { deps } = this;
    deps.toast(deleteResultText(answer));
    deps.attacksLane.reset();
    const ms = deps.page.model?.tToTs(deps.playhead()) ?? null;
    await deps.loader.afterDelete((model) => positionAfterDelete(model.segments, ms));
    void deps.pencil.reload();
    deps.loading(true);
    deps.refreshStatus();
  }
}
