// The words of the "quick-clip" event: saving the last seconds or a highlight from the tray or a hotkey.

import { clipLengthWords } from "../base/format";

export interface QuickClip {
  kind?: string;
  state?: string;
  title?: string | null;
  secs?: number | null;
  path?: string | null;
  error?: string | null;
}

function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** The toast's text and, once saved, the file it can reveal. */
export function quickClipNotice(p: QuickClip): { text: string; reveal: string | null } {
  const len = clipLengthWords(p.secs ?? 0);
  const error = p.error || "unknown error";
  const file = p.path ? lastComponent(p.path) : "";
  const saved = p.state === "saved" && p.path ? p.path : null;
  if (p.kind === "highlight") {
    const title = p.title || "highlight";
    if (p.state === "saving") return { text: `Saving a highlight clip: ${title}…`, reveal: null };
    if (p.state === "failed") return { text: `Couldn't save the highlight clip ${title}: ${error}`, reveal: null };
    return { text: `Highlight clip saved: ${title} (${len})`, reveal: saved };
  }
  if (p.state === "saving") return { text: `Saving the last ${len}…`, reveal: null };
  if (p.state === "failed") return { text: `Couldn't save the last ${len}: ${error}`, reveal: null };
  return { text: `Saved the last ${len}: ${file}`, reveal: saved };
}
