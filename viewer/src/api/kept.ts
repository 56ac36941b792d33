// The saved replays as the back end lists them: one entry per replay, and the per-boss rows of a filtered list.

import type { FightStats } from "../base/format";

export interface KeptEntry {
  id: string;
  kind: string;
  title: string;
  detail: string;
  icon?: string | null;
  createdMs: number;
  focusMs: number;
  durationSecs: number;
  sizeBytes: number;
  starred: boolean;
  bossKey?: string | null;
  stats?: FightStats | null;
  replayKind?: string;
  imported?: boolean;
  kc?: number | null;
  fightSecs?: number | null;
  shareUrl?: string;
}

export interface BossRow {
  bossKey: string;
  title: string;
  icon: string | null;
  count: number;
  avgFightSecs: number | null;
  pbSecs: number | null;
  pbId: string | null;
}

/** A saved replay whose meta.json doesn't read: its folder is kept as it is until the player deletes it. */
export interface UnreadableEntry {
  id: string;
  reason: string;
  folder: string;
}

export interface KeptAnswer {
  items: KeptEntry[];
  totalBytes: number;
  bosses: BossRow[];
  summary: BossRow | null;
  /** Only in an unfiltered list. */
  unreadable?: UnreadableEntry[];
}
