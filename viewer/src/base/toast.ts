// The one toast, at the bottom of the footage's area and centred on it: over the picture, never over the
// controls under it or the lists beside it, which the player has usually just used. A new toast always
// replaces the one shown.

import { button } from "./dom";

export interface ToastAction {
  label: string;
  action: () => void;
}

export type ShowToast = (
  text: string,
  label?: string,
  action?: () => void,
  sticky?: boolean,
  owner?: string,
  extra?: ToastAction | null,
) => void;

const WITH_ACTION_MS = 8000;
const PLAIN_MS = 4000;
/** The room between the toast and the edges of the area it sits in, px. */
const MARGIN_PX = 12;

/** Sits the toast at the bottom of `area`, centred on it; where no area shows, the style sheet places it. */
function placeIn(el: HTMLElement, area: HTMLElement | null): void {
  const box = area?.getBoundingClientRect();
  const shown = !!box && box.width > 0 && box.height > 0;
  el.style.left = shown ? `${box.left + box.width / 2}px` : "";
  el.style.bottom = shown ? `${window.innerHeight - box.bottom + MARGIN_PX}px` : "";
  el.style.maxWidth = shown ? `${Math.max(0, box.width - 2 * MARGIN_PX)}px` : "";
}

/** `area` names the part of the page the toast sits in: the footage's, which is a different one while comparing. */
export function makeToast(el: HTMLElement, area: () => HTMLElement | null = () => null): { showToast: ShowToast; hideToast: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  window.addEventListener("resize", () => {
    if (!el.hidden) placeIn(el, area());
  });
  const hideToast = () => {
    clearTimeout(timer);
    timer = undefined;
    el.hidden = true;
  };
  const actionButton = (a: ToastAction) =>
    button(a.label, "toast-btn", () => {
      hideToast();
      a.action();
    });
  const showToast: ShowToast = (text, label, action, sticky = false, owner = "", extra = null) => {
    el.dataset.owner = owner;
    el.replaceChildren();
    const span = document.createElement("span");
    span.textContent = text;
    el.append(span);
    if (label && action) el.append(actionButton({ label, action }));
    if (extra) el.append(actionButton(extra));
    el.hidden = false;
    placeIn(el, area());
    clearTimeout(timer);
    timer = sticky ? undefined : setTimeout(hideToast, label ? WITH_ACTION_MS : PLAIN_MS);
  };
  return { showToast, hideToast };
}
