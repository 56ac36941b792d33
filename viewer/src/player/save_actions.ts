// What Save, Keep and the share button act on, and the actions that save the footage: the stretch they
// share, a clip saved and then shared, Keep into the Saved library, and the "saved" toast with its
// Show in folder and Share actions.

import { api } from "../api/api";
import { formatSeconds } from "../base/format";
import type { ShowToast, ToastAction } from "../base/toast";
import { showInFolder } from "../api/show_in_folder";
import { AFTER_PLAYHEAD_SECS, AROUND_PLAYHEAD, BEFORE_PLAYHEAD_SECS, type ClipRange } from "../model/clip_range";
import type { Marker } from "../model/markers";
import type { PageStore } from "../page/page_store";
import { clipSavedText, type SaveRange } from "./export_menu";
import { canShare, type ShareCard } from "./share_card";

/** The shortest stretch that is saved or kept. */
export const MIN_SAVE_SECS = 0.5;

export interface SaveActionDeps {
  store: PageStore;
  playhead: () => number;
  toast: ShowToast;
  shareCard: ShareCard;
  /** Resolves once the pencil has sent its pending drawings. */
  settled: () => Promise<void>;
  /** Reloads the Saved list. */
  savedChanged: () => void;
  /** Opens the Saved tab. */
  showSaved: () => void;
}

/** The name a marker gives a saved stretch: a death "Death", a kill its label and kill count. */
export function markerLabel(m: Marker): string {
  if (m.kind === "bookmark") return m.label;
  if (m.kind === "death") return "Death";
  const first = m.detail.split(" · ")[0] ?? "";
  return first.startsWith("KC ") ? `${m.label} ${first}` : m.label;
}

/** Whether a chosen range holds the marker: from before its time to past its fight's start. */
export function rangeCovers(range: ClipRange, m: Marker): boolean {
  return range.start <= m.t && range.end >= (m.tStart ?? m.t);
}

export class SaveActions {
  private keeping = false;

  constructor(private readonly deps: SaveActionDeps) {}

  /** The stretch Save, Keep and the exports act on, worked out when the user acts. */
  rangeToSave(): SaveRange | null {
    const { store } = this.deps;
    const model = store.model;
    if (!model) return null;
    const chosen = store.range();
    const marker = store.selected;
    if (chosen) {
      const named = marker && (chosen.suggested || rangeCovers(chosen.range, marker));
      return { ...chosen.range, label: named ? markerLabel(marker) : "" };
    }
    if (store.entry) return { start: 0, end: model.duration, label: String(store.entry.title ?? "") };
    const t = this.deps.playhead();
    return { start: Math.max(0, t - BEFORE_PLAYHEAD_SECS), end: Math.min(model.duration, t + AFTER_PLAYHEAD_SECS), label: "" };
  }

  /** Keeps the stretch of the buffer as a saved replay; a Keep that is running ignores another. */
  async keepRange(): Promise<void> {
    const model = this.deps.store.model;
    const range = this.rangeToSave();
    if (this.keeping || !model || this.deps.store.entry || !range || range.end - range.start < MIN_SAVE_SECS) return;
    this.keeping = true;
    try {
      await this.deps.settled();
      const body: Record<string, unknown> = { snapshot: model.snapshot, start: range.start, end: range.end };
      if (range.label) body.title = range.label;
      const kept = await api.keep(body);
      // A range chosen by nothing is named by where it lies, as the button's title says.
      const title = !range.label ? AROUND_PLAYHEAD : typeof kept?.title === "string" ? kept.title : range.label;
      const secs = typeof kept?.durationSecs === "number" ? kept.durationSecs : range.end - range.start;
      this.deps.toast(`Kept ${title} (${formatSeconds(secs)})`, "Show", () => {
        this.deps.savedChanged();
        this.deps.showSaved();
      });
      this.deps.savedChanged();
    } catch (e) {
      this.deps.toast(`Couldn't keep it: ${(e as Error).message}`);
    } finally {
      this.keeping = false;
    }
  }

  /** Saves the range as a clip, then shares it; failures are told with what was saved. */
  async saveAndShare(range: SaveRange): Promise<void> {
    const model = this.deps.store.model;
    if (!model) return;
    const toast = this.deps.toast;
    toast("Saving clip…");
    let path: string;
    let saved: string;
    try {
      await this.deps.settled();
      const answer = await api.clip({ snapshot: model.snapshot, start: range.start, end: range.end, label: range.label });
      path = answer.path;
      saved = clipSavedText(path, answer.end, range.end, (t) => this.deps.store.timeText(t));
    } catch (e) {
      toast(`Couldn't save the clip: ${(e as Error).message}`);
      return;
    }
    const result = await this.deps.shareCard.share(path, true);
    if (result === "cancelled") this.savedToast(`${saved} (not shared)`, path);
    else if (result !== "started") this.savedToast(`${saved}, but couldn't share it: ${result.error}`, path);
  }

  savedToast(text: string, path: string): void {
    const toast = this.deps.toast;
    toast(text, "Show in folder", () => void showInFolder(toast, path), false, "", this.shareAction(path));
  }

  /** The toast's "Share" action for a saved file, when the share card can take it. */
  private shareAction(path: string): ToastAction | null {
    if (!canShare(this.deps.store.shareStatus, path)) return null;
    return { label: "Share", action: () => void this.deps.shareCard.share(path) };
  }
}
