// The storage rows of the Settings dialog and the top bar's move and disk chips: the clips and recordings
// folders, the recordings' move (confirmation, progress, outcome), the recordings drive's usage, the buffer size limit
// with what it holds, and the low-disk chip. On Linux every path is on "one drive" by its text, so the
// rows ask the back end (folder-info's "sameDrive") whether a new folder is on the recordings' drive.

import { api } from "../api/api";
import { FolderRow, type FolderCheck, type FolderSpec } from "./folder_row";
import { formatBytes, formatMinutes, formatSeconds, GIB } from "../base/format";
import type { MoveRecord, Status } from "../api/status";
import type { FolderHost, FolderSave } from "./settings_dialog";
import type { PageStore } from "../page/page_store";

const TYPICAL_MBPS = 4;
const ROOM_MARGIN = 1.1;

export function movePercent(m: MoveRecord): number {
  const total = m.bytesTotal ?? 0;
  return total > 0 ? Math.floor(((m.bytesDone ?? 0) * 100) / total) : 0;
}

export interface MoveProgress {
  state: string;
  width: number;
  text: string;
  warn: boolean;
}

export function moveProgress(m: MoveRecord): MoveProgress {
  const state = m.state ?? "running";
  if (state === "running") {
    const p = movePercent(m);
    const sizes = (m.bytesDone ?? 0) > 0 && (m.bytesTotal ?? 0) > 0 ? ` · ${formatBytes(m.bytesDone!)} of ${formatBytes(m.bytesTotal!)}` : "";
    return { state, width: p, text: `Moving the recordings to ${m.to ?? ""}… ${p}%${sizes}`, warn: false };
  }
  if (state === "done") return { state, width: 100, text: `The recordings are now in ${m.to ?? ""}`, warn: false };
  return {
    state,
    width: 100,
    text: `Couldn't move the recordings: ${m.error || "unknown error"}. They're still in ${m.from ?? ""}.`,
    warn: true,
  };
}

export interface ChipStep {
  chip: { text: string; title: string } | null;
  toast?: string;
  moved?: boolean;
  reloadSettings?: boolean;
}

/** Follows the status poll's move record, telling the end of a move it saw running once. */
export class MoveFollower {
  private running = false;
  private ended = "";

  /** A settings answer said a move runs: its end is told even if no poll sees it running. */
  noteRunning(): void {
    this.running = true;
    this.ended = "";
  }

  step(m: MoveRecord | null | undefined, dialogOpen: boolean): ChipStep {
    if (m && m.state === "running") {
      this.running = true;
      this.ended = "";
      return {
        chip: {
          text: `Moving recordings ${movePercent(m)}%`,
          title: `From ${m.from ?? ""} to ${m.to ?? ""}. Recording is paused until they're there.`,
        },
      };
    }
    if (!m || !this.running) return { chip: null };
    const key = `${m.from}>${m.to}>${m.state}`;
    if (key === this.ended) return { chip: null };
    this.ended = key;
    this.running = false;
    const done = m.state === "done";
    const out: ChipStep = { chip: null, moved: done, reloadSettings: dialogOpen };
    if (!dialogOpen) {
      out.toast = done ? `The recordings are now in ${m.to ?? ""}` : `Couldn't move the recordings: ${m.error || "unknown error"}`;
    }
    return out;
  }
}

const ROOM = "Make room there (delete files or saved replays), or pick another recordings folder in the settings.";

/** The low-disk chip; null while the disk is fine or its free space unknown. */
export function diskChip(s: Status | null): { text: string; cls: string; title: string } | null {
  const disk = s?.disk ?? null;
  if (!disk || disk.state === "ok" || typeof disk.freeBytes !== "number") return null;
  const free = formatBytes(disk.freeBytes);
  const drive = "the recordings drive";
  if (disk.state === "full") {
    return {
      text: `Disk full · ${free} free`,
      cls: "full",
      title: `Recording is paused: only ${free} is free on ${drive}, where the recordings are. It starts again by itself once ${formatBytes(disk.resumeBytes ?? 0)} is free. ${ROOM}`,
    };
  }
  const trimmed = (disk.trimmedSecs ?? 0) >= 1 ? ` So far ${formatSeconds(disk.trimmedSecs ?? 0)} of footage went for it.` : "";
  return {
    text: `Low disk space · ${free} free`,
    cls: "low",
    title:
      `Less than ${formatBytes(disk.lowBytes ?? 0)} was free on ${drive}, where the recordings are, so the replay buffer gives up footage to keep that much free.` +
      `${trimmed} Below ${formatBytes(disk.floorBytes ?? 0)} recording pauses. ${ROOM}`,
  };
}

export interface DriveUsage {
  buf: number;
  kept: number;
  other: number;
  low: boolean;
  text: [string, string, string];
}

export function driveUsage(s: Status | null): DriveUsage | null {
  const disk = s?.disk ?? null;
  if (!disk || typeof disk.totalBytes !== "number" || typeof disk.freeBytes !== "number" || disk.totalBytes <= 0) return null;
  const total = disk.totalBytes;
  const used = Math.max(0, total - disk.freeBytes);
  const buf = Math.min(s?.bufferBytes ?? 0, used);
  const kept = Math.min(s?.keptBytes ?? 0, used - buf);
  const share = (b: number) => Math.round((b / total) * 10000) / 100;
  return {
    buf: share(buf),
    kept: share(kept),
    other: share(used - buf - kept),
    low: disk.state !== "ok",
    text: [`Buffer ${formatBytes(buf)}`, `Saved ${formatBytes(kept)}`, `${formatBytes(disk.freeBytes)} free of ${formatBytes(total)}`],
  };
}

function roundedMinutes(m: number): number {
  if (m >= 600) return Math.round(m / 60) * 60;
  if (m >= 120) return Math.round(m / 6) * 6;
  return m;
}

/** The buffer size limit's hint and tip: G GB at R Mbps against a buffer of L minutes. */
export function bufferLimitTexts(gb: number, lengthMinutes: number, mbps: number | null | undefined): { hint: string; tip: string } {
  if (!(gb > 0)) {
    return { hint: "0 means no limit: the buffer's length decides", tip: "0 means no size limit: the replay buffer's length (under Recording) decides." };
  }
  const measured = typeof mbps === "number" && mbps > 0;
  const rate = measured ? mbps : TYPICAL_MBPS;
  const minutes = Math.floor((gb * GIB * 8) / (rate * 1_000_000) / 60);
  const holds = formatMinutes(roundedMinutes(Math.max(1, minutes)));
  const rateText = measured ? `at your current bitrate (${rate.toFixed(1)} Mbps)` : `at a typical bitrate (${rate} Mbps)`;
  const note = "While you watch a replay it can go up to 3 times over, so that isn't trimmed.";
  if (minutes >= lengthMinutes) {
    return {
      hint: `The length comes first: ${gb} GB holds about ${holds}`,
      tip: `Whichever is reached first: the length, ${rateText}. ${note}`,
    };
  }
  return { hint: `${gb} GB comes first: it holds about ${holds}`, tip: `Whichever is reached first: ${gb} GB holds about ${holds} ${rateText}. ${note}` };
}

/** The recordings row's info line; empty while a move runs. */
export function recordingsInfo(changed: boolean, size: number | null, check: FolderCheck | null): { text: string; warn: boolean } {
  const sizeText = size === null ? "…" : formatBytes(size);
  if (!changed) return { text: `${sizeText} of recordings`, warn: false };
  if (check?.problem) return { text: check.problem, warn: true };
  const other = check ? !check.sameDrive : false;
  const free = check?.freeBytes ?? null;
  const noRoom = other && size !== null && free !== null && free < size * ROOM_MARGIN;
  const parts = [
    other ? `${sizeText} to copy to another drive` : `${sizeText} to move on the same drive`,
    free !== null ? `${formatBytes(free)} free there` : "",
    noRoom ? "not enough room" : "",
  ];
  return { text: parts.filter((p) => p).join(" · "), warn: noRoom };
}

export function moveQuestion(size: number | null, folder: string): string {
  const what = size === null ? "the recordings" : `${formatBytes(size)} of recordings`;
  return `Move ${what} to ${folder}? Recording pauses until they're there, and the replay reloads.`;
}

export interface StorageDeps {
  /** The page's store: the rows follow the last status. */
  page: Pick<PageStore, "status">;
  /** The Recording tab's buffer length in minutes and the size limit typed, in GB. */
  bufferMinutes: () => number;
  bufferGb: () => number;
  /** The dialog's error line. */
  error: (text: string) => void;
}

const CLIPS: FolderSpec = {
  key: "clipsDir",
  name: "clips",
  title: "Clips folder",
  hint: "Where Save clip, exports and highlight clips go",
  tip: "Save clip, the \"Save last\" hotkey's clips and the exports go here, and highlight clips into its Highlights folder. Clips saved before stay where they are.",
};

const RECORDINGS: FolderSpec = {
  key: "recordingsDir",
  name: "rec",
  title: "Recordings folder",
  tip: "The replay buffer and the Saved library. When you pick another folder they move there: recording pauses until they're in, and the replay loads again.",
};

type Settings = Record<string, unknown>;

/**
 * The Settings dialog's folder rows, the recordings' move and the drive's usage. The folder rows take the
 * place of the dialog's `[data-folder=<key>]` placeholders; the drive's usage goes into `root`.
 */
export class StorageRows implements FolderHost {
  readonly clips: FolderRow;
  readonly rec: FolderRow;
  /** Follows the recordings' move on every status poll, whether the dialog is open or not. */
  readonly follower = new MoveFollower();
  confirmed = false;
  private size: number | null = null;
  private readonly confirm: HTMLElement;
  private readonly move: HTMLElement;
  private readonly moveBar: HTMLElement;
  private readonly moveText: HTMLElement;
  private readonly disk: HTMLElement;

  constructor(dialog: HTMLElement, root: HTMLElement, private readonly deps: StorageDeps) {
    root.innerHTML = `<div id="set-disk" hidden><span class="set-label">Recordings drive</span><div class="bar"><span class="buf"></span><span class="kept"></span><span class="other"></span></div>
      <p class="disk-text"><span class="buf"></span> <span class="kept"></span> <span class="free"></span></p></div>`;
    this.disk = root.querySelector<HTMLElement>("#set-disk")!;
    const running = () => this.runningMove()?.to ?? null;
    const render = () => this.render();
    this.clips = new FolderRow(CLIPS, { chosen: render, checked: render, error: deps.error });
    this.rec = new FolderRow(RECORDINGS, {
      chosen: () => {
        this.confirmed = false;
        this.render();
      },
      checked: render,
      error: deps.error,
      lockedTo: running,
    });
    for (const row of [this.clips, this.rec]) dialog.querySelector(`[data-folder="${row.spec.key}"]`)?.replaceWith(row.root);
    const block = document.createElement("div");
    block.innerHTML = `<p id="set-confirm" class="notice" hidden></p>
      <div id="set-move" hidden><div class="bar"><div id="set-move-bar"></div></div><p id="set-move-text"></p></div>`;
    this.rec.root.append(...block.children);
    const find = (id: string) => this.rec.root.querySelector<HTMLElement>(`#${id}`)!;
    this.confirm = find("set-confirm");
    this.move = find("set-move");
    this.moveBar = find("set-move-bar");
    this.moveText = find("set-move-text");
  }

  /** Takes the folders in use and their defaults, forgets every choice and asks for the recordings' size. */
  async load(
    settings: Settings,
    defaults: { clipsDir?: string; recordingsDir?: string } | undefined,
    move: { state?: string } | null | undefined,
  ): Promise<void> {
    if (move?.state === "running") this.follower.noteRunning();
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    this.clips.load(text(settings.clipsDir), defaults?.clipsDir ?? "");
    this.rec.load(text(settings.recordingsDir), defaults?.recordingsDir ?? "");
    this.confirmed = false;
    this.render();
    try {
      this.size = (await api.recordingsSize()).bytes ?? null;
    } catch {
      // The size stays unknown ("…").
    }
    this.render();
  }

  /** The recordings folder in use changed under the dialog (a move ended). */
  takeStored(recordingsDir: string): void {
    this.rec.stored = recordingsDir;
    this.render();
  }

  saveStep(): FolderSave {
    const changes: Settings = {};
    for (const row of [this.clips, this.rec]) {
      if (!row.changed()) continue;
      const problem = row.problem();
      if (problem) return { changes: {}, problem: { text: `${row.spec.title}: ${problem}`, row: row.root } };
      changes[row.spec.key] = row.pending ?? null;
    }
    if ("recordingsDir" in changes && !this.confirmed) {
      this.armMove(true);
      return { changes: {}, ask: true };
    }
    return { changes };
  }

  armMove(on: boolean): void {
    this.confirmed = on;
    this.render();
  }

  private runningMove(): MoveRecord | null {
    const move = (this.deps.page.status?.move ?? null);
    return move?.state === "running" ? move : null;
  }

  render(): void {
    const move = (this.deps.page.status?.move ?? null);
    this.clips.render();
    this.rec.render();
    const clipsProblem = this.clips.problem();
    this.clips.say(clipsProblem, !!clipsProblem);
    const line = this.runningMove() ? { text: "", warn: false } : recordingsInfo(this.rec.changed(), this.size, this.rec.check);
    this.rec.say(line.text, line.warn);
    this.confirm.hidden = !this.confirmed;
    this.confirm.textContent = this.confirmed ? moveQuestion(this.size, this.rec.shown()) : "";
    const save = this.confirm.closest("dialog")?.querySelector<HTMLButtonElement>("#set-save");
    if (save) save.textContent = this.confirmed ? "Move recordings" : "Save";
    this.renderMove(move);
    this.renderDisk();
    this.renderLimit();
  }

  renderLimit(): void {
    const texts = bufferLimitTexts(this.deps.bufferGb(), this.deps.bufferMinutes(), this.deps.page.status?.bitrateMbps);
    const hint = document.getElementById("set-buffer-gb-hint");
    const info = document.getElementById("set-buffer-gb-info");
    if (hint) hint.textContent = texts.hint;
    if (info) info.dataset.tip = texts.tip;
  }

  private renderMove(move: MoveRecord | null): void {
    this.move.hidden = !move;
    if (!move) return;
    const p = moveProgress(move);
    this.move.dataset.state = p.state;
    this.moveBar.style.width = `${p.width}%`;
    this.moveText.textContent = p.text;
    this.moveText.classList.toggle("warn", p.warn);
  }

  private renderDisk(): void {
    const usage = driveUsage(this.deps.page.status);
    this.disk.hidden = !usage;
    if (!usage) return;
    const parts = ["buf", "kept", "other"] as const;
    for (const name of parts) {
      this.disk.querySelector<HTMLElement>(`.bar .${name}`)!.style.width = `${usage[name].toFixed(2)}%`;
    }
    this.disk.querySelector(".bar")!.classList.toggle("low", usage.low);
    const [buf, kept, free] = usage.text;
    this.disk.querySelector(".disk-text .buf")!.textContent = buf;
    this.disk.querySelector(".disk-text .kept")!.textContent = kept;
    this.disk.querySelector(".disk-text .free")!.textContent = free;
    this.disk.querySelector(".disk-text")!.classList.toggle("warn", usage.low);
  }
}
