// The shapes of the program's answers as the page reads them, one home for what the API table
// promises. Every field the back end may leave out is optional.

import type { KeptEntry } from "./kept";

// ---- A replay's timeline

export interface Segment {
  t: number;
  dur: number;
  pdt: number;
  run: string;
  file: string;
  bytes?: number;
  url: string;
  thumb?: string;
}

export type TickRow = [number, number, number | null, number | null, number | null, number | null];

export type StateRow = [number, ...unknown[]];

export interface PlayerStates {
  prayers?: StateRow[];
  equipment?: StateRow[];
  spec?: StateRow[];
  inventory?: StateRow[];
  attacks?: StateRow[];
  damageTaken?: StateRow[];
}

export interface TimelineAnswer {
  snapshot: number | string;
  duration: number;
  segments: Segment[];
  ticks?: TickRow[];
  states?: PlayerStates;
  events?: GameEvent[];
  kept?: KeptEntry | null;
  /** The saved replays before and after this one in the Saved list's order. */
  neighbors?: { prev?: string | null; next?: string | null } | null;
  audio?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface GameEvent {
  type?: unknown;
  ts?: unknown;
  [key: string]: unknown;
}

// ---- Updates

export type UpdateStateName =
  | "unavailable" | "idle" | "checking" | "upToDate" | "available"
  | "preparing" | "ready" | "downloading" | "installing" | "failed";

export interface UpdateInfo {
  state: UpdateStateName;
  version?: string;
  notes?: string;
  date?: string;
  percent?: number | null;
  error?: string;
  checkedMs?: number | null;
  skipped?: string | null;
  installOnQuit?: boolean;
  portable?: boolean;
  announced?: string;
  bannerHidden?: string;
  blocked?: string;
}

// ---- Game-tick edges

export interface TickSpan {
  from: number;
  to: number;
  calibrated: boolean;
}

export interface TickEdgesAnswer {
  calibrated?: boolean;
  edges?: unknown[];
  spans?: TickSpan[];
  region?: unknown;
}

// ---- Footage, clips and exports

export interface DeleteAnswer {
  deletedSecs?: number;
  deletedBytes?: number;
  keptLast?: boolean;
  notDeletedSecs?: number;
  /** Why that footage stays (a drive that can only be read, a folder this user may not change). */
  notDeletedWhy?: string;
  remainingSecs?: number;
}

/** The saved clip, and where it stops when a break in the recording cut it short. */
export interface ClipAnswer {
  path: string;
  end: number | null;
}

/** The export job started, and where its footage stops. */
export interface ExportStarted {
  id: number;
  end: number;
}

// ---- Sharing

export interface FitAnswer {
  width: number;
  height: number;
  secs: number;
  maxSecs: number;
  fit: { width: number; height: number; fps: number | null; videoKbps: number; scaled: boolean } | null;
}

export interface Limits {
  maxBytes: number;
  maxSecs: number;
}

export interface ShareLink {
  id: string;
  url: string;
  expires: string;
  file?: string;
  created?: number;
  replay?: boolean;
}

export interface ShareJob {
  id: number;
  state: "checking" | "preparing" | "uploading" | "done" | "failed" | "cancelled";
  step?: string | null;
  file: string;
  path: string;
  sent: number;
  total: number;
  link?: ShareLink | null;
  error?: string | null;
}

export interface ShareStatus {
  enabled: boolean;
  available: boolean;
  maxBytes?: number;
  maxSecs?: number | null;
  job?: ShareJob | null;
}

export interface SoundAnswer {
  voices: string[];
  together: boolean;
  unknown: boolean;
}

// ---- Settings

/** What the back end says of a folder the user typed or picked. */
export interface FolderInfo {
  freeBytes?: number | null;
  sameDrive?: boolean;
}

export interface SettingsAnswer {
  settings: Record<string, unknown>;
  defaults?: { clipsDir?: string; recordingsDir?: string };
  restartRequired?: string[];
  move?: { state?: string } | null;
  /** A move to a drive that can't hold the buffer's limit: what the buffer will keep. */
  warning?: string | null;
}

// ---- Sound

export interface MicItem {
  id: string;
  name: string;
  isDefault?: boolean;
  missing?: boolean;
}

export interface MeterAnswer {
  level?: number | null;
  name?: string | null;
  missing?: boolean;
  error?: string;
  from?: string;
  silent?: boolean;
}

// ---- Progress

export interface BossProgress {
  bossKey: string;
  name: string;
  icon: string | null;
  raid: boolean;
  kc: number | null;
  kills: number;
  timed: number;
  deaths: number;
  pbSecs: number | null;
  pbTs: number | null;
  pbId: string | null;
  avgSecs: number | null;
  recentAvgSecs: number | null;
  gamePbSecs: number | null;
}

export interface ProgressList {
  bosses: BossProgress[];
  kills: number;
  deaths: number;
  since: number | null;
}

export interface HistoryKill {
  id: string;
  ts: number;
  secs: number | null;
  source: string | null;
  start: number | null;
  kc: number | null;
  pb: boolean;
  deaths: number;
  splits: { rooms?: Array<{ name?: unknown; secs?: unknown }> } | null;
  keptId: string | null;
  footage: "saved" | "buffer" | null;
}

export interface BossAnswer {
  boss: BossProgress;
  kills: HistoryKill[];
  deaths: number[];
}

// ---- The analysis panels' answers (from the program, or made from a friend's replay data)

export interface MomentsAnswer {
  fights: MomentFight[];
  rules: Rules | null;
  live: { since: number; until: number } | null;
}

export interface MomentFight {
  name: string;
  killId?: string | null;
  ts: number;
  maxHp?: number | null;
  gapsKnown?: boolean;
  gapsMissing?: string | null;
  moments: Moment[];
}

export interface Moment {
  kind: string;
  tick: number;
  ts: number;
  rank: number;
  amount?: number;
  hits?: number[];
  hp?: number | null;
  maxHp?: number | null;
  from?: { names: string[] } | null;
  style?: string | null;
  protection?: string | null;
  live?: boolean;
  endTick?: number | null;
  lowTs?: number;
  ticks?: number;
  lost?: number;
  speed?: number;
  weapon?: string | null;
  spells?: boolean;
  last?: boolean;
}

export interface Rules {
  perKind: number;
  bigHitPercent: number;
  closeCallPercent: number;
  minGapTicks: number;
}

export interface AttackList {
  attacks: AttackRow[];
  prayers: Array<{ from: number; to: number; style: string }>;
  from: number | null;
  settled: number | null;
  live: { since: number; until: number } | null;
}

export interface AttackRow {
  ts: number;
  name: string;
  style?: string | null;
  prayer?: string | null;
  verdict?: string | null;
  damage?: number | null;
  live?: boolean;
}

export interface FightAnswer {
  report: FightReport;
  compare?: { earlier: number; pb: Summary; average: Summary; pbKc?: number | null; pbTs: number; pbKeptId?: string | null } | null;
  boss?: string | null;
}

export type Summary = Partial<Record<"fightSecs" | "uptime" | "dealt" | "taken" | "prayerSwitches" | "food" | "doses", number | null>>;

export interface FightReport {
  name: string;
  kc?: number | null;
  ts: number;
  keptId?: string | null;
  ticks: number;
  gameSecs?: number | null;
  prayerSwitches?: number | null;
  uptime: {
    basis: string;
    attacks: number;
    ticks: number;
    possible?: number | null;
    percent?: number | null;
    ticksLost?: number | null;
    weapons: WeaponUse[];
  };
  damage?: { dealt: number; taken: number; dps: number; maxHit: number } | null;
  supplies?: { food: number; doses: number; items: SupplyItem[] } | null;
}

export interface WeaponUse {
  name?: string | null;
  id?: number | null;
  speed?: number | null;
  rapid?: boolean;
  spells?: boolean;
}

export interface SupplyItem {
  name: string;
  qty: number;
  kind: string;
}

export interface SplitsAnswer {
  raids: RaidSplit[];
  watch: string[];
}

export interface RaidSplit {
  id: string;
  raid: string;
  title: string;
  key: string;
  modeKnown: boolean;
  startTs: number;
  endTs: number;
  left: boolean;
  cut: boolean;
  partial: boolean;
  method: string;
  completed: boolean;
  kc: number | null;
  kcTs: number | null;
  totalSecs: number | null;
  totalFrom: string | null;
  totalBest: SplitBest | null;
  totalDiff: number | null;
  rooms: RoomSplit[];
}

export interface SplitBest {
  secs: number;
  ts: number;
  raidId: string;
  keptId: string | null;
}

export interface RoomSplit {
  name: string;
  kind: string;
  startTs: number;
  endTs: number;
  visits: Array<[number, number]>;
  fromTs: number;
  toTs: number | null;
  secs: number | null;
  from: string;
  after: string | null;
  to: string | null;
  complete: boolean;
  boss: string | null;
  best: SplitBest | null;
  diff: number | null;
}

export interface RecapAnswer {
  death: { tick: number; basis: string };
  rows: RecapRow[];
}

export interface RecapRow {
  ts: number;
  tick: number;
  before: number;
  hits: Array<{ amount: number; overTime?: string | null }>;
  from?: { names: string[]; basis?: string } | null;
  style?: string | null;
  attacks: Array<{ name: string; style?: string | null }>;
  hp?: number | null;
  maxHp?: number | null;
  prayers?: string[] | null;
  overhead?: string | null;
  protection?: string | null;
  consumed: SupplyItem[];
}
