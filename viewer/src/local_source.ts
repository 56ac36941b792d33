// The data source of the user's own footage: pictures and thumbnails from the local API. Its
// analysis questions come with the panels that ask them.

import { api, apiUrl } from "./api";
import type { DataSource } from "./data_source";
import type { TickEdgesAnswer } from "./tick_edges";

export class LocalDataSource implements DataSource {
  readonly kind = "local";
  readonly friend = false;

  bossIcon(slug: string): string {
    return apiUrl(`/icons/boss/${encodeURIComponent(slug)}.png`);
  }

  thumb(segment: { thumb?: string }): string | null {
    return segment.thumb ? apiUrl(segment.thumb) : null;
  }

  tickEdges(snapshot: number | string, from: number, to: number, signal?: AbortSignal): Promise<TickEdgesAnswer> {
    return api.tickEdges(snapshot, from, to, signal) as Promise<TickEdgesAnswer>;
  }
}
