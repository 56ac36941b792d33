// The holder of the current data source: the local API, or a friend's replay's own data.

import type { TickEdgesAnswer } from "./tick_edges";

/** Where the analysis panels get their answers; the analysis questions come with the panels. */
export interface DataSource {
  readonly kind: string;
  readonly friend: boolean;
  bossIcon(slug: string): string | null;
  thumb(segment: { thumb?: string }): string | null;
  tickEdges(snapshot: number | string, from: number, to: number, signal?: AbortSignal): Promise<TickEdgesAnswer>;
}

let current: DataSource | null = null;

export function useSource(source: DataSource): void {
  current = source;
}

export function currentSource(): DataSource {
  if (!current) throw new Error("No data source yet (useSource)");
  return current;
}
