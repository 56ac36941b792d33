// An item as the Loadout panel shows it: its picture from the program, or its name where no picture comes
// (pictures switched off, none for that item, or the download failed).

import { itemPictureUrl } from "../api/api";

/**
 * An image of the item, titled with its name, that turns into the name when the picture doesn't load;
 * `failed` hears of it, so the picture isn't asked for again for a while.
 */
export function itemPicture(id: number, name: string, src = itemPictureUrl(id), failed?: (id: number) => void): HTMLElement {
  const img = document.createElement("img");
  img.className = "item-pic";
  img.alt = name;
  img.title = name;
  img.loading = "lazy";
  img.draggable = false;
  img.referrerPolicy = "no-referrer";
  img.addEventListener("error", () => {
    const text = document.createElement("span");
    text.className = "item-name";
    text.textContent = name;
    text.title = name;
    img.replaceWith(text);
    failed?.(id);
  }, { once: true });
  img.src = src;
  return img;
}
