// The data source of the user's own footage: pictures and thumbnails from the local API. Its
// analysis questions come with the panels that ask them.

import { apiUrl } from "./api";
import type { DataSource } from "./data_source";

export class LocalDataSource implements DataSource {
  readonly kind = "local";
  readonly friend = false;

  bossIcon(slug: string): string {
    return apiUrl(`/icons/boss/${encodeURIComponent(slug)}.png`);
  }

  thumb(segment: { thumb?: string }): string | null {
    return segment.thumb ? apiUrl(segment.thumb) : null;
  }
}
