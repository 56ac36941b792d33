// The status poll: asks the program's status every 2 s and spreads each answer over the page; while the buffer
// is watched, reloads it at the live view's pace as footage and kills come in, and keeps it held.

import { api } from "./api/api";
import type { ShowToast } from "./base/toast";
import { liveStamp, takeRefresh } from "./model/live_refresh";
import { notRecordingNotice, type RecordingState } from "./model/recording_state";
import type { PageStore } from "./page/page_store";
import type { ReplayLoader } from "./player/loader";
import type { LiveView } from "./player/playback";
import { CANT_REACH } from "./panels/topbar";

const STATUS_EVERY_MS = 2000;
const HOLD_EVERY_MS = 15000;
const BUFFER_REFRESH_EVERY_MS = 4000;

export interface PollParts {
  store: PageStore;
  loader: ReplayLoader;
  liveView: LiveView;
  toast: ShowToast;
  /** Whether a reload now would interrupt the user: a question open, a time typed, the timeline or pencil held. */
  busy: () => boolean;
}

export class StatusPoll {
  constructor(private readonly p: PollParts) {}

  async refresh(): Promise<void> {
    this.p.store.setStatus(await api.status().catch(() => null));
  }

  async setRecording(recState: RecordingState): Promise<void> {
    try {
      await api.setRecording(recState);
    } catch {
      this.p.toast(CANT_REACH);
    }
    await this.refresh();
  }

  /** Says when nothing is being recorded, with a way to start. */
  sayNotRecording(): void {
    const { store, toast } = this.p;
    notRecordingNotice(store.status, !!store.model, toast, () => void this.setRecording("recording"));
  }

  start(): void {
    const { store, liveView } = this.p;
    setInterval(() => void this.refresh(), STATUS_EVERY_MS);
    setInterval(() => this.refreshShownBuffer(), BUFFER_REFRESH_EVERY_MS);
    setInterval(() => {
      if (store.model && !store.entry && !document.hidden && !liveView.on) void api.hold().catch(() => {});
    }, HOLD_EVERY_MS);
  }

  /**
   * New footage and kills show while the buffer is watched: the live view refreshes while it is on or on
   * standby, this at the same pace otherwise. Neither interrupts what plays.
   */
  private refreshShownBuffer(): void {
    const { store, liveView } = this.p;
    if (!store.model || store.entry || liveView.on || document.hidden) return;
    if (this.p.busy()) return;
    // The first look only notes what the page loaded with: a refresh is for what came after it.
    if (!store.liveStamp) {
      store.liveStamp = { stamp: liveStamp(store.status), at: Date.now() };
      return;
    }
    if (takeRefresh(store, Date.now())) void this.p.loader.refresh();
  }
}
