// The Settings dialog's rules without its page: the choices each select offers and how they read, how a
// typed value is sent, which keys changed, and what a restart would apply.

import { formatMinutes } from "../base/format";

export interface Choice {
  value: number;
  label: string;
}

const BUFFER_MINUTES = [20, 30, 45, 60, 90, 120, 180, 240];
const FRAME_RATES = [30, 60];
const CLIP_SECONDS = [15, 30, 60, 120];

/** The fixed choices plus a stored value that isn't one of them, ascending. */
function withStored(fixed: number[], stored: unknown): number[] {
  const all = new Set(fixed);
  if (typeof stored === "number" && Number.isFinite(stored)) all.add(stored);
  return [...all].sort((a, b) => a - b);
}

/** "30 s", or "2 min" for whole minutes from 120 s. */
export function clipLabel(seconds: number): string {
  return seconds >= 120 && seconds % 60 === 0 ? `${seconds / 60} min` : `${seconds} s`;
}

export function bufferChoices(stored: unknown): Choice[] {
  return withStored(BUFFER_MINUTES, stored).map((value) => ({ value, label: formatMinutes(value) }));
}

export function fpsChoices(stored: unknown): Choice[] {
  return withStored(FRAME_RATES, stored).map((value) => ({ value, label: `${value} fps` }));
}

export function clipChoices(stored: unknown): Choice[] {
  return withStored(CLIP_SECONDS, stored).map((value) => ({ value, label: clipLabel(value) }));
}

/** A typed number, a comma read as the decimal point; null when blank or not a number. */
export function decimalNumber(text: string): number | null {
  const trimmed = text.trim().replace(",", ".");
  const n = Number(trimmed);
  return trimmed === "" || !Number.isFinite(n) ? null : n;
}

/** A size field in GB: the number, 0 when empty or not a number, never below 0. */
export function gigabytes(text: string): number {
  return Math.max(0, decimalNumber(text) ?? 0);
}

/** Why a size field can't be saved ("" when it can; a blank one is the field's own "required" report). */
export function sizeValidity(text: string): string {
  if (text.trim() === "") return "";
  const n = decimalNumber(text);
  if (n === null) return "Enter a number of GB, such as 20 or 1.5";
  return n < 0 ? "Enter 0 or more (0 means no limit)" : "";
}

/** The drop value field, in millions of gp with a comma read as the decimal point; `stored` when unusable. */
export function dropValue(text: string, stored: number): number {
  const n = decimalNumber(text);
  return n === null || n < 0 ? stored : Math.round(n * 1_000_000);
}

/** A hotkey field: trimmed, and blank keeps the stored text. */
export function hotkeyValue(text: string, stored: string): string {
  const trimmed = text.trim();
  return trimmed === "" ? stored : trimmed;
}

/** The keys whose new value isn't identical to the loaded one, with their new values. */
export function changedSettings(loaded: Record<string, unknown>, next: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (JSON.stringify(value) !== JSON.stringify(loaded[key])) out[key] = value;
  }
  return out;
}

const RESTART_NAMES: Record<string, string> = {
  readRuneliteFiles: "RuneLite files setting",
  fps: "frame rate",
  hotkey: "hotkey",
  bookmarkHotkey: "\"Mark this moment\" hotkey",
  clipHotkey: "\"Save last\" hotkey",
};

/** "a", "a and b", "a, b, and c". */
export function englishList(items: string[]): string {
  if (items.length <= 2) return items.join(" and ");
  return `${items.slice(0, -1).join(", ")}, and ${items[items.length - 1]}`;
}

export function restartText(keys: unknown): string {
  const list = Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string") : [];
  if (list.length === 0) return "";
  return `Restart Tickreel (quit it from the tray) to apply the new ${englishList(list.map((k) => RESTART_NAMES[k] ?? k))}.`;
}

export const SETTINGS_TABS = [
  ["recording", "Recording"],
  ["sound", "Sound"],
  ["saved", "Saved & clips"],
  ["storage", "Storage"],
  ["runelite", "RuneLite"],
  ["loadout", "Loadout"],
  ["updates", "Updates"],
  ["about", "About & diagnostics"],
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number][0];

/** The stored tab when it is one of the eight, else "recording". */
export function knownTab(stored: unknown): SettingsTab {
  return SETTINGS_TABS.find(([id]) => id === stored)?.[0] ?? "recording";
}
