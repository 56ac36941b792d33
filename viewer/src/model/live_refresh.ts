// Whether the live view's periodic refresh reloads the opened replay now: only when the buffer changed
// since the last refresh (its newest footage's end or its length, as the last status told them), or when
// 30 s have passed, so an idle recorder isn't asked for the whole timeline every few seconds.

import type { Status } from "../api/status";

export const REFRESH_ANYWAY_MS = 30_000;

/** What a refresh saw of the status, and when. */
export interface LiveStamp {
  stamp: string;
  at: number;
}

/** "{newestEndMs}/{bufferSecs}" of the status; empty without one. */
export function liveStamp(s: Status | null): string {
  return s ? `${s.newestEndMs ?? ""}/${s.bufferSecs ?? ""}` : "";
}

/** True when a refresh is due at `now`; the stamp and the time are then noted as the last refresh's. */
export function takeRefresh(state: { readonly status: Status | null; liveStamp: LiveStamp | null }, now: number): boolean {
  const stamp = liveStamp(state.status);
  const last = state.liveStamp;
  if (last && last.stamp === stamp && now - last.at < REFRESH_ANYWAY_MS) return false;
  state.liveStamp = { stamp, at: now };
  return true;
}
