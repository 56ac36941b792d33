// Copying a text: inside the program through its clipboard route, else the page's clipboard, else a hidden
// text area and the copy command. Each way that fails hands over to the next.

import { el } from "../base/dom";
import { copyText } from "./api";

function copiedByTextArea(text: string): boolean {
  const area = el("textarea", { className: "share-copy-area", value: text, readOnly: true });
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  try {
    return document.execCommand?.("copy") ?? false;
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/** True when the text reached the clipboard one way or another. */
export async function copyToClipboard(text: string): Promise<boolean> {
  if (await copyText(text)) return true;
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused: the text area is the last way.
  }
  return copiedByTextArea(text);
}
