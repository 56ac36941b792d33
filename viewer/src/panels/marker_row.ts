// A fight marker's row in the Kills list. Names come from outside, so they go in as text.

import { el } from "../base/dom";
import { formatFightStats, markerTimeText, type TimeMode } from "../base/format";
import { iconNode } from "../base/icons";
import type { Marker } from "../model/markers";
import { fightReportLink } from "./fight_report";
import { markerGlyph } from "../timeline/marker_glyph";

/** Whether a marker's fight report can be opened: a boss or kill marker that knows its fight's first tick. */
function hasFightReport(m: Pick<Marker, "kind" | "startTick">): boolean {
  return (m.kind === "boss" || m.kind === "kill") && m.startTick !== null;
}

/**
 * The lines of a marker's row below its label: the detail, then the stats or the fight report link, then
 * "No footage" for a marker that has none.
 */
export function markerRowLines(m: Pick<Marker, "kind" | "startTick" | "detail" | "stats" | "noFootage">): number {
  return (m.detail ? 1 : 0) + (hasFightReport(m) || m.stats ? 1 : 0) + (m.noFootage ? 1 : 0);
}

/** What picking a marker without footage says: nothing of it can be played, its numbers are kept. */
export function noFootageText(m: Pick<Marker, "kind">): string {
  switch (m.kind) {
    case "boss":
    case "kill":
      return "This kill has no footage: the recording has a gap there, so only its numbers are kept";
    case "death":
      return "This death has no footage: the recording has a gap there, so only its numbers are kept";
    default:
      return "This moment has no footage: the recording has a gap there";
  }
}

export function markerRow(
  m: Marker, index: number | null, mode: TimeMode, buttons = true,
  timeText: (m: Marker, mode: TimeMode) => string = markerTimeText,
): HTMLLIElement {
  const stats = m.stats ? formatFightStats(m.stats) : "";
  let report: HTMLElement | null = null;
  if (hasFightReport(m)) {
    report = fightReportLink(stats || null, "kl-report kl-stats");
  } else if (stats) {
    report = el("small", "kl-stats", stats);
  }
  const actions: HTMLElement[] = [];
  // Nothing of a marker without footage can be compared or saved.
  if (buttons && !m.noFootage) {
    if (m.kind === "boss") {
      actions.push(el("button", { type: "button", className: "kl-save kl-compare", title: `Compare side by side with a saved ${m.label} kill` }, iconNode("compare")));
    }
    const what = m.kind === "bookmark" ? "moment" : "fight";
    actions.push(el("button", { type: "button", className: "kl-save", title: `Save this ${what} as a clip` }, iconNode("save")));
  }
  const data: Record<string, string> = { ts: String(m.ts) };
  if (index !== null) data.i = String(index);
  const missing = m.noFootage ? el("small", "kl-nofootage", "No footage") : null;
  const row = el("li", { className: `kl-item kl-${m.kind}${m.noFootage ? " kl-unfilmed" : ""}`, tabIndex: 0, dataset: data },
    markerGlyph(m),
    el("div", "kl-text", el("b", "", m.label), m.detail ? el("small", "", m.detail) : null, report, missing),
    el("time", "", timeText(m, mode)),
    ...actions);
  row.setAttribute("role", "button");
  if (m.noFootage) row.title = noFootageText(m);
  return row;
}
