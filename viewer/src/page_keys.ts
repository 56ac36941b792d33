// The main view's keys wired to the page's parts: the compare view takes them while it is open, nothing
// acts behind an open dialog, the pencil sees them first, then the main key table.

import { byId } from "./base/dom";
import type { CompareView } from "./panels/compare_view";
import type { SourcesPopover } from "./panels/sources";
import type { DeleteFootage } from "./dialogs/delete_footage";
import type { ExportMenu } from "./player/export_menu";
import { fieldTakes, handleMainKey } from "./player/main_keys";
import type { Pencil } from "./player/pencil";
import type { PageStore } from "./page/page_store";
import type { ReplayLoader } from "./player/loader";
import type { Player } from "./player/playback";
import type { SaveActions } from "./player/save_actions";
import type { Selection } from "./player/selection";
import type { VolumeControl } from "./player/volume";
import type { TimelineView } from "./timeline/timeline_view";

export interface KeyParts {
  store: PageStore;
  player: Player;
  loader: ReplayLoader;
  selection: Selection;
  timeline: TimelineView;
  pencil: Pencil;
  volume: VolumeControl;
  sources: SourcesPopover;
  exportMenu: ExportMenu;
  deleteFootage: DeleteFootage;
  saveActions: SaveActions;
  compareView: CompareView;
}

/** Whether a dialog (Settings, delete, the fight report, the wizard, a question, ...) is open over the page. */
export function anyDialogOpen(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

export function wireMainKeys(p: KeyParts): void {
  const { player, timeline } = p;
  // The Sources popover and the delete menu close themselves on Escape before this handler runs: whether one
  // was open is noted first.
  let menuWasOpen = false;
  window.addEventListener("keydown", (e) => {
    if (e.key === "Escape") menuWasOpen = p.sources.isOpen() || p.deleteFootage.menuOpen();
  }, true);
  window.addEventListener("keydown", (e) => {
    const compare = p.compareView;
    if (compare.isOpen()) {
      compare.key(e);
      return;
    }
    // Nothing acts behind an open dialog, and its own Escape closes it.
    if (anyDialogOpen()) return;
    if (!fieldTakes(e.target, e.key) && p.pencil.key(e)) return;
    handleMainKey(e, {
      dialogOpen: anyDialogOpen,
      closeMenu: () => {
        if (p.sources.isOpen()) p.sources.setOpen(false);
        if (p.exportMenu.isOpen()) {
          p.exportMenu.toggle(false);
          return true;
        }
        if (p.deleteFootage.menuOpen()) {
          p.deleteFootage.toggleMenu(false);
          return true;
        }
        return menuWasOpen;
      },
      playOrPause: () => player.playOrPause(),
      stepTick: (d) => player.stepTick(d),
      seekBy: (secs) => player.seek(Math.max(0, player.playhead + secs)),
      stepMarker: (d) => p.selection.stepMarker(d),
      setPoint: (which) => p.selection.setPointAtPlayhead(which),
      toggleLoop: () => byId("btn-loop").click(),
      keep: () => void p.saveActions.keepRange(),
      toggleMute: () => p.volume.toggleMute(),
      live: () => void p.loader.open("live", false),
      zoomIn: () => timeline.zoomIn(),
      zoomOut: () => timeline.zoomOut(),
      toggleZoom: () => timeline.toggleZoom(),
      deleteFootage: () => {
        if (!p.deleteFootage.isOpen()) p.deleteFootage.start();
      },
      clearSelection: () => p.store.clearSelection(),
      saveRange: () => byId("btn-save").click(),
      share: () => byId("btn-share").click(),
    });
  });
}
