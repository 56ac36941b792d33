// How times, durations, dates, sizes, coin values and counts are written everywhere in the viewer,
// so that a value reads the same in the timeline, the tips, the lists and the dialogs.

export type TimeMode = "clock" | "video";

/** The part of a timeline model the time helpers need: replay seconds to wall-clock ms. */
export interface TimeMapper {
  tToTs(t: number): number | null;
}

export interface MarkerTimes {
  t: number;
  ts: number;
  noFootage?: true;
}

export interface FightTicks {
  attacked: number;
  total: number;
  every: number | null;
}

export interface FightStats {
  damage: number;
  hits: number;
  misses: number;
  maxHit: number;
  attacks: number;
  damageTaken: number;
  secs: number | null;
  dps: number | null;
}

const MINUS = "\u2212";

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

/** One decimal at most, a trailing ".0" dropped. */
function oneDecimal(x: number): string {
  const s = (Math.round(x * 10) / 10).toFixed(1);
  return s.endsWith(".0") ? s.slice(0, -2) : s;
}

/** A duration as fight time: m:ss.s under ten minutes, m:ss from ten minutes, h:mm:ss from an hour. */
export function formatDuration(s: number): string {
  const tenths = Math.round(Math.max(0, s || 0) * 10);
  const h = Math.floor(tenths / 36000);
  const m = Math.floor((tenths % 36000) / 600);
  const rest = tenths % 600;
  const sec = h > 0 || tenths >= 6000
    ? pad2(Math.floor(rest / 10))
    : `${Math.floor(rest / 10)}.${rest % 10}`.padStart(4, "0");
  return h > 0 ? `${h}:${pad2(m)}:${sec}` : `${m}:${sec}`;
}

const GP_UNITS: ReadonlyArray<{ below: number; div: number; unit: string }> = [
  { below: 999_500, div: 1_000, unit: "K" },
  { below: 999_500_000, div: 1_000_000, unit: "M" },
  { below: Infinity, div: 1_000_000_000, unit: "B" },
];

export function formatGp(v: number): string {
  const r = Math.round(v);
  if (r < 1000) return String(r);
  const { div, unit } = GP_UNITS.find((u) => r < u.below)!;
  const q = r / div;
  const rounded = Math.round(q * 10) / 10;
  return (rounded < 100 ? oneDecimal(q) : String(Math.round(q))) + unit;
}

const clockFormats = new Map<boolean, Intl.DateTimeFormat>();

function clockFormat(seconds: boolean): Intl.DateTimeFormat {
  let f = clockFormats.get(seconds);
  if (!f) {
    f = new Intl.DateTimeFormat(undefined, {
      hour: "2-digit",
      minute: "2-digit",
      ...(seconds ? { second: "2-digit" } : {}),
      hourCycle: "h23",
    });
    clockFormats.set(seconds, f);
  }
  return f;
}

export function formatClock(ms: number, seconds = true): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return String(d);
  return clockFormat(seconds).format(d);
}

export function formatVideoTime(s: number, tenths = false): string {
  const t = Math.floor(Math.max(0, s || 0) * 10 + 1e-6);
  const whole = Math.floor(t / 10);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const base = h > 0 ? `${h}:${pad2(m)}:${pad2(whole % 60)}` : `${m}:${pad2(whole % 60)}`;
  return tenths ? `${base}.${t % 10}` : base;
}

export function formatTimeAt(model: TimeMapper, t: number, mode: TimeMode, tenths = false): string {
  if (mode === "video") return formatVideoTime(t, tenths);
  const ts = model.tToTs(t);
  if (ts === null) return "--:--:--";
  if (!tenths) return formatClock(ts);
  return `${formatClock(ts)}.${Math.floor((((ts % 1000) + 1000) % 1000) / 100)}`;
}

/** A marker's time in the mode; a marker without footage has no time into the replay. */
export function markerTimeText(marker: MarkerTimes, mode: TimeMode): string {
  if (mode === "clock") return formatClock(marker.ts);
  return marker.noFootage ? "–" : formatVideoTime(marker.t);
}

export function formatFightTicks(f: FightTicks): string {
  const ticks = f.total === 1 ? "tick" : "ticks";
  const every = f.every === null || f.every === undefined || !Number.isFinite(f.every)
    ? ""
    : ` · every ${oneDecimal(f.every)} ticks`;
  // The span is the attack uptime's (the fight's start, or an attack just before it, to the kill's tick, both
  // counted), which is a tick or two more than the fight's time in ticks: the words say which it is.
  return `Attacked ${f.attacked} of ${f.total} ${ticks} up to the kill${every}`;
}

const NICE_STEPS = [5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600] as const;

export function niceStep(span: number, count: number): number {
  const want = span / Math.max(1, count);
  const step = NICE_STEPS.find((s) => s >= want);
  return step ?? Math.ceil(want / 3600) * 3600;
}

export function formatSeconds(s: number): string {
  const whole = Math.max(0, Math.round(s || 0));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(whole % 60)}` : `${m}:${pad2(whole % 60)}`;
}

export function formatMinutes(m: number): string {
  if (m < 60) return `${m} minutes`;
  const h = Math.round((m / 60) * 100) / 100;
  return `${h} ${h === 1 ? "hour" : "hours"}`;
}

/** Bytes in a GiB and a MiB, which the page's sizes call GB and MB. */
export const GIB = 2 ** 30;
export const MIB = 2 ** 20;

export function formatBytes(b: number): string {
  if (b >= GIB) {
    const gb = b / GIB;
    return gb < 100 ? `${(Math.round(gb * 10) / 10).toFixed(1)} GB` : `${Math.round(gb)} GB`;
  }
  return `${Math.round(b / MIB)} MB`;
}

const dayFormats = {
  short: new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }),
  long: new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" }),
};

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function formatDay(ms: number, now: number = Date.now()): string {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return String(d);
  const today = new Date(now);
  const days = Math.round((midnight(today) - midnight(d)) / 86_400_000);
  const hm = formatClock(ms, false);
  if (days === 0) return `Today ${hm}`;
  if (days === 1) return `Yesterday ${hm}`;
  if (d.getFullYear() === today.getFullYear()) return `${dayFormats.short.format(d)} ${hm}`;
  return dayFormats.long.format(d);
}

export function formatAgo(ms: number, now: number = Date.now()): string {
  const secs = Math.max(0, now - ms) / 1000;
  if (secs < 10) return "just now";
  if (secs < 60) return `${Math.floor(secs)} s ago`;
  if (secs < 3600) return `${Math.floor(secs / 60)} min ago`;
  if (secs < 21_600) return `${Math.floor(secs / 3600)} h ago`;
  return formatDay(ms, now);
}

export function countWords(n: number | null | undefined, word: string): string {
  if (!n) return "";
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

const grouping = new Intl.NumberFormat(undefined);

/** A whole count with the locale's grouping ("1,234"). */
export function formatCount(n: number): string {
  return grouping.format(n);
}

export function formatFightStats(s: FightStats): string {
  const dps = (s.dps ?? 0).toFixed(1);
  return `${grouping.format(s.damage)} dmg · ${dps} DPS · ${s.hits}/${s.hits + s.misses} hits · took ${grouping.format(s.damageTaken)}`;
}

export function formatDelta(s: number): string {
  const tenths = Math.round((s || 0) * 10);
  const sign = tenths > 0 ? "+" : tenths < 0 ? MINUS : "±";
  const mag = Math.abs(tenths) / 10;
  return sign + (mag < 60 ? `${mag.toFixed(1)} s` : formatDuration(mag));
}

export function formatOffset(s: number, tenths = false): string {
  const t = Math.floor(Math.abs(s || 0) * 10 + 1e-6);
  const whole = Math.floor(t / 10);
  const sign = s < 0 && t !== 0 ? MINUS : "+";
  const body = `${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
  return sign + body + (tenths ? `.${t % 10}` : "");
}

export function shortenPath(path: string, n: number): string {
  if (path.length <= n) return path;
  const sep = path.includes("\\") ? "\\" : "/";
  const parts = path.split(sep);
  if (parts.length >= 3) {
    let head = 1;
    let tail = parts.length - 1;
    const text = (h: number, t: number) =>
      parts.slice(0, h).join(sep) + sep + "…" + sep + parts.slice(t).join(sep);
    for (;;) {
      if (tail - 1 > head - 1 + 1 && text(head, tail - 1).length <= n) tail -= 1;
      else if (head + 1 < tail && text(head + 1, tail).length <= n) head += 1;
      else break;
    }
    const result = text(head, tail);
    if (tail > head && result.length <= n) return result;
  }
  const front = Math.max(1, Math.floor((n - 1) / 2));
  const back = Math.max(0, n - 1 - front);
  return path.slice(0, front) + "…" + (back > 0 ? path.slice(path.length - back) : "");
}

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

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

/** Words for a clip's length: "2 min" for whole minutes from two minutes on, else seconds. */
export function clipLengthWords(secs: number): string {
  const n = Math.max(0, Math.round(secs || 0));
  return n >= 120 && n % 60 === 0 ? `${n / 60} min` : `${n} s`;
}

const PROTECTIONS: Readonly<Record<string, { short: string; style: string }>> = {
  "Protect from Magic": { short: "Magic", style: "magic" },
  "Protect from Missiles": { short: "Missiles", style: "ranged" },
  "Protect from Melee": { short: "Melee", style: "melee" },
};

function ownProtection(name: string) {
  return Object.prototype.hasOwnProperty.call(PROTECTIONS, name) ? PROTECTIONS[name] : undefined;
}

/** A count with its word, plural unless it is one: "1 dose", "1,204 game ticks". */
export function counted(n: number, word: string): string {
  return `${n.toLocaleString()} ${word}${n === 1 ? "" : "s"}`;
}

/** A supply item as the fight report and the death recap word it. */
export function supplyText(item: { name: string; qty: number; kind: string }): string {
  if (item.kind === "potion") return `${item.name} (${counted(item.qty, "dose")})`;
  return item.qty > 1 ? `${item.name} ×${item.qty}` : item.name;
}

export function protectionShort(prayer: string): string {
  return ownProtection(prayer)?.short ?? prayer;
}

export function protectionStyle(prayer: string): string | null {
  return ownProtection(prayer)?.style ?? null;
}

/** The sentence a failure carries: a refusal's text from the back end, or whatever was thrown. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
