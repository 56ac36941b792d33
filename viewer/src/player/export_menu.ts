// The Save clip split button: its main half saves the range as a clip, its caret opens the save menu,
// which exports the range again as MP4 with an overlay, WebM or GIF and follows the export in the toast.

import type { PageStore } from "../page/page_store";
import { api } from "../api/api";
import { byId } from "../base/dom";
import { formatSeconds } from "../base/format";
import { loadPref, savePref } from "../base/prefs";
import type { ShowToast } from "../base/toast";

export type ExportFormat = "mp4" | "webm" | "gif" | "small";
export const FORMAT_NAMES: Record<ExportFormat, string> = { mp4: "MP4", webm: "WebM", gif: "GIF", small: "smaller copy" };
export const OVERLAY_KEYS = ["ticks", "bars", "timer", "title", "drawings"] as const;
export const SOUND_SOURCES = ["game", "discord", "mic"] as const;
export type OverlayKey = (typeof OVERLAY_KEYS)[number];

const MIN_RANGE_SECS = 0.5;
const POLL_MS = 700;
const GIF_SECS = 30;

export interface SaveRange {
  start: number;
  end: number;
  label: string;
}

/** The status answer's "export". */
export interface ExportStatus {
  id?: number;
  state?: string;
  format?: string;
  percent?: number;
  path?: string;
  error?: string;
}

interface Job {
  id: number;
  format: ExportFormat;
  note: string;
  done?: (path: string) => void;
  cancelling: boolean;
}

/** What the menu reads of the open replay. */
export interface ExportModel {
  snapshot: number | string;
  segments: Array<{ t: number; dur: number; run: string; pdt: number }>;
  tToTs?(t: number): number | null;
}

export interface ExportMenuDeps {
  /** The page's store: the menu takes each replay's sound sources. */
  page: PageStore;
  range: () => SaveRange | null;
  toast: ShowToast;
  /** The "Saved" toast of a file, with Show in folder and, when sharing can take the file, Share. */
  savedToast: (text: string, path: string) => void;
  /** How many pencil drawings overlap the wall-clock span; the pencil fills it. */
  drawingsIn: (fromMs: number, toMs: number) => number;
  /** Waits until the pencil's pending drawing saves have been sent. */
  settled: () => Promise<void>;
}

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** The toast of a saved clip: its file, and where it stops when a break in the recording cut it short. */
export function clipSavedText(path: string, answerEnd: number | null, askedEnd: number, formatTime: (t: number) => string): string {
  const cut = answerEnd !== null && answerEnd < askedEnd - 1;
  return cut ? `Saved ${fileName(path)}, up to the break in the recording at ${formatTime(answerEnd)}` : `Saved ${fileName(path)}`;
}

export function gifNote(length: number): string {
  return length > GIF_SECS
    ? `The first 30 s of the ${formatSeconds(length)}, 640 px wide, no sound`
    : "Up to 30 s, 640 px wide, no sound";
}

/** What the final toast adds in brackets: the GIF's cut, or the break in the recording. */
export function exportNote(format: ExportFormat, range: SaveRange, answerEnd: number): string {
  if (format === "gif" && range.end - range.start > 30.5 && answerEnd >= range.start + 29.5) return "the first 30 s";
  return answerEnd < range.end - 1 ? "up to the break in the recording" : "";
}

export function progressText(format: ExportFormat, percent: number, cancelling: boolean): string {
  if (cancelling) return `Cancelling the ${FORMAT_NAMES[format]}…`;
  const whole = Math.floor(Math.max(0, percent || 0));
  return format === "small" ? `Making a smaller copy to share… ${whole}%` : `Exporting ${FORMAT_NAMES[format]}… ${whole}%`;
}

/** The final toast's text for an ended job; null for a job still running. */
export function endText(format: ExportFormat, status: ExportStatus, note: string): string | null {
  const name = FORMAT_NAMES[format];
  if (status.state === "done") return `Saved ${fileName(status.path ?? "")}${note ? ` (${note})` : ""}`;
  if (status.state === "failed") {
    const error = status.error || "unknown error";
    return format === "small" ? `Couldn't make the smaller copy: ${error}` : `Couldn't export the ${name}: ${error}`;
  }
  if (status.state === "cancelled") return format === "small" ? "Smaller copy cancelled: nothing was shared" : `${name} export cancelled`;
  return null;
}

/** The request's "audio": none when every recorded source is chosen (or the run has no list), [] for a GIF. */
export function exportAudio(format: ExportFormat, recorded: string[] | null, chosen: Record<string, unknown>): string[] | undefined {
  if (format === "gif") return [];
  if (!recorded) return undefined;
  const picked = recorded.filter((s) => chosen[s] !== false);
  return picked.length === recorded.length ? undefined : picked;
}

/** The overlay choices: all on by default, then what was stored. */
export function overlayChoices(stored: Record<string, unknown>): Record<OverlayKey, boolean> {
  const out = {} as Record<OverlayKey, boolean>;
  for (const k of OVERLAY_KEYS) out[k] = typeof stored[k] === "boolean" ? stored[k] : true;
  return out;
}

/** The sources the run under `t` recorded, in the order game, discord, mic; null when it has no list. */
export function recordedAt(model: ExportModel, audio: Record<string, unknown> | null, t: number): string[] | null {
  const segment = model.segments.find((s) => t >= s.t && t < s.t + s.dur) ?? model.segments[0];
  const list = segment && audio ? audio[segment.run] : undefined;
  if (!Array.isArray(list)) return null;
  return SOUND_SOURCES.filter((s) => list.includes(s));
}

export class ExportMenu {
  private job: Job | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private audio: Record<string, unknown> | null = null;
  private readonly menu = byId("save-menu");
  private readonly caret = byId<HTMLButtonElement>("btn-save-more");

  constructor(private readonly deps: ExportMenuDeps) {
    deps.page.subscribe((change) => {
      if (change === "ready") this.setAudio(deps.page.answer?.audio);
      else if (change === "status") this.update(deps.page.status?.export as ExportStatus | null | undefined);
    });
    this.caret.title = "Export with an overlay, as WebM or as a GIF";
    this.caret.setAttribute("aria-expanded", "false");
    this.caret.addEventListener("click", () => this.toggle());
    byId("btn-save").addEventListener("click", () => void this.saveClip());
    for (const b of this.menu.querySelectorAll<HTMLButtonElement>("[data-format]"))
      b.addEventListener("click", () => void this.start(b.dataset.format as ExportFormat));
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-overlay]")) box.addEventListener("change", () => this.storeOverlay());
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-sound]")) box.addEventListener("change", () => this.storeSound());
    document.addEventListener("pointerdown", (e) => {
      if (this.isOpen() && !byId("save-split").contains(e.target as Node)) this.toggle(false);
    });
    this.menu.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      this.toggle(false);
      this.caret.focus();
    });
  }

  isOpen(): boolean {
    return !this.menu.hidden;
  }

  toggle(wanted?: boolean): void {
    const open = wanted ?? !this.isOpen();
    if (open) this.render();
    this.menu.hidden = !open;
    this.caret.setAttribute("aria-expanded", String(open));
  }

  setAudio(audio: Record<string, unknown> | null | undefined): void {
    this.audio = audio && typeof audio === "object" ? audio : null;
  }

  private usableRange(chosen?: SaveRange): { model: ExportModel; range: SaveRange } | null {
    const model = this.deps.page.model;
    const range = chosen ?? this.deps.range();
    if (!model || !range || range.end - range.start < MIN_RANGE_SECS) return null;
    return { model, range };
  }

  private drawingsCount(model: ExportModel, range: SaveRange): number {
    const from = model.tToTs?.(range.start) ?? null;
    const to = model.tToTs?.(range.end) ?? null;
    return from === null || to === null ? 0 : this.deps.drawingsIn(from, to);
  }

  private render(): void {
    const usable = this.usableRange();
    const title = this.job ? "Wait for the export that is running" : usable ? "" : "Nothing to export here";
    for (const b of this.menu.querySelectorAll<HTMLButtonElement>("[data-format]")) {
      b.disabled = !usable || this.job !== null;
      b.title = title;
    }
    const range = usable?.range ?? this.deps.range();
    byId("save-gif-note").textContent = gifNote(range ? range.end - range.start : 0);
    const count = usable ? this.drawingsCount(usable.model, usable.range) : 0;
    byId("save-drawings").hidden = count === 0;
    byId("save-drawings-n").textContent = `(${count})`;
    const overlay = overlayChoices(loadPref("exportOverlay", {}));
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-overlay]")) box.checked = overlay[box.dataset.overlay as OverlayKey];
    const recorded = usable ? recordedAt(usable.model, this.audio, usable.range.start) : null;
    byId("save-sound").hidden = !recorded || recorded.length === 0;
    const chosen = loadPref<Record<string, unknown>>("exportSound", {});
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-sound]")) {
      const source = box.dataset.sound ?? "";
      (box.closest("label") ?? box).toggleAttribute("hidden", !recorded?.includes(source));
      box.checked = chosen[source] !== false;
    }
  }

  private storeOverlay(): void {
    const choices: Record<string, boolean> = {};
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-overlay]")) choices[box.dataset.overlay ?? ""] = box.checked;
    savePref("exportOverlay", choices);
  }

  private storeSound(): void {
    const choices: Record<string, boolean> = {};
    for (const box of this.menu.querySelectorAll<HTMLInputElement>("[data-sound]")) choices[box.dataset.sound ?? ""] = box.checked;
    savePref("exportSound", choices);
  }

  /** Saves the range (or `chosen`, a Kills row's) as a straight copy into the clips folder. */
  async saveClip(chosen?: SaveRange): Promise<void> {
    const usable = this.usableRange(chosen);
    if (!usable) return;
    const { model, range } = usable;
    this.deps.toast("Saving clip…");
    try {
      await this.deps.settled();
      const { path, end } = await api.clip({ snapshot: model.snapshot, start: range.start, end: range.end, label: range.label });
      this.deps.savedToast(clipSavedText(path, end, range.end, (t) => this.deps.page.timeText(t)), path);
    } catch (e) {
      this.deps.toast(`Couldn't save the clip: ${(e as Error).message}`);
    }
  }

  /** Exports the range in `format`. */
  async start(format: ExportFormat): Promise<void> {
    this.toggle(false);
    const usable = this.usableRange();
    if (!usable || this.job) return;
    const { model, range } = usable;
    const drawings = this.drawingsCount(model, range) > 0;
    const stored = overlayChoices(loadPref("exportOverlay", {}));
    const overlay: Record<string, boolean> = {};
    for (const k of OVERLAY_KEYS) if (stored[k] && (k !== "drawings" || drawings)) overlay[k] = true;
    const audio = exportAudio(format, recordedAt(model, this.audio, range.start), loadPref("exportSound", {}));
    await this.deps.settled();
    const body: Record<string, unknown> = { snapshot: model.snapshot, start: range.start, end: range.end, format, overlay };
    if (range.label) body.label = range.label;
    if (audio !== undefined) body.audio = audio;
    try {
      const answer = await api.exportClip(body);
      this.follow({ id: answer.id, format, note: exportNote(format, range, answer.end), cancelling: false });
    } catch (e) {
      this.deps.toast(`Couldn't export: ${(e as Error).message}`);
    }
  }

  /** The sources recorded at the range's start, or null when unknown. */
  recordedFor(range: SaveRange): string[] | null {
    const model = this.deps.page.model;
    return model ? recordedAt(model, this.audio, range.start) : null;
  }

  /** The smaller copy for sharing, with the sources in `voices` (undefined: all); true when the export started. */
  async startSmall(range: SaveRange, voices: string[] | undefined, done: (path: string) => void): Promise<boolean> {
    const model = this.deps.page.model;
    if (!model || range.end - range.start < MIN_RANGE_SECS) return false;
    await this.deps.settled();
    const body: Record<string, unknown> = { snapshot: model.snapshot, start: range.start, end: range.end, format: "small" };
    if (voices) body.audio = voices;
    if (range.label) body.label = range.label;
    try {
      const answer = await api.exportClip(body);
      const note = answer.end < range.end - 1 ? "up to the break in the recording" : "";
      this.follow({ id: answer.id, format: "small", note, done, cancelling: false });
      return true;
    } catch (e) {
      this.deps.toast(`Couldn't make the smaller copy: ${(e as Error).message}`);
      return false;
    }
  }

  private follow(job: Job): void {
    this.job = job;
    this.showProgress(0, true);
    this.schedulePoll();
  }

  private schedulePoll(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.poll(), POLL_MS);
  }

  private async poll(): Promise<void> {
    if (!this.job) return;
    let status: Record<string, unknown>;
    try {
      status = await api.status();
    } catch {
      this.schedulePoll();
      return;
    }
    if (!this.job) return;
    const exported = status.export as ExportStatus | null | undefined;
    if (!exported) {
      this.forget();
      this.deps.toast("The export stopped: the app was restarted");
      return;
    }
    this.update(exported);
  }

  /** Fed by the main loop's status poll and this menu's own. */
  update(status: ExportStatus | null | undefined): void {
    if (!status || typeof status.id !== "number") return;
    if (status.state === "running") {
      if (!this.job || this.job.id !== status.id) {
        const format = (status.format as ExportFormat) in FORMAT_NAMES ? (status.format as ExportFormat) : "mp4";
        this.job = { id: status.id, format, note: "", cancelling: false };
      }
      this.showProgress(status.percent ?? 0, false);
      this.schedulePoll();
      return;
    }
    const job = this.job;
    if (!job || job.id !== status.id) return;
    this.forget();
    if (status.state === "done" && status.path && job.done) return job.done(status.path);
    const text = endText(job.format, status, job.note);
    if (!text) return;
    if (status.state === "done" && status.path) this.deps.savedToast(text, status.path);
    else this.deps.toast(text);
  }

  private forget(): void {
    this.job = null;
    clearTimeout(this.timer);
  }

  private showProgress(percent: number, forced: boolean): void {
    const job = this.job;
    if (!job) return;
    const toast = byId("toast");
    const text = progressText(job.format, percent, job.cancelling);
    const ours = toast.dataset.owner === "export";
    if (!forced && !toast.hidden && !ours) return;
    if (!forced && ours && !toast.hidden && toast.textContent?.startsWith(text)) return;
    if (job.cancelling) this.deps.toast(text, undefined, undefined, true, "export");
    else this.deps.toast(text, "Cancel", () => this.cancel(), true, "export");
  }

  private cancel(): void {
    if (!this.job) return;
    this.job.cancelling = true;
    this.showProgress(0, true);
    void api.cancelExport().catch(() => {});
  }
}
