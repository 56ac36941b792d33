// What the program tells the page through its bridge: the instant-replay hotkey, a quick clip saved, the
// feedback menu item, and the window covered or shown again.

import { listen } from "./api/bridge";
import type { PageStore } from "./page/page_store";
import { quickClipNotice, type QuickClip } from "./model/quick_clip";
import type { SaveActions } from "./player/save_actions";
import type { CompareView } from "./panels/compare_view";
import type { SettingsDialog } from "./settings/settings_dialog";
import type { FeedbackDialog } from "./dialogs/feedback_dialog";
import type { SetupWizard } from "./dialogs/setup_wizard";
import type { ShowToast } from "./base/toast";

export interface EventParts {
  store: PageStore;
  toast: ShowToast;
  saveActions: SaveActions;
  settingsDialog: SettingsDialog;
  setupWizard: SetupWizard;
  feedbackDialog: FeedbackDialog;
  compareView: CompareView;
  /** Opens the buffer 30 s before its end and plays it, then says when nothing is being recorded. */
  instantReplay: () => void;
}

export function subscribeToProgram(p: EventParts): void {
  listen("instant-replay", () => {
    if (p.setupWizard.takeHotkey()) return;
    p.compareView.close();
    p.instantReplay();
  });
  listen<QuickClip>("quick-clip", (e) => {
    const { text, reveal } = quickClipNotice(e.payload ?? {});
    if (reveal) p.saveActions.savedToast(text, reveal);
    else p.toast(text);
  });
  listen("feedback", () => void p.feedbackDialog.open());
  listen<boolean>("covered", (e) => p.store.setCovered(e.payload === true));
  window.addEventListener("focus", () => p.store.setCovered(false));
}
