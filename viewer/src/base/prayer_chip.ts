// A prayer as the loadout panel and the death recap show it: a small chip, coloured by style for the
// protection prayers.

import { protectionStyle } from "./format";

const PRAYER_CLASSES: Record<string, string> = { magic: "pr-mage", ranged: "pr-range", melee: "pr-melee" };

export function prayerChip(name: string, text = name): HTMLElement {
  const style = protectionStyle(name);
  const chip = document.createElement("span");
  chip.className = `chip-pr${style ? ` ${PRAYER_CLASSES[style]}` : ""}`;
  chip.textContent = text;
  return chip;
}
