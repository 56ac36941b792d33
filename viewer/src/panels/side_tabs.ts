// The sidebar's three tabs: one panel shown at a time, the Kills tab's toggles only on that tab, and the
// chosen tab remembered; and the buttons at its foot.

import { byId } from "../base/dom";
import { savePref } from "../base/prefs";

export const SIDE_TABS = ["kills", "saved", "progress"] as const;
export type SideTab = (typeof SIDE_TABS)[number];

const KILLS_TOGGLES = ["kills-toggle", "moments-toggle", "attacks-toggle"];

export interface SideTabHooks {
  /** A click on the Saved tab reloads the list before the tab opens. */
  refreshSaved(): void;
  savedShown(): void;
  progressShown?(): void;
  changed(tab: SideTab): void;
}

export function showSideTab(tab: SideTab, hooks: SideTabHooks): void {
  for (const name of SIDE_TABS) {
    byId(`tab-${name}`).setAttribute("aria-selected", String(name === tab));
    byId(`panel-${name}`).hidden = name !== tab;
  }
  for (const id of KILLS_TOGGLES) byId(id).hidden = tab !== "kills";
  if (tab === "saved") hooks.savedShown();
  if (tab === "progress") hooks.progressShown?.();
}

export function wireSideTabs(first: SideTab, hooks: SideTabHooks): void {
  for (const name of SIDE_TABS) {
    byId(`tab-${name}`).addEventListener("click", () => {
      if (name === "saved") hooks.refreshSaved();
      showSideTab(name, hooks);
      hooks.changed(name);
      savePref("sideTab", name);
    });
  }
  showSideTab(first, hooks);
}

/** What the buttons at the sidebar's foot open: the clips folder, the feedback dialog, the settings' updates. */
export interface SideFootActions {
  clipsFolder(): void;
  feedback(): void;
  updates(): void;
}

export function wireSideFoot(actions: SideFootActions): void {
  byId("btn-clips").addEventListener("click", () => actions.clipsFolder());
  byId("btn-feedback").addEventListener("click", () => actions.feedback());
  byId("app-version").addEventListener("click", () => actions.updates());
}
