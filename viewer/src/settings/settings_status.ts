// The Settings rows that follow the status poll: the buffer's estimated size, the video format's hint, the
// hotkey warnings, the "Save last" hint and the About list. Pure: each takes the status and gives its text.

import { clipLabel } from "./settings_model";
import { formatBytes } from "../base/format";
import { hotkeysOff } from "../model/hotkeys_off";
import { encoderDetail, NOT_RECORDING } from "../model/recording_state";
import type { Status } from "../api/status";

const TYPICAL_MBPS = 4;
const WARN_SHARE_OF_FREE = 0.9;

export interface RowText {
  text: string;
  title: string;
  warn: boolean;
}

/** "≈ 1.8 GB at 4 Mbps · 120 GB free": how much disk a buffer of this length takes. */
export function bufferEstimate(minutes: number, status: Status | null): RowText {
  const measured = typeof status?.bitrateMbps === "number" && status.bitrateMbps > 0 ? status.bitrateMbps : null;
  const rate = measured ?? TYPICAL_MBPS;
  const bytes = (minutes * 60 * rate * 1_000_000) / 8;
  const free = typeof status?.diskFreeBytes === "number" ? status.diskFreeBytes : null;
  const rateText = measured === null ? String(TYPICAL_MBPS) : measured.toFixed(1);
  const freeText = free === null ? "" : ` · ${formatBytes(free)} free`;
  const title = (measured === null ? "At a typical bitrate (there's no footage to measure yet)" : "At your current bitrate") +
    (free === null ? "" : `. ${formatBytes(free)} is free on the recordings drive.`);
  return { text: `≈ ${formatBytes(bytes)} at ${rateText} Mbps${freeText}`, title, warn: free !== null && bytes > free * WARN_SHARE_OF_FREE };
}

// The graphics cards from which each AV1 encoder records, as far as FFmpeg's drivers on Linux reach them.
const AV1_CARDS: Record<string, string[]> = {
  av1_nvenc: ["NVIDIA RTX 40"],
  av1_vaapi: ["AMD RX 7000", "Intel Arc"],
  av1_qsv: ["Intel Arc"],
};

/** The cards that the program's AV1 candidates record on, in their order, each named once. */
export function av1Cards(candidates: unknown): string[] {
  const names = Array.isArray(candidates) ? candidates.filter((c): c is string => typeof c === "string") : [];
  return [...new Set(names.flatMap((n) => AV1_CARDS[n] ?? []))];
}

/** What the hint says before AV1 was tried: which cards record it (AV1 is only ever recorded on a graphics card). */
function av1Needs(candidates: unknown): string {
  const cards = av1Cards(candidates);
  return cards.length ? `Needs an ${cards.join(", ")} or newer` : "Needs a graphics card that records AV1";
}

/** The video format's hint for the format chosen in the select; null hides it. */
export function videoFormatHint(chosen: string, status: Status | null): RowText | null {
  const video = status?.video;
  if (!video) return null;
  const encoder = typeof status?.encoder === "string" && status.encoder ? status.encoder : null;
  const av1 = video.av1 ?? null;
  const av1Encoder = av1?.encoder || null;
  const plain = (text: string, warn = false, title = ""): RowText => ({ text, title, warn });
  if (video.fixed) return plain(`config.json sets the encoder${encoder ? ` (${encoder})` : ""}`);
  if (chosen !== "av1") return plain(av1Encoder ? "Your graphics card can record AV1: about half the file size" : "Plays in every video player and app");
  if (av1 && !av1Encoder) return plain("Your graphics card can't record AV1, so it records H.264", true, av1.why ?? "");
  if (video.format === "av1" && video.recording === "av1") return plain(`Records AV1${encoder ? ` with ${encoder}` : ""}`);
  if (video.format === "av1" && video.recording === "h264" && av1Encoder) return plain("AV1 didn't record here, so it records H.264", true);
  if (av1Encoder) return plain(`Your graphics card records AV1 (${av1Encoder})`);
  return plain(av1Needs((video as { av1Candidates?: unknown }).av1Candidates));
}

/** The Video format row's "?" text, naming the cards this program's AV1 encoders record on. */
export function videoFormatTip(status: Status | null): string {
  const cards = av1Cards((status?.video as { av1Candidates?: unknown } | null | undefined)?.av1Candidates);
  const which = cards.length ? ` (${cards.join(", ")} or newer)` : "";
  return "H.264 plays everywhere. AV1 usually looks as good in about half the space, so the same buffer takes about half " +
    `the disk, but only recent graphics cards record it${which}; without one, H.264 is recorded. A change applies at ` +
    "once; older footage stays as it was. Clips of AV1 footage are AV1 MP4s: browsers, Discord and VLC play them, " +
    "older players may need an AV1 decoder (dav1d). MP4 exports are always H.264.";
}

/** A hotkey's warning while another program holds it, or while none can be had; empty when it's free. */
export function hotkeyWarning(ok: unknown, hotkey: unknown, off: string | null = null): string {
  if (ok !== false) return "";
  if (off) return off;
  return `Another program already uses ${typeof hotkey === "string" && hotkey.trim() ? hotkey : "it"}; pick another one`;
}

/** The three hotkey warnings, by element id. */
export function hotkeyWarnings(status: Status | null): [string, string][] {
  const off = hotkeysOff(status);
  return [
    ["set-hotkey-warn", hotkeyWarning(status?.hotkeyOk, status?.hotkey, off)],
    ["set-bookmark-warn", hotkeyWarning(status?.bookmarkHotkeyOk, status?.bookmarkHotkey, off)],
    ["set-clip-warn", hotkeyWarning(status?.clipHotkeyOk, status?.clipHotkey, off)],
  ];
}

/** "Saves the last 30 s to the clips folder", from the clip select's value (30 when unreadable). */
export function clipHint(value: string): string {
  const secs = Number(value);
  return `Saves the last ${clipLabel(Number.isFinite(secs) && secs > 0 ? secs : 30)} to the clips folder`;
}

/** About's list: the version, the video engine and how it records. */
export function aboutList(status: Status | null): [string, string][] {
  const s = status ?? {};
  return [
    ["Tickreel", typeof s.version === "string" ? s.version : ""],
    ["Video engine", s.ffmpegVersion ? `FFmpeg ${s.ffmpegVersion}` : "Not there yet"],
    ["Recording", s.encoder ? encoderDetail(s) : NOT_RECORDING],
  ];
}

/**
 * The rows whose service this build lacks, by element id, with what their hint says instead: a build without the
 * maker's site shares nothing and sends no crash report, and one without an update service checks for none.
 */
export function unavailableRows(status: Status | null): Map<string, string> {
  const out = new Map<string, string>();
  const share = status?.share as { available?: unknown } | null | undefined;
  if (share?.available === false) {
    out.set("set-share", "Sharing isn't available in this build");
    out.set("set-crash-reports", "Crash reports can't be sent from this build");
  }
  if (status?.update?.state === "unavailable") out.set("set-auto-update", "Can't check for updates in this build");
  return out;
}
