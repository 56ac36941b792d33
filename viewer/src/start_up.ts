// The page's start-up sequence: the close question listening, the program's address settled,
// the status read, then the setup wizard, the buffer, and the questions the program keeps for a start (start at
// login, feedback, a crash), one after the other.

import type { TimelineAnswer } from "./api/answers";
import { invoke, isHosted } from "./api/bridge";
import type { ShowToast } from "./base/toast";
import { recordingState } from "./model/recording_state";
import type { PageStore } from "./page/page_store";
import { askStartAtLogin } from "./dialogs/autostart_question";
import { CloseQuestion } from "./dialogs/close_question";
import { askAboutCrash } from "./dialogs/crash_question";
import type { FeedbackDialog } from "./dialogs/feedback_dialog";
import type { SetupWizard } from "./dialogs/setup_wizard";
import type { UpdateNotices } from "./dialogs/update_notices";
import type { ReplayLoader } from "./player/loader";
import type { StatusPoll } from "./status_poll";

export interface StartParts {
  store: PageStore;
  toast: ShowToast;
  /** Settles the program's address; the first timeline answer, asked for before the page was built. */
  apiSettled: Promise<void>;
  firstTimeline: Promise<TimelineAnswer>;
  setupWizard: SetupWizard;
  feedbackDialog: FeedbackDialog;
  updateNotices: UpdateNotices;
  subscribe: () => void;
  loader: ReplayLoader;
  poll: StatusPoll;
}

export async function startViewer(p: StartParts): Promise<void> {
  const { store, setupWizard } = p;
  // First of all: a window closed while the page still starts gets its question (outside the program it never comes).
  new CloseQuestion(() => recordingState(store.status)).install();
  await p.apiSettled;
  let openedByHotkey = false;
  if (isHosted()) {
    p.subscribe();
    openedByHotkey = await invoke<boolean>("take_instant_replay").then((v) => v === true, () => false);
  }
  await p.poll.refresh();
  // The wizard comes first: a hotkey that opened the viewer is its to take, and nothing plays behind it.
  const guideOpened = await setupWizard.openIfDue();
  if (guideOpened && openedByHotkey) setupWizard.takeHotkey();
  const playNow = openedByHotkey && !guideOpened;
  await p.loader.openNearEnd(playNow, p.firstTimeline);
  if (playNow) p.poll.sayNotRecording();
  if (!guideOpened) await askStartAtLogin(recordingState(store.status), p.toast);
  // Neither waits for the other: the crash question waits only for dialogs already open.
  await Promise.allSettled([askAboutCrash(p.toast), p.feedbackDialog.openIfAsked()]);
  p.updateNotices.startupDone(openedByHotkey);
}
