// The icon set: small inline vector glyphs drawn in the current text colour.

const GLYPHS = {
  skull: '<path d="M12 3a8 8 0 0 0-8 8c0 2.6 1.3 4.6 3 5.8V20h2v-2h2v2h2v-2h2v2h2v-3.2c1.7-1.2 3-3.2 3-5.8a8 8 0 0 0-8-8zM9 10.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3zm6 0a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z"/>',
  crown: '<path d="M3 7l4.5 4L12 5l4.5 6L21 7l-2 11H5z"/>',
  grave: '<path d="M7 21V9a5 5 0 0 1 10 0v12zM11 9v2H9v2h2v4h2v-4h2v-2h-2V9z" fill-rule="evenodd"/>',
  star: '<path d="M12 2.5l2.9 6 6.6.9-4.8 4.6 1.2 6.5L12 17.4l-5.9 3.1 1.2-6.5L2.5 9.4l6.6-.9z"/>',
  chest: '<path d="M3 10h18v10H3zM4 5h16a1 1 0 0 1 1 1v3H3V6a1 1 0 0 1 1-1zm7 6h2v3h-2z"/>',
  play: '<path d="M7 4l13 8-13 8z"/>',
  pause: '<path d="M6 4h4v16H6zm8 0h4v16h-4z"/>',
  stop: '<path d="M6 6h12v12H6z"/>',
  record: '<circle cx="12" cy="12" r="7"/>',
  tickBack: '<path d="M5 5h2v14H5zm14 0v14L8 12z"/>',
  tickForward: '<path d="M17 5h2v14h-2zM5 5v14l11-7z"/>',
  save: '<path d="M11 3h2v9.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3zM4 18h16v2H4z"/>',
  keep: '<path d="M6 3h12v18l-6-4-6 4z"/>',
  trash: '<path d="M9 3h6l1 2h4v2H4V5h4zM6 8h12l-1 13H7z"/>',
  gear: '<path d="M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zm8.6 5l-.1-3 2-1.6-2-3.5-2.4 1a8 8 0 0 0-2.6-1.5L15 2h-4l-.4 2.5A8 8 0 0 0 8 6L5.6 5 3.6 8.5l2 1.6a8 8 0 0 0 0 3l-2 1.6 2 3.5 2.4-1a8 8 0 0 0 2.6 1.5L11 22h4l.4-2.5a8 8 0 0 0 2.6-1.5l2.4 1 2-3.5z" fill-rule="evenodd"/>',
  close: '<path d="M6.4 5L12 10.6 17.6 5 19 6.4 13.4 12l5.6 5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6l5.6-5.6L5 6.4z"/>',
  live: '<circle cx="12" cy="12" r="3"/><path d="M6.3 6.3l1.4 1.4a6 6 0 0 0 0 8.6l-1.4 1.4a8 8 0 0 1 0-11.4zm11.4 0a8 8 0 0 1 0 11.4l-1.4-1.4a6 6 0 0 0 0-8.6z"/>',
  folder: '<path d="M3 5h7l2 2h9v12H3z"/>',
  copy: '<path d="M8 7V3h12v12h-4v4H4V7zm2 0h6v6h2V5h-8z"/>',
  check: '<path d="M9.5 16.2L4.8 11.5l-1.4 1.4 6.1 6.1L21 7.4 19.6 6z"/>',
  pencil: '<path d="M3 17.25V21h3.75L17.8 9.94l-3.75-3.75zM20.7 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75z"/>',
  flag: '<path d="M5 3h2v18H5zm3 1h11l-3 4.5 3 4.5H8z"/>',
  starLine: '<path d="M12 2.5l2.9 6 6.6.9-4.8 4.6 1.2 6.5L12 17.4l-5.9 3.1 1.2-6.5L2.5 9.4l6.6-.9zm0 4.6l-1.6 3.3-3.6.5 2.6 2.5-.6 3.6 3.2-1.7 3.2 1.7-.6-3.6 2.6-2.5-3.6-.5z" fill-rule="evenodd"/>',
  update: '<path d="M12 4a8 8 0 0 1 7.4 5H22l-3.5 4-3.5-4h2.2A6 6 0 1 0 18 14h2.1A8 8 0 1 1 12 4z"/>',
  caret: '<path d="M6 9h12l-6 7z"/>',
  prev: '<path d="M15.4 5L8.4 12l7 7 1.4-1.4L11.2 12l5.6-5.6z"/>',
  next: '<path d="M8.6 5l7 7-7 7-1.4-1.4 5.6-5.6-5.6-5.6z"/>',
  compare: '<path d="M3 5h8v14H3zm10 0h8v14h-8zm2 2v10h4V7z"/>',
  volume: '<path d="M4 9h4l5-4v14l-5-4H4zm11.5-1.5a6 6 0 0 1 0 9l-1.4-1.4a4 4 0 0 0 0-6.2z"/>',
  mute: '<path d="M4 9h4l5-4v14l-5-4H4zm11.3 0.7l1.4-1.4 2.3 2.3 2.3-2.3 1.4 1.4-2.3 2.3 2.3 2.3-1.4 1.4-2.3-2.3-2.3 2.3-1.4-1.4 2.3-2.3z"/>',
  shield: '<path d="M12 2l8 3v6c0 5-3.4 9.4-8 11-4.6-1.6-8-6-8-11V5z"/>',
  info: '<path d="M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm-1 8v7h2v-7zm0-4v2h2V6z" fill-rule="evenodd"/>',
  share: '<path d="M18 3a3 3 0 1 1-2.8 4.1L8.9 10.3a3 3 0 0 1 0 3.4l6.3 3.2A3 3 0 1 1 15 18l-6.3-3.2a3 3 0 1 1 0-5.6L15 6a3 3 0 0 1 3-3z"/>',
} as const;

export type IconName = keyof typeof GLYPHS;

function svg(name: IconName): string {
  const cls = name === "record" ? "ico ico-rec" : "ico";
  return `<svg class="${cls}" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="currentColor">${GLYPHS[name]}</svg>`;
}

export const icons: Readonly<Record<IconName, string>> = Object.fromEntries(
  (Object.keys(GLYPHS) as IconName[]).map((n) => [n, svg(n)]),
) as Record<IconName, string>;

const parsed = new Map<string, SVGSVGElement>();

/**
 * A vector glyph as an element, from markup that is the page's own constant (an icon of this set, a
 * panel's fixed glyph): never from outside text. Each markup is read once and copied after.
 */
export function svgNode(markup: string): SVGSVGElement {
  let proto = parsed.get(markup);
  if (!proto) {
    const holder = document.createElement("template");
    holder.innerHTML = markup;
    proto = holder.content.firstElementChild as SVGSVGElement;
    parsed.set(markup, proto);
  }
  return proto.cloneNode(true) as SVGSVGElement;
}

/** An icon of the set as an element. */
export function iconNode(name: IconName): SVGSVGElement {
  return svgNode(icons[name]);
}
