// The page's one way of building DOM: elements, buttons and modal dialogs, plus finding the page's own
// elements. Texts always go in as text, never as markup.

/** The element with that id; a missing one is a fault of the page's markup. */
export function byId<T extends HTMLElement = HTMLElement>(id: string, root: Document = document): T {
  const el = root.getElementById(id);
  if (!el) throw new Error(`The page has no element #${id}`);
  return el as T;
}

/** Sets the text and hides the element when the text is empty. */
/** Writes a text only when it changed, so a redraw that brings nothing new leaves the element alone. */
export function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function setShownText(el: HTMLElement, text: string): void {
  setText(el, text);
  el.hidden = text === "";
}

/** A hint line under a settings row that follows the status, hidden until it has something to say. */
export function statusLine(id: string): HTMLParagraphElement {
  const p = el("p", "hint");
  p.id = id;
  p.hidden = true;
  p.dataset.status = "";
  return p;
}

/** An element's properties, and its data attributes as `dataset`. */
export type Props<K extends keyof HTMLElementTagNameMap> = Partial<Omit<HTMLElementTagNameMap[K], "dataset">> & {
  dataset?: Record<string, string>;
};
export type Child = Node | string | null | undefined;

/** A new element: its class name (or its properties), then its children; empty texts and nulls are skipped. */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: string | Props<K> = "",
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (typeof props === "string") {
    if (props) node.className = props;
  } else {
    const { dataset, ...rest } = props;
    Object.assign(node, rest);
    if (dataset) Object.assign(node.dataset, dataset);
  }
  for (const child of children) if (child !== null && child !== undefined && child !== "") node.append(child);
  return node;
}

/**
 * Puts `nodes` into `host` unless they read the same as `last`, what was put there before; returns how
 * they read. A list redrawn with nothing changed keeps its elements, and with them focus and hover.
 */
export function replaceChanged(host: Element, nodes: Node[], last: string): string {
  const next = el("div", "", ...nodes);
  const text = next.innerHTML;
  if (text !== last) host.replaceChildren(...next.childNodes);
  return text;
}

/** A new SVG element with its attributes, then its children (a chart's lines, labels and points). */
export function svgEl<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attrs: Record<string, string | number> = {},
  ...children: Child[]
): SVGElementTagNameMap[K] {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  for (const child of children) if (child !== null && child !== undefined && child !== "") node.append(child);
  return node;
}

/** A plain button with its label and class; a click calls `onClick`. */
export function button(label: string, className: string, onClick?: () => void, props: Props<"button"> = {}): HTMLButtonElement {
  const b = el("button", { type: "button", className, textContent: label, ...props });
  if (onClick) b.addEventListener("click", onClick);
  return b;
}

/** A dialog's "Remember my choice" box with its small print. */
export function rememberChoice(id: string, note: string): HTMLLabelElement {
  return el("label", "remember", el("input", { type: "checkbox", id }), " Remember my choice ", el("small", "", note));
}

/** A dialog's error line, read out when it shows. */
export function alertLine(): HTMLParagraphElement {
  const p = el("p", { className: "error", hidden: true });
  p.setAttribute("role", "alert");
  return p;
}

export interface DialogSpec {
  className: string;
  /** The id of the element that names the dialog. */
  labelledBy: string;
  id?: string;
  describedBy?: string;
  /** The dialog's fixed markup (no outside text in it), or the nodes it holds. */
  content?: string | Node[];
}

/** A new modal dialog, not yet on the page. */
export function dialog(spec: DialogSpec): HTMLDialogElement {
  const dlg = el("dialog", spec.className);
  if (spec.id) dlg.id = spec.id;
  dlg.setAttribute("aria-labelledby", spec.labelledBy);
  if (spec.describedBy) dlg.setAttribute("aria-describedby", spec.describedBy);
  if (typeof spec.content === "string") dlg.innerHTML = spec.content;
  else if (spec.content) dlg.append(...spec.content);
  return dlg;
}

/** Opens a dialog as modal; a web view without `showModal` opens it in place. */
export function showModal(dlg: HTMLDialogElement): void {
  if (typeof dlg.showModal === "function") dlg.showModal();
  else dlg.setAttribute("open", "");
}

/**
 * Settles once the browser has had its chance to paint what was just drawn: after the next frame, or after
 * 100 ms when no frame comes (a hidden page draws none).
 */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });
}
