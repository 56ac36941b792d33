// The storage rows of the Settings dialog and the top bar's move and disk chips: the recordings folder
// with its move (confirmation, progress, outcome), the recordings drive's usage, the buffer size limit
// with what it holds, and the low-disk chip. On Linux every path is on "one drive" by its text, so the
// rows ask the back end (folder-info's "sameDrive") whether a new folder is on the recordings' drive.

import { api } from "./api";
import { formatBytes, formatMinutes, formatSeconds, shortenPath } from "./format";
import type { Status } from "./status";

export interface MoveRecord {
  state?: "running" | "done" | "failed" | string;
  from?: string;
  to?: string;
  bytesDone?: number;
  bytesTotal?: number;
  error?: string | null;
}

export interface DiskRecord {
  state?: string;
  freeBytes?: number | null;
  totalBytes?: number | null;
  lowBytes?: number;
  floorBytes?: number;
  resumeBytes?: number;
  trimmedSecs?: number;
}

const TYPICAL_MBPS = 4;
const PATH_WIDTH = 44;
const ROOM_MARGIN = 1.1;
const GIB = 2 ** 30;

/** Paths compared lexically: trimmed, "." and ".." folded, repeated and trailing "/" dropped. */
export function samePath(a: string, b: string): boolean {
  return normalPath(a) === normalPath(b);
}

export function normalPath(path: string): string {
  const parts: string[] = [];
  for (const part of path.trim().split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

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
  const disk = (s?.disk ?? null) as DiskRecord | null;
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
  const trimmed = (disk.trimmedSecs ?? 0) >= 1 ? ` So far ${formatSeconds(disk.trimmedSecs!)} of footage went for it.` : "";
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
  const disk = (s?.disk ?? null) as DiskRecord | null;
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

export interface FolderCheck {
  freeBytes: number | null;
  sameDrive: boolean;
  problem: string;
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
  /** The settings answer's recordings folder in use and its default. */
  stored: () => { folder: string; fallback: string };
  status: () => Status | null;
  /** The Recording tab's buffer length in minutes and the size limit typed, in GB. */
  bufferMinutes: () => number;
  bufferGb: () => number;
}

/** The recordings folder row, its move and the drive's usage, mounted into a container. */
export class StorageRows {
  pending: string | null | undefined = undefined;
  confirmed = false;
  private size: number | null = null;
  private check: FolderCheck | null = null;
  private checking = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  readonly field: HTMLInputElement;
  private readonly info: HTMLElement;
  private readonly confirm: HTMLElement;
  private readonly move: HTMLElement;
  private readonly moveBar: HTMLElement;
  private readonly moveText: HTMLElement;
  private readonly disk: HTMLElement;
  private readonly defaultButton: HTMLButtonElement;
  private readonly limitHint: HTMLElement;

  constructor(root: HTMLElement, private readonly deps: StorageDeps) {
    root.innerHTML = `<div class="set-row"><label for="set-rec-path" title="The replay buffer and the Saved library. When you pick another folder they move there: recording pauses until they're in, and the replay loads again.">Recordings folder</label>
      <input id="set-rec-path" type="text"><button id="set-rec-default" class="btn" type="button">Default</button>
      <p id="set-rec-info" class="hint" hidden></p><p id="set-confirm" class="notice" hidden></p></div>
      <div id="set-move" hidden><div class="bar"><div id="set-move-bar"></div></div><p id="set-move-text"></p></div>
      <p id="set-buffer-gb-hint" class="hint"></p>
      <div id="set-disk" hidden><span class="label">Recordings drive</span><div class="bar"><span class="buf"></span><span class="kept"></span><span class="other"></span></div>
      <p class="disk-text"><span class="buf"></span> <span class="kept"></span> <span class="free"></span></p></div>`;
    const find = <T extends HTMLElement>(sel: string) => root.querySelector<T>(sel)!;
    this.field = find<HTMLInputElement>("#set-rec-path");
    this.info = find("#set-rec-info");
    this.confirm = find("#set-confirm");
    this.move = find("#set-move");
    this.moveBar = find("#set-move-bar");
    this.moveText = find("#set-move-text");
    this.disk = find("#set-disk");
    this.defaultButton = find<HTMLButtonElement>("#set-rec-default");
    this.limitHint = find("#set-buffer-gb-hint");
    this.field.addEventListener("input", () => this.choose(this.field.value.trim() || null, false));
    this.defaultButton.addEventListener("click", () => this.choose(null, true));
  }

  shown(): string {
    const { folder, fallback } = this.deps.stored();
    if (this.pending === undefined) return folder;
    return this.pending === null ? fallback : this.pending;
  }

  changed(): boolean {
    return this.pending !== undefined && !samePath(this.shown(), this.deps.stored().folder);
  }

  async load(): Promise<void> {
    this.pending = undefined;
    this.check = null;
    this.confirmed = false;
    this.field.value = this.deps.stored().folder;
    this.render();
    try {
      this.size = ((await api.recordingsSize()) as { bytes?: number }).bytes ?? null;
    } catch {
      // The size stays unknown ("…").
    }
    this.render();
  }

  choose(folder: string | null, rewrite: boolean): void {
    this.pending = folder;
    this.check = null;
    this.confirmed = false;
    if (rewrite) this.field.value = this.shown();
    this.render();
    if (this.timer) clearTimeout(this.timer);
    if (!this.changed()) return;
    this.timer = setTimeout(() => void this.checkFolder(this.shown()), rewrite ? 0 : 400);
  }

  armMove(on: boolean): void {
    this.confirmed = on;
    this.render();
  }

  private async checkFolder(path: string): Promise<void> {
    const n = ++this.checking;
    let check: FolderCheck;
    try {
      const info = (await api.folderInfo(path)) as { freeBytes?: number | null; sameDrive?: boolean };
      check = { freeBytes: info.freeBytes ?? null, sameDrive: info.sameDrive !== false, problem: "" };
    } catch (e) {
      check = { freeBytes: null, sameDrive: true, problem: e instanceof Error ? e.message : String(e) };
    }
    if (n !== this.checking || path !== this.shown()) return;
    this.check = check;
    this.render();
  }

  problem(): string {
    return this.changed() ? this.check?.problem ?? "" : "";
  }

  render(): void {
    const move = (this.deps.status()?.move ?? null) as MoveRecord | null;
    const running = move?.state === "running";
    this.field.disabled = running;
    this.defaultButton.disabled = running || samePath(this.shown(), this.deps.stored().fallback);
    const line = running ? { text: "", warn: false } : recordingsInfo(this.changed(), this.size, this.check);
    this.info.textContent = line.text;
    this.info.hidden = !line.text;
    this.info.classList.toggle("warn", line.warn);
    this.confirm.hidden = !this.confirmed;
    this.confirm.textContent = this.confirmed ? moveQuestion(this.size, this.shown()) : "";
    this.field.title = shortenPath(this.shown(), PATH_WIDTH) === this.shown() ? "" : this.shown();
    this.renderMove(move);
    this.renderDisk();
    this.renderLimit();
  }

  renderLimit(): void {
    const texts = bufferLimitTexts(this.deps.bufferGb(), this.deps.bufferMinutes(), this.deps.status()?.bitrateMbps);
    this.limitHint.textContent = texts.hint;
    this.limitHint.title = texts.tip;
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
    const usage = driveUsage(this.deps.status());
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
