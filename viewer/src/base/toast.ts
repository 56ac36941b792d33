// The one toast at the bottom of the page. A new toast always replaces the one shown.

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

export function makeToast(el: HTMLElement): { showToast: ShowToast; hideToast: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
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
    clearTimeout(timer);
    timer = sticky ? undefined : setTimeout(hideToast, label ? WITH_ACTION_MS : PLAIN_MS);
  };
  return { showToast, hideToast };
}
