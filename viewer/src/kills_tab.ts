// The Kills tab wired to the page's parts: its rows choose a marker, open its fight report, compare it or
// save it; its toggles (regular monsters, worst moments, the attacks lane) are remembered.

import { byId } from "./base/dom";
import { loadTypedPref, savePref } from "./base/prefs";
import { suggestionFor } from "./model/clip_range";
import type { Marker } from "./model/markers";
import type { PageStore } from "./page/page_store";
import type { AttacksLane } from "./timeline/attacks_lane";
import type { MomentsPanel } from "./timeline/moments";
import type { ExportMenu } from "./player/export_menu";
import { markerLabel } from "./player/save_actions";
import type { Selection } from "./player/selection";
import type { VolumeControl } from "./player/volume";
import type { CompareView } from "./panels/compare_view";
import type { FightReportDialog } from "./panels/fight_report";
import { emptyKillsText, type KillsList } from "./panels/kills_list";
import { noFootageText } from "./panels/marker_row";

export interface KillsTabParts {
  store: PageStore;
  selection: Selection;
  killsList: KillsList;
  volume: VolumeControl;
  exportMenu: ExportMenu;
  fightReport: FightReportDialog;
  compareView: CompareView;
  moments: MomentsPanel;
  attacksLane: AttacksLane;
  toast: (text: string) => void;
}

/** What a kill row's fight-report link asks about. */
function reportTarget(store: PageStore, m: Marker): { ts: number; kill: string | number | null; kept: string | null; boss: string | null } {
  return { ts: m.ts, kill: m.killId, kept: store.entryId, boss: m.kind === "boss" ? m.label : null };
}

/** A side toggle stored under `pref`. */
function wireToggle(id: string, pref: "showMoments" | "showAttacks", apply: (on: boolean) => void): void {
  const box = byId<HTMLInputElement>(id);
  box.checked = loadTypedPref(pref);
  apply(box.checked);
  box.addEventListener("change", () => {
    savePref(pref, box.checked);
    apply(box.checked);
  });
}

/** A click on a row's link or button; false when it was on the row itself. */
function rowAction(p: KillsTabParts, target: Element): boolean {
  const { killsList, store } = p;
  const marker = killsList.markerAt(target);
  const model = store.model;
  if (target.closest(".fr-link")) {
    if (marker) void p.fightReport.open(reportTarget(store, marker));
    return true;
  }
  if (target.closest(".kl-compare")) {
    const friend = store.friendReplay;
    if (marker && model) void p.compareView.choose({ model, marker, audible: p.volume.audible, friend });
    return true;
  }
  if (target.closest(".kl-save")) {
    if (marker && model) void p.exportMenu.saveClip({ ...suggestionFor(marker, model.duration), label: markerLabel(marker) });
    return true;
  }
  return false;
}

export function wireKillsTab(p: KillsTabParts): void {
  const { store, killsList } = p;
  const render = () => {
    const model = store.model;
    const empty = emptyKillsText(!!store.entry, !!model?.segments.length);
    killsList.render(model?.listed() ?? [], store.showKills, store.timeMode, empty, store.selected?.ts ?? null);
  };
  const list = byId("kill-list");
  const choose = (target: EventTarget | null, shift: boolean) => {
    const marker = killsList.markerAt(target);
    // A marker without footage has no place to play or to select: the player is told why nothing moves.
    if (marker?.noFootage) p.toast(noFootageText(marker));
    else if (marker) p.selection.chooseMarker(marker, shift);
  };
  list.addEventListener("click", (e) => {
    if (!rowAction(p, e.target as Element)) choose(e.target, e.shiftKey);
  });
  list.addEventListener("keydown", (e) => {
    if (e.key === "Enter") choose(e.target, e.shiftKey);
  });
  const showKills = byId<HTMLInputElement>("show-kills");
  showKills.checked = store.showKills;
  showKills.addEventListener("change", () => store.setShowKills(showKills.checked));
  wireToggle("show-moments", "showMoments", (on) => p.moments.setShow(on));
  wireToggle("show-attacks", "showAttacks", (on) => p.attacksLane.setShow(on));
  store.subscribe((change) => {
    if (change === "ready" || change === "mode" || change === "kills") render();
    else if (change === "selected") killsList.highlight(store.selected?.ts ?? null);
  });
}
