// The Kills tab wired to the page's parts: its rows choose a marker, open its fight report, compare it or
// save it; its toggles (regular monsters, worst moments, the attacks lane) are remembered.

import { byId } from "./base/dom";
import { loadTypedPref, savePref } from "./base/prefs";
import { suggestionFor } from "./model/clip_range";
import type { Marker } from "./model/markers";
import type { ViewerState } from "./model/viewer_state";
import type { AttacksLane } from "./timeline/attacks_lane";
import type { MomentsPanel } from "./timeline/moments";
import type { TimelineView } from "./timeline/timeline_view";
import type { ExportMenu } from "./player/export_menu";
import type { Player } from "./player/playback";
import { markerLabel } from "./player/save_actions";
import type { VolumeControl } from "./player/volume";
import type { CompareView } from "./panels/compare_view";
import type { FightReportDialog } from "./panels/fight_report";
import { emptyKillsText, type KillsList } from "./panels/kills_list";

export interface KillsTabParts {
  state: ViewerState;
  player: Player;
  timeline: TimelineView;
  killsList: KillsList;
  volume: VolumeControl;
  exportMenu: ExportMenu;
  fightReport: FightReportDialog;
  compareView: () => CompareView | null;
  moments: () => MomentsPanel | null;
  attacksLane: () => AttacksLane | null;
}

/** What a kill row's fight-report link asks about. */
function reportTarget(state: ViewerState, m: Marker): { ts: number; kill: string | number | null; kept: string | null; boss: string | null } {
  const kept = state.openSaved?.id;
  return { ts: m.ts, kill: m.killId, kept: typeof kept === "string" ? kept : null, boss: m.kind === "boss" ? m.label : null };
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
  const { player, killsList, state } = p;
  const marker = killsList.markerAt(target);
  if (target.closest(".fr-link")) {
    if (marker) void p.fightReport.open(reportTarget(state, marker));
    return true;
  }
  if (target.closest(".kl-compare")) {
    const friend = state.openSaved?.imported === true;
    if (marker && player.model) void p.compareView()?.choose({ model: player.model, marker, audible: p.volume.audible, friend });
    return true;
  }
  if (target.closest(".kl-save")) {
    if (marker && player.model) void p.exportMenu.saveClip({ ...suggestionFor(marker, player.model.duration), label: markerLabel(marker) });
    return true;
  }
  return false;
}

export function wireKillsTab(p: KillsTabParts): void {
  const { state, player, timeline, killsList } = p;
  const render = () => {
    const model = player.model;
    const empty = emptyKillsText(!!state.openSaved, !!model?.segments.length);
    killsList.render(model?.markers ?? [], state.showKills, state.timeMode, empty, player.selected?.ts ?? null);
  };
  const list = byId("kill-list");
  const choose = (target: EventTarget | null, shift: boolean) => {
    const marker = killsList.markerAt(target);
    if (marker) player.chooseMarker(marker, shift);
  };
  list.addEventListener("click", (e) => {
    if (!rowAction(p, e.target as Element)) choose(e.target, e.shiftKey);
  });
  list.addEventListener("keydown", (e) => {
    if (e.key === "Enter") choose(e.target, e.shiftKey);
  });
  const showKills = byId<HTMLInputElement>("show-kills");
  showKills.checked = state.showKills;
  timeline.setShowKills(state.showKills);
  showKills.addEventListener("change", () => {
    state.showKills = showKills.checked;
    savePref("showKills", state.showKills);
    timeline.setShowKills(state.showKills);
    p.moments()?.setShowKills(state.showKills);
    render();
  });
  wireToggle("show-moments", "showMoments", (on) => p.moments()?.setShow(on));
  wireToggle("show-attacks", "showAttacks", (on) => p.attacksLane()?.setShow(on));
  player.onApply(() => render());
  player.onTimeMode(() => render());
  player.onSelect((m) => killsList.highlight(m?.ts ?? null));
}
