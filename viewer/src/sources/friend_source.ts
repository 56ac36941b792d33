// A friend's replay's own data as its panels' source, read once per replay (again after a failed read).

import type { TimelineAnswer } from "../api/answers";
import { api } from "../api/api";
import type { ShowToast } from "../base/toast";
import type { Drawing } from "../model/drawings";
import type { DataSource } from "./data_source";
import { friendDataFrom } from "./replay_source";

/** A friend's replay open: its id, whether its replay data could be read, and its drawings. */
export interface FriendData {
  id: string;
  ok: boolean;
  drawings: Drawing[];
}

/** The data source of the footage shown, and the friend's data while a friend's replay is open. */
export interface ShownSource {
  source: DataSource;
  friend: FriendData | null;
}

/**
 * The source for an opened replay: its friend's data when it is a friend's, else none (the program's own).
 * `current` is the one already shown, kept when the same friend's replay was read before.
 */
export async function friendSource(
  answer: TimelineAnswer, current: { readonly source: ShownSource["source"] | null; readonly friend: ShownSource["friend"] }, toast: ShowToast,
): Promise<ShownSource | null> {
  const kept = answer.kept;
  if (!kept || kept.imported !== true || typeof kept.id !== "string") return null;
  if (current.source && current.friend?.id === kept.id && current.friend.ok) return { source: current.source, friend: current.friend };
  const text = await api.keptReplay(kept.id).catch(() => null);
  const friend = friendDataFrom(kept, text, answer.duration);
  if (!friend.ok) toast("This friend's replay's data can't be read");
  return { source: friend.source, friend: { id: friend.id, ok: friend.ok, drawings: friend.drawings } };
}
