// The data source of the user's own footage and saved replays: every answer from the local API.

import type { TickEdgesAnswer } from "../api/answers";
import { api, apiUrl, itemPictureUrl, request } from "../api/api";
import { formatDay } from "../base/format";
import type { DataSource, PvmAnswers, PvmKind } from "./data_source";

export class LocalDataSource implements DataSource {
  readonly kind = "local";
  readonly friend = false;

  bossIcon(slug: string): string {
    return apiUrl(`/icons/boss/${encodeURIComponent(slug)}.png`);
  }

  itemIcon(id: number): string {
    return itemPictureUrl(id);
  }

  thumb(segment: { thumb?: string }): string | null {
    return segment.thumb ? apiUrl(segment.thumb) : null;
  }

  pvm<K extends PvmKind>(kind: K, query: Record<string, string | number>, signal?: AbortSignal): Promise<PvmAnswers[K]> {
    const q = new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)]));
    return request<PvmAnswers[K]>(`/api/pvm/${encodeURIComponent(kind)}?${q.toString()}`, undefined, signal);
  }

  when(ms: number): string {
    return formatDay(ms);
  }

  tickEdges(snapshot: number | string, from: number, to: number, signal?: AbortSignal): Promise<TickEdgesAnswer> {
    return api.tickEdges(snapshot, from, to, signal);
  }
}
