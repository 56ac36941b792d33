// A worst moment's kind as a picture: a burst for a big hit, a heart for a close call, an hourglass for an
// attack gap, named by the kind for a tooltip and for screen readers.

export type MomentKind = "hit" | "close" | "gap";

const KINDS: Record<MomentKind, { name: string; path: string }> = {
  hit: { name: "Big hit", path: "M12 2l2 6 6-3-3 6 6 2-6 2 3 6-6-3-2 6-2-6-6 3 3-6-6-2 6-2-3-6 6 3z" },
  close: { name: "Close call", path: "M12 21l-8-8a5 5 0 0 1 8-6 5 5 0 0 1 8 6z" },
  gap: { name: "Attack gap", path: "M6 2h12v5l-4 5 4 5v5H6v-5l4-5-4-5z" },
};

const SVG = "http://www.w3.org/2000/svg";

/** The kind's icon; any kind the page doesn't know counts as a big hit. */
export function momentIcon(kind: string): SVGSVGElement {
  const { name, path } = KINDS[kind as MomentKind] ?? KINDS.hit;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "ico");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "currentColor");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", name);
  const title = svg.appendChild(document.createElementNS(SVG, "title"));
  title.textContent = name;
  svg.appendChild(document.createElementNS(SVG, "path")).setAttribute("d", path);
  return svg;
}
