// Small DOM helpers shared by the components.

/** The element with that id; a missing one is a fault of the page's markup. */
export function byId<T extends HTMLElement = HTMLElement>(id: string, root: Document = document): T {
  const el = root.getElementById(id);
  if (!el) throw new Error(`The page has no element #${id}`);
  return el as T;
}

/** Sets the text and hides the element when the text is empty. */
export function setShownText(el: HTMLElement, text: string): void {
  el.textContent = text;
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

/** A new element with a class and a text (set as text, never as markup). */
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = "", text = ""): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

export function makeButton(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.textContent = label;
  b.addEventListener("click", onClick);
  return b;
}
