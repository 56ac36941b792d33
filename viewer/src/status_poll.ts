// The status poll: asks the program's status every 2 s and spreads each answer over the page; while the buffer
// is watched, reloads it at the live view's pace as footage and kills come in, and keeps it held.

import { api } from "./api/api";
import type { ShowToast } from "./base/toast";
import { liveStamp, takeRefresh } from "./model/live_refresh";
import type { RecordingState } from "./model/recording_state";
import type { ViewerState } from "./model/viewer_state";
import type { Player } from "./player/playback";
import { CANT_REACH } from "./panels/topbar";
import type { StatusView } from "./status_view";

const STATUS_EVERY_MS = 2000;
const HOLD_EVERY_MS = 15000;
const BUFFER_REFRESH_EVERY_MS = 4000;

export interface PollParts {
  state: ViewerState;
  player: Player;
  statusView: StatusView;
  toast: ShowToast;
  /** Whether a reload now would interrupt the user: a question open, a time typed, the timeline or pencil held. */
  busy: () => boolean;
}

export class StatusPoll {
  constructor(private readonly p: PollParts) {}

  async refresh(): Promise<void> {
    const { state, statusView } = this.p;
    try {
      state.status = await api.status();
    } catch {
      state.status = null;
    }
    statusView.apply(state.status);
  }

  async setRecording(recState: RecordingState): Promise<void> {
    try {
      await api.setRecording(recState);
    } catch {
      this.p.toast(CANT_REACH);
    }
    await this.refresh();
  }

  start(): void {
    const { state, player } = this.p;
    setInterval(() => void this.refresh(), STATUS_EVERY_MS);
    setInterval(() => this.refreshShownBuffer(), BUFFER_REFRESH_EVERY_MS);
    setInterval(() => {
      if (state.model && !state.openSaved && !document.hidden && !player.liveView.on) void api.hold().catch(() => {});
    }, HOLD_EVERY_MS);
  }

  /**
   * New footage and kills show while the buffer is watched: the live view refreshes while it is on or on
   * standby, this at the same pace otherwise. Neither interrupts what plays.
   */
  private refreshShownBuffer(): void {
    const { state, player } = this.p;
    if (!state.model || state.openSaved || player.liveView.on || document.hidden) return;
    if (this.p.busy()) return;
    // The first look only notes what the page loaded with: a refresh is for what came after it.
    if (!state.liveStamp) {
      state.liveStamp = { stamp: liveStamp(state.status), at: Date.now() };
      return;
    }
    if (takeRefresh(state, Date.now())) void player.refresh();
  }
}
