// A fight marker's glyph as the timeline and the Kills list draw it: the boss's picture, or a stand-by
// icon when there is none or it fails to load.

import { el } from "../base/dom";
import { iconNode, type IconName } from "../base/icons";
import type { Marker, MarkerKind } from "../model/markers";

const GLYPHS: Partial<Record<MarkerKind, IconName>> = { death: "grave", highlight: "star", bookmark: "flag" };

function standByGlyph(m: Pick<Marker, "kind" | "chest">): IconName {
  if (m.kind === "kill") return "skull";
  return m.chest ? "chest" : "crown";
}

export function markerGlyph(m: Pick<Marker, "kind" | "chest" | "icon">): HTMLSpanElement {
  const fixed = GLYPHS[m.kind];
  if (fixed) return el("span", `mi mi-${m.kind}`, iconNode(fixed));
  if (!m.icon) return el("span", `mi mi-${m.kind}`, iconNode(standByGlyph(m)));
  const standBy = standByGlyph(m);
  const img = el("img", { src: m.icon, alt: "", draggable: false, dataset: { glyph: standBy } });
  // A picture that fails to load gives way to its stand-by glyph.
  img.addEventListener("error", () => img.replaceWith(iconNode(standBy)), { once: true });
  return el("span", `mi mi-${m.kind}`, img);
}
