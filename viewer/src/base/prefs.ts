// Preferences kept in the page's local storage under "tickreel." + name, as JSON text.
// Reading never fails (a bad value is the default); writing never surfaces an error.

export const PREF_DEFAULTS = {
  volume: 1 as number,
  muted: false as boolean,
  loop: false as boolean,
  speed: 1 as number,
  timeMode: "clock" as string,
  sideTab: "kills" as string,
  showKills: true as boolean,
  showMoments: true as boolean,
  showAttacks: true as boolean,
  loadoutOpen: true as boolean,
  pencil: {} as Record<string, unknown>,
  exportOverlay: {} as Record<string, unknown>,
  exportSound: {} as Record<string, unknown>,
  feedbackName: "" as string,
  progressBoss: null as string | null,
  settingsCategory: "recording" as string,
};

export type PrefName = keyof typeof PREF_DEFAULTS;

const PREFIX = "tickreel.";

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored value of a preference, or `fallback` when it is missing, unreadable or not JSON. */
export function loadPref<T>(name: string, fallback: T): T {
  try {
    const text = storage()?.getItem(PREFIX + name);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function savePref(name: string, value: unknown): void {
  try {
    storage()?.setItem(PREFIX + name, JSON.stringify(value));
  } catch {
    // Storage full or switched off: the preference is simply not kept.
  }
}

/** A preference that must have the default's kind; any other stored kind reads as the default. */
export function loadTypedPref<K extends PrefName>(name: K): (typeof PREF_DEFAULTS)[K] {
  const fallback = PREF_DEFAULTS[name];
  const v = loadPref<unknown>(name, fallback);
  if (fallback === null) return (v === null || typeof v === "string" ? v : fallback) as (typeof PREF_DEFAULTS)[K];
  if (typeof fallback === "object") {
    return (v !== null && typeof v === "object" && !Array.isArray(v) ? v : fallback) as (typeof PREF_DEFAULTS)[K];
  }
  if (typeof fallback === "number") return (typeof v === "number" && Number.isFinite(v) ? v : fallback) as (typeof PREF_DEFAULTS)[K];
  return (typeof v === typeof fallback ? v : fallback) as (typeof PREF_DEFAULTS)[K];
}
