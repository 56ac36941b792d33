// A fight marker's row in the Kills list. Names come from outside, so they go in escaped.

import { escapeHtml, formatFightStats, markerTimeText, type TimeMode } from "../base/format";
import { icons } from "../base/icons";
import type { Marker } from "../model/markers";
import { fightReportLink } from "./fight_report";
import { markerGlyph } from "../timeline/marker_glyph";

/** Whether a marker's fight report can be opened: a boss or kill marker that knows its fight's first tick. */
function hasFightReport(m: Pick<Marker, "kind" | "startTick">): boolean {
  return (m.kind === "boss" || m.kind === "kill") && m.startTick !== null;
}

/** The lines of a marker's row below its label: the detail, then the stats or the fight report link. */
export function markerRowLines(m: Pick<Marker, "kind" | "startTick" | "detail" | "stats">): number {
  return (m.detail ? 1 : 0) + (hasFightReport(m) || m.stats ? 1 : 0);
}

export function markerRow(
  m: Marker, index: number | null, mode: TimeMode, buttons = true,
  timeText: (m: Marker, mode: TimeMode) => string = markerTimeText,
): string {
  const stats = m.stats ? formatFightStats(m.stats) : "";
  let report = "";
  if (hasFightReport(m)) {
    report = fightReportLink(stats || null, "kl-report kl-stats");
  } else if (stats) {
    report = `<small class="kl-stats">${escapeHtml(stats)}</small>`;
  }
  const detail = m.detail ? `<small>${escapeHtml(m.detail)}</small>` : "";
  let actions = "";
  if (buttons) {
    if (m.kind === "boss") {
      actions += `<button type="button" class="kl-save kl-compare" title="${escapeHtml(`Compare side by side with a saved ${m.label} kill`)}">${icons.compare}</button>`;
    }
    const what = m.kind === "bookmark" ? "moment" : "fight";
    actions += `<button type="button" class="kl-save" title="${escapeHtml(`Save this ${what} as a clip`)}">${icons.save}</button>`;
  }
  const i = index === null ? "" : ` data-i="${index}"`;
  return `<li class="kl-item kl-${m.kind}" data-ts="${m.ts}"${i} tabindex="0" role="button">${markerGlyph(m)}` +
    `<div class="kl-text"><b>${escapeHtml(m.label)}</b>${detail}${report}</div>` +
    `<time>${escapeHtml(timeText(m, mode))}</time>${actions}</li>`;
}
