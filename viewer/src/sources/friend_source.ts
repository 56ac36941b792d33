// A friend's replay's own data as its panels' source, read once per replay (again after a failed read).

import type { TimelineAnswer } from "../api/answers";
import { api } from "../api/api";
import type { ShowToast } from "../base/toast";
import type { ViewerState } from "../model/viewer_state";
import type { DataSource } from "./data_source";
import { friendDataFrom } from "./replay_source";

/**
 * The source for an opened replay: its friend's data when it is a friend's, else none (the program's own).
 * `current` is the source already shown, kept when the same friend's replay was read before.
 */
export async function friendSource(
  state: ViewerState, answer: TimelineAnswer, current: () => DataSource, toast: ShowToast,
): Promise<DataSource | null> {
  const kept = answer.kept;
  if (!kept || kept.imported !== true || typeof kept.id !== "string") {
    state.friendData = null;
    return null;
  }
  if (state.friendData?.id === kept.id && state.friendData.ok) return current();
  const text = await api.keptReplay(kept.id).catch(() => null);
  const friend = friendDataFrom(kept, text, answer.duration);
  if (!friend.ok) toast("This friend's replay's data can't be read");
  state.friendData = { id: friend.id, ok: friend.ok, drawings: friend.drawings };
  return friend.source;
}
