// What of each status answer belongs to the page rather than to one component: the Sources chip and the note
// under it, the empty player, the Saved list when its count changed, the live badge, the storage chips and rows,
// and a folder opener's late failure (the components that show a status themselves follow the page store).

import { api } from "./api/api";
import { LateOpenFailures } from "./api/show_in_folder";
import type { Status } from "./api/status";
import { byId } from "./base/dom";
import type { ShowToast } from "./base/toast";
import type { PageStore } from "./page/page_store";
import type { EmptyNotice } from "./player/empty_notice";
import type { ReplayLoader } from "./player/loader";
import type { Player } from "./player/playback";
import type { SavedList } from "./panels/saved_list";
import type { SourcesPopover } from "./panels/sources";
import type { TopBar } from "./panels/topbar";
import type { RuneliteSetupPanel } from "./settings/runelite_panel";
import type { SettingsDialog } from "./settings/settings_dialog";
import { diskChip, type StorageRows } from "./settings/storage_settings";

export interface StatusParts {
  store: PageStore;
  loader: ReplayLoader;
  player: Player;
  topBar: TopBar;
  sources: SourcesPopover;
  emptyNotice: EmptyNotice;
  saved: SavedList;
  settingsDialog: SettingsDialog;
  runelitePanel: RuneliteSetupPanel;
  storageRows: StorageRows;
  toast: ShowToast;
}

export class StatusView {
  private reloading = false;
  /** The Saved library's count and size at the last status. */
  private savedStamp = "";
  private readonly lateOpens = new LateOpenFailures();

  constructor(private readonly p: StatusParts) {
    p.store.subscribe((change) => {
      if (change === "status") this.apply(p.store.status);
      else if (change === "ready") this.showLiveBadge();
    });
    p.player.onLiveLeft(() => this.showLiveBadge());
  }

  /** How far the buffer shown lags behind the newest footage; none for a saved replay or the live view. */
  private liveLagSecs(s: Status | null): number | null {
    const { store, player } = this.p;
    const last = store.model?.segments.at(-1);
    if (!s || !last || typeof s.newestEndMs !== "number" || store.entry || player.liveView.on) return null;
    return (s.newestEndMs - (last.pdt + last.dur * 1000)) / 1000;
  }

  /** The live badge, for the replay opened or the live view left. */
  private showLiveBadge(): void {
    this.p.topBar.applyLiveBadge(this.liveLagSecs(this.p.store.status));
  }

  private apply(s: Status | null): void {
    const p = this.p;
    const anyOk = p.sources.apply(s);
    const model = p.store.model;
    const noMarkers = !model?.markers.length && !model?.unfilmed.length;
    byId("sources-note").hidden = !(s?.sources && !anyOk && noMarkers);
    this.checkEmptyPlayer(s);
    if (s) this.applyCounts(s);
    p.topBar.applyLiveBadge(this.liveLagSecs(s));
    if (p.settingsDialog.isOpen()) p.runelitePanel.renderSteps(s?.sources);
    this.applyStorage(s);
    this.lateOpens.apply(s, (text) => p.toast(text));
  }

  /** The Saved list again when its count or size changed while it is shown or a saved replay is open. */
  private applyCounts(s: Status): void {
    const { store } = this.p;
    const stamp = `${s.keptCount ?? 0}/${s.keptBytes ?? 0}`;
    if (stamp !== this.savedStamp && (store.sideTab === "saved" || store.entry)) void this.p.saved.refresh();
    this.savedStamp = stamp;
  }

  private checkEmptyPlayer(s: Status | null): void {
    const { emptyNotice, store, player } = this.p;
    if (!emptyNotice.showsEmptyBuffer() || store.entry || player.liveView.on) return;
    if ((s?.bufferSecs ?? 0) > 0) {
      if (this.reloading) return;
      this.reloading = true;
      void this.p.loader.open("end", false).finally(() => {
        this.reloading = false;
      });
    } else {
      emptyNotice.showEmptyBuffer(s);
    }
  }

  /** The open replay again from the recordings' new place: the saved replay watched, else the buffer. */
  private reloadAfterMove(): Promise<void> {
    const id = this.p.store.entryId;
    return id !== null ? this.p.loader.openSaved(id) : this.p.loader.open("end", false);
  }

  private applyStorage(s: Status | null): void {
    const { storageRows, settingsDialog } = this.p;
    const disk = diskChip(s);
    const diskInfo = byId("disk-info");
    diskInfo.hidden = !disk;
    diskInfo.textContent = disk?.text ?? "";
    diskInfo.title = disk?.title ?? "";
    diskInfo.classList.toggle("full", disk?.cls === "full");
    const step = storageRows.follower.step(s?.move, settingsDialog.isOpen());
    const moveInfo = byId("move-info");
    moveInfo.hidden = !step.chip;
    moveInfo.textContent = step.chip?.text ?? "";
    moveInfo.title = step.chip?.title ?? "";
    if (step.toast) this.p.toast(step.toast);
    if (step.moved) void this.reloadAfterMove();
    if (step.reloadSettings) {
      void api.settings().then((a) => {
        const dir = a.settings?.recordingsDir;
        if (typeof dir === "string") storageRows.takeStored(dir);
      }, () => {});
    }
    if (settingsDialog.isOpen()) storageRows.render();
    settingsDialog.renderStatus(s);
  }
}
