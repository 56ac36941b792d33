// The RuneLite set-up as the viewer reads it: the check answer's shape, and the words the panel, the
// fix dialog and the setup guide build from it. Pure functions, so the tests can drive them.

import { formatAgo } from "../base/format";
import type { Sources } from "../api/status";

export interface CheckItem { ok: boolean; text: string }
export interface CheckNote { text: string; warn: boolean }
export interface CheckStep { id: string; /** "set", "notSet" or "cantTell". */ status: string; items: CheckItem[]; notes: CheckNote[] }
export interface FixChange { key: string; step: string; label: string; from: string; to: string }
export interface FixPlan { changes: FixChange[]; fingerprint: string; hubMissing: string[]; killCountOthers: number; killCountDiscord: boolean }
export interface RuneliteFolder {
  dir: string; via: string; valid: boolean; setting: string | null; settingProblem: string | null; others: string[]; reading: boolean;
}
export interface RuneliteProfile { id: number; name: string; by: string; cloud: boolean; sync: boolean; file?: string }
export interface RuneliteCheck {
  folder: RuneliteFolder;
  profile: RuneliteProfile | null;
  profiles: { id: number; name: string; sync: boolean; active?: boolean }[];
  steps: CheckStep[];
  plan: FixPlan | null;
  running: boolean;
  undo: { count: number; atMs: number } | null;
  flags: { id: string; text: string; warn: boolean }[];
  error: string | null;
  port?: number;
}

export interface StepInfo { id: string; name: string; optional: boolean; howTo: string; further: string; warning?: string }

export const STEPS: readonly StepInfo[] = [
  {
    id: "dinkKills", name: "Dink: kill counts", optional: false,
    howTo: "**Dink → Kill Count:** Enable Kill Count on, Kill Count Interval 1, Send Image off. Then in **Dink → Webhook Overrides** (at the top, folded up): **Kill Count Webhook Override** set to the Dink address below.",
    further: "", warning: "Don't leave the override empty: Dink would post every kill to your Discord.",
  },
  {
    id: "dinkDeaths", name: "Dink: deaths", optional: false,
    howTo: "**Dink → Death:** Enable Death on. Then in **Dink → Webhook Overrides**: **Death Webhook Override** set to your Discord webhook URLs and the Dink address below, one per line.",
    further: "So Discord keeps getting your deaths.",
  },
  {
    id: "dink", name: "Dink: account filter", optional: false,
    howTo: "**Dink → Advanced → Filtered RSNs** mustn't block the account you play.",
    further: "The game's \"Filter out boss kill-count with spam-filter\" setting has to be off, or there's no kill count message for Dink to see.",
  },
  {
    id: "screenshots", name: "Screenshot: deaths", optional: false,
    howTo: "**Screenshot** (part of RuneLite): Screenshot deaths on, Notify when taken off.",
    further: "Boss kills are optional; Dink covers them.",
  },
  {
    id: "lootLogger", name: "Loot Logger", optional: true,
    howTo: "**Loot Logger** (Plugin Hub) and RuneLite's **Loot Tracker** enabled.", further: "Adds what each kill dropped.",
  },
  {
    id: "combatLog", name: "Rivira Voveze", optional: true,
    howTo: "**Rivira Voveze** (Plugin Hub): install it and leave live logging (uploading) off.",
    further: "Adds every kill, fight starts, HP and prayer, game ticks and raids in progress.",
  },
  {
    id: "tickButton", name: "Report Button: Game Ticks", optional: true,
    howTo: "**Report Button** (part of RuneLite): set its style to **Game Ticks**.",
    further: "Makes ← → step exactly one game tick in the video.",
  },
];

export const HUB_PLUGINS: Readonly<Record<string, [string, string]>> = {
  dink: ["Dink", "Boss kill counts and deaths"],
  "loot-logger": ["Loot Logger", "Loot and what it was worth"],
  "combat-logger": ["Rivira Voveze", "Every kill, HP and prayer, game ticks, raids"],
};

export const NEEDED_STEPS = ["dinkKills", "dinkDeaths", "dink", "screenshots"] as const;

const CHOSEN_BY: Readonly<Record<string, string>> = {
  you: "picked by you",
  option: "RuneLite starts with --profile",
  lastUsed: "the one RuneLite used last",
  active: "RuneLite's active profile",
  first: "RuneLite's first profile",
};

export function chosenBy(by: string): string {
  return CHOSEN_BY[by] ?? "";
}

export interface Heard { text: string; title: string; done: boolean }

/** The "Heard from" chip of a step. */
export function heardFrom(id: string, sources: Sources | null | undefined, now = Date.now()): Heard {
  if (id === "tickButton") {
    const found = (sources?.tickButton?.calibratedRuns ?? 0) > 0;
    return found
      ? { text: "In the video", title: "The Game Ticks counter was found in the video", done: true }
      : { text: "Not yet", title: "The Game Ticks counter wasn't found in the video yet", done: false };
  }
  const times: Record<string, number | null | undefined> = {
    dink: sources?.dink?.lastMs,
    dinkKills: sources?.dink?.killCountMs,
    dinkDeaths: sources?.dink?.deathMs,
    screenshots: sources?.screenshots?.deathMs,
    lootLogger: sources?.lootLogger?.lastMs,
    combatLog: sources?.combatLog?.lastLineMs,
  };
  const ms = times[id];
  if (typeof ms !== "number") return { text: "Not yet", title: "Not heard from yet", done: false };
  const when = formatAgo(ms, now);
  return { text: when, title: `Last heard ${when}`, done: true };
}

/** How many of the four needed steps count as done: heard from, or set in RuneLite. */
export function neededDone(check: RuneliteCheck | null, sources: Sources | null | undefined): number {
  return NEEDED_STEPS.filter((id) => heardFrom(id, sources).done || check?.steps.find((s) => s.id === id)?.status === "set").length;
}

export function checkSummary(check: RuneliteCheck): { text: string; warn: boolean } {
  if (check.error) return { text: `Can't tell: ${check.error}`, warn: true };
  const set = check.steps.filter((s) => s.status === "set").length;
  const profile = check.profile ? ` in the profile "${check.profile.name}"` : "";
  return { text: `${set} of ${check.steps.length} steps set${profile}`, warn: false };
}

export interface FixButton { disabled: boolean; title: string }

export function fixButton(check: RuneliteCheck | null): FixButton {
  if (!check?.plan) return { disabled: true, title: check?.error ?? "Check RuneLite settings first" };
  if (check.plan.changes.length === 0) return { disabled: true, title: "Everything the app can set is set" };
  if (check.running) return { disabled: true, title: "RuneLite is running: close it first, or use Copy Dink setup" };
  return { disabled: false, title: `Changes ${check.plan.changes.length} settings in RuneLite's profile, after asking` };
}

export const SYNCED_PROFILE = "This profile is synced to your RuneLite account";

const FLAG_SHORT: Readonly<Record<string, string>> = {
  cloud: SYNCED_PROFILE,
  safeMode: "RuneLite starts in safe mode: no Plugin Hub plugins",
  accountProfiles: "Some profiles go with the account you log in to",
};

/** A flag's short text: its first sentence, cut to 67 characters and "…" past 70. */
export function flagShort(id: string, text: string): string {
  if (FLAG_SHORT[id]) return FLAG_SHORT[id];
  const cut = /[.:]\s/.exec(text);
  const first = cut ? text.slice(0, cut.index) : text;
  return first.length > 70 ? `${first.slice(0, 67)}…` : first;
}

export interface Notice { text: string; warn: boolean; why: string }

export function notices(check: RuneliteCheck): Notice[] {
  const out: Notice[] = [];
  if (check.running) out.push({ text: "RuneLite is running: close it to fix these, or use Copy Dink setup", warn: true, why: "" });
  for (const flag of check.flags) {
    const short = flagShort(flag.id, flag.text);
    const full = flag.text.replace(/[.:]$/, "");
    out.push({ text: short, warn: flag.warn, why: full !== short ? flag.text : "" });
  }
  return out;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function fixedMessage(changed: string[], touchedPlugins: boolean): string {
  if (changed.length === 0) return "Nothing needed changing";
  const start = touchedPlugins ? "Start RuneLite to use them: it downloads the Plugin Hub plugins as it starts" : "Start RuneLite to use them";
  return `Changed ${plural(changed.length, "RuneLite setting", "RuneLite settings")}. ${start}`;
}

export function undoneMessage(restored: string[], kept: string[]): string {
  const put = `Put back ${plural(restored.length, "setting", "settings")}`;
  if (kept.length === 0) return put;
  return kept.length === 1 ? `${put}; 1 you changed since stays` : `${put}; ${kept.length} you changed since stay`;
}

/** The step's Details: what's missing and the notes shown (all when not set, else the warnings only). */
export function shownNotes(step: CheckStep | undefined): CheckNote[] {
  if (!step) return [];
  return step.status === "set" ? step.notes.filter((n) => n.warn) : step.notes;
}
