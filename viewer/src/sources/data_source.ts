// Where the analysis panels get their answers: the local API, or a friend's replay's own data. Whoever
// shows the footage (the player) knows which; the panels are handed a way to ask it.

import type { AttackList, FightAnswer, MomentsAnswer, RecapAnswer, SplitsAnswer, TickEdgesAnswer } from "../api/answers";

/** The answer of each PvM analysis kind. */
export interface PvmAnswers {
  attacks: AttackList;
  moments: MomentsAnswer;
  splits: SplitsAnswer;
  fight: FightAnswer;
  death: RecapAnswer;
}

export type PvmKind = keyof PvmAnswers;

/** Where the analysis panels get their answers: they never call the API themselves. */
export interface DataSource {
  readonly kind: string;
  readonly friend: boolean;
  bossIcon(slug: string): string | null;
  itemIcon(id: number): string;
  thumb(segment: { thumb?: string }): string | null;
  tickEdges(snapshot: number | string, from: number, to: number, signal?: AbortSignal): Promise<TickEdgesAnswer>;
  /** One of the PvM analysis answers for the footage the query names. */
  pvm<K extends PvmKind>(kind: K, query: Record<string, string | number>, signal?: AbortSignal): Promise<PvmAnswers[K]>;
  /** How a time (of an earlier best, say) is worded for the user ("Today 14:02", "1 hour before this clip"). */
  when(ms: number): string;
}
