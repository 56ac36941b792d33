// A fight marker's glyph as the timeline and the Kills list draw it: the boss's picture, or a stand-by
// icon when there is none or it fails to load.

import { escapeHtml } from "../base/format";
import { icons, type IconName } from "../base/icons";
import type { Marker, MarkerKind } from "../model/markers";

const GLYPHS: Partial<Record<MarkerKind, IconName>> = { death: "grave", highlight: "star", bookmark: "flag" };

function standByGlyph(m: Pick<Marker, "kind" | "chest">): IconName {
  if (m.kind === "kill") return "skull";
  return m.chest ? "chest" : "crown";
}

export function markerGlyph(m: Pick<Marker, "kind" | "chest" | "icon">): string {
  const fixed = GLYPHS[m.kind];
  let inner: string;
  if (fixed) inner = icons[fixed];
  else if (m.icon) inner = `<img src="${escapeHtml(m.icon)}" alt="" draggable="false" data-glyph="${standByGlyph(m)}">`;
  else inner = icons[standByGlyph(m)];
  return `<span class="mi mi-${m.kind}">${inner}</span>`;
}

/** Replaces each marker picture that fails to load with its stand-by glyph. */
export function fallBackOnBrokenGlyphs(root: ParentNode): void {
  root.querySelectorAll<HTMLImageElement>("img[data-glyph]").forEach((img) => {
    img.addEventListener("error", () => {
      const name = img.dataset.glyph as IconName;
      img.outerHTML = Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : icons.crown;
    }, { once: true });
  });
}
