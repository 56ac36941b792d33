// The data source of a friend's replay: the analysis panels' questions answered from the replay's own data
// document (read by the strict reader), so a friend's replay shows the friend's own analysis. Pictures come
// from the local API like the user's own.

import type { TickEdgesAnswer } from "../api/answers";
import type { DataSource, PvmAnswers, PvmKind } from "./data_source";
import { formatVideoTime } from "../base/format";
import { LocalDataSource } from "./local_source";
import type { Drawing } from "../model/drawings";
import { normalizeName } from "../model/markers";
import { ReplayDataReader, type ReplayData } from "./replay_data_reader";

const FIGHT_REACH_MS = 2000;
const DEATH_REACH_MS = 10_000;
const EDGE_SLACK_SECS = 0.000001;
const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

const EMPTY_ANSWERS: Record<string, () => unknown> = {
  attacks: () => ({ from: null, attacks: [], prayers: [], settled: null, live: null }),
  moments: () => ({
    fights: [], rules: { perKind: 5, bigHitPercent: 15, closeCallPercent: 20, minGapTicks: 3 }, live: null,
  }),
  splits: () => ({ raids: [], watch: [] }),
};

/** A query number: missing, blank or not finite counts as none. */
function queryNumber(v: string | number | undefined): number | null {
  if (v === undefined || (typeof v === "string" && v.trim() === "")) return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

function nearest<T extends { ts: number }>(items: readonly T[], ts: number, reach: number): T[] {
  return items
    .map((item, i) => ({ item, i, d: Math.abs(item.ts - ts) }))
    .filter((x) => x.d <= reach)
    .sort((a, b) => a.d - b.d || a.i - b.i)
    .map((x) => x.item);
}

export class ReplayDataSource implements DataSource {
  readonly kind = "replay";
  readonly friend = true;
  private readonly local = new LocalDataSource();

  constructor(readonly data: ReplayData) {}

  bossIcon(slug: string): string {
    return this.local.bossIcon(slug);
  }

  itemIcon(id: number): string {
    return this.local.itemIcon(id);
  }

  thumb(segment: { thumb?: string }): string | null {
    return this.local.thumb(segment);
  }

  async pvm<K extends PvmKind>(kind: K, query: Record<string, string | number>): Promise<PvmAnswers[K]> {
    await Promise.resolve();
    // The strict reader checked the friend's data against these shapes when the replay was opened.
    return this.answer(kind, query) as PvmAnswers[K];
  }

  private answer(kind: PvmKind, query: Record<string, string | number>): unknown {
    const pvm = this.data.pvm;
    if (kind === "attacks" || kind === "moments" || kind === "splits") return pvm[kind] ?? EMPTY_ANSWERS[kind]!();
    if (kind === "fight") {
      const reply = this.fightReply(query);
      if (!reply) throw new Error("No Rivira Voveze kill with a known fight start there");
      return reply;
    }
    if (kind === "death") {
      const ts = queryNumber(query.ts);
      const death = ts === null ? undefined : nearest(pvm.deaths, ts, DEATH_REACH_MS)[0];
      if (!death) throw new Error("Rivira Voveze has no game ticks around this death");
      return death.recap;
    }
    throw new Error("Not found");
  }

  private fightReply(query: Record<string, string | number>): unknown {
    const fights = this.data.pvm.fights.map((f) => ({ ...f, ts: (f.reply.report as { ts: number }).ts }));
    const kill = query.kill === undefined ? "" : String(query.kill);
    let found = kill ? fights.filter((f) => (f.reply.report as { killId?: unknown }).killId === kill) : [];
    const ts = queryNumber(query.ts);
    if (!found.length && ts !== null) found = nearest(fights, ts, FIGHT_REACH_MS);
    const boss = query.boss === undefined ? "" : normalizeName(String(query.boss));
    const chosen = found.find((f) => boss !== "" && f.boss !== null && normalizeName(f.boss) === boss) ?? found[0];
    return chosen?.reply ?? null;
  }

  tickEdges(_snapshot: number | string, from: number, to: number): Promise<TickEdgesAnswer> {
    return Promise.resolve(tickEdgesIn(this.data, from, to));
  }

  when(ms: number): string {
    return clipRelative(ms, this.data.clip.duration);
  }
}

/** The tick edges and counter stretches of the document inside [from, to] (video seconds). */
export function tickEdgesIn(data: ReplayData, from: number, to: number): TickEdgesAnswer {
  const plain: TickEdgesAnswer = { edges: [], calibrated: false, region: null, spans: [{ from, to, calibrated: false }] };
  const doc = data.tickEdges;
  if (!doc || !Number.isFinite(from) || !Number.isFinite(to) || to < from) return plain;
  const spans: Array<{ from: number; to: number; calibrated: boolean }> = [];
  let end = from;
  for (const [a, b] of doc.spans) {
    const lo = Math.max(a / 1000, from);
    const hi = Math.min(b / 1000, to);
    if (hi < lo || (hi === lo && to !== from)) continue;
    if (lo > end) spans.push({ from: end, to: lo, calibrated: false });
    spans.push({ from: lo, to: hi, calibrated: true });
    end = hi;
  }
  if (!spans.length) spans.push({ from, to, calibrated: false });
  else if (end < to) spans.push({ from: end, to, calibrated: false });
  const edges = edgesBetween(doc.edges, from, to);
  const middle = (from + to) / 2;
  const calibrated = spans.some((s) => s.calibrated && s.from <= middle && middle <= s.to);
  return { edges, calibrated, region: null, spans };
}

function edgesBetween(edgesMs: readonly number[], from: number, to: number): number[] {
  let lo = 0;
  let hi = edgesMs.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (edgesMs[mid]! < from * 1000) lo = mid + 1;
    else hi = mid;
  }
  const out: number[] = [];
  for (let i = lo; i < edgesMs.length && edgesMs[i]! <= (to + EDGE_SLACK_SECS) * 1000; i++) out.push(edgesMs[i]! / 1000);
  return out;
}

function unit(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** A time on the clip's clock as the user reads it: inside the clip its video time, else how far outside. */
export function clipRelative(ms: number, clipSecs: number): string {
  const length = clipSecs * 1000;
  if (ms >= 0 && ms <= length) return `at ${formatVideoTime(ms / 1000)}`;
  const before = ms < 0;
  const distance = before ? -ms : ms - length;
  const side = before ? "before this clip" : "after this clip";
  if (distance >= DAY_MS) return `${unit(Math.floor(distance / DAY_MS), "day", "days")} ${side}`;
  if (distance >= HOUR_MS) return `${unit(Math.floor(distance / HOUR_MS), "hour", "hours")} ${side}`;
  if (distance >= MINUTE_MS) return `${Math.floor(distance / MINUTE_MS)} min ${side}`;
  return `just ${side}`;
}

/** What the main module keeps of a friend's replay's data: its source, whether the real data was read, its drawings. */
export interface FriendData {
  id: string;
  source: ReplayDataSource;
  ok: boolean;
  drawings: Drawing[];
}

/** The saved entry's fields the stand-by document is made from. */
export interface FriendEntry {
  id: string;
  durationSecs?: unknown;
  replayKind?: unknown;
  title?: unknown;
  detail?: unknown;
  icon?: unknown;
  bossKey?: unknown;
  kc?: unknown;
  fightSecs?: unknown;
  focusMs?: unknown;
}

/** The document the player stands on when the friend's data can't be read: only its clip header. */
export function standByDocument(entry: FriendEntry, videoSecs: number): ReplayData {
  const reader = new ReplayDataReader();
  const entrySecs = typeof entry.durationSecs === "number" ? entry.durationSecs : 0;
  const duration = Number.isFinite(videoSecs) && videoSecs > 0 ? videoSecs : Math.max(0.001, entrySecs);
  const clip = {
    duration, kind: entry.replayKind ?? "manual", title: entry.title, detail: entry.detail, icon: entry.icon,
    bossKey: entry.bossKey, kc: entry.kc, fightSecs: entry.fightSecs, focus: entry.focusMs,
  };
  const read = reader.readValue({ v: 1, app: "1.6.0", clip });
  if (read.ok) return read.data;
  const fallback = reader.readValue({ v: 1, app: "1.6.0", clip: { duration: 1, title: "Clip" } });
  if (!fallback.ok) throw new Error(fallback.error);
  return fallback.data;
}

/**
 * Reads a friend's replay data from its text (none when it couldn't be fetched); a refused or missing
 * document gives the stand-by one and `ok` false, for the caller to tell the user.
 */
export function friendDataFrom(entry: FriendEntry, text: string | null, videoSecs: number): FriendData {
  const read = text === null ? null : new ReplayDataReader().readText(text, videoSecs);
  const data = read?.ok ? read.data : standByDocument(entry, videoSecs);
  return { id: entry.id, source: new ReplayDataSource(data), ok: !!read?.ok, drawings: data.drawings ?? [] };
}
