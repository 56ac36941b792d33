// The Loadout panel under the sidebar's tabs: what the player had on at the playhead (prayers with the
// overhead one first, special attack energy, worn gear laid out like the game's equipment screen and the 28
// inventory slots), from the state tracks of the timeline answer. Item names come from outside: text only.

import type { Player } from "../player/playback";
import type { PageStore } from "../page/page_store";
import stackableText from "virtual:stackable-items";
import type { DataSource } from "../sources/data_source";
import { prayerChip } from "../base/prayer_chip";
import { itemPicture } from "./item_picture";
import type { Loadout, TimelineModel } from "../model/timeline_model";
import { el } from "../base/dom";

export interface HeldItem {
  id: number;
  name?: string | null;
  qty: number;
  slots?: number[];
}

export interface WornItem {
  slot: string;
  id: number;
  name?: string | null;
}

export interface InventoryCell {
  id: number;
  name: string;
  qty: number;
}

const SLOTS = 28;
const RETRY_PICTURES_MS = 5 * 60_000;
const EQUIPMENT_LAYOUT = [
  null, "head", "quiver", "cape", "amulet", "ammo", "weapon", "body", "shield", null, "legs", null, "gloves", "boots", "ring",
] as const;
const SLOT_NAMES: Record<string, string> = {
  head: "Head", cape: "Cape", amulet: "Neck", weapon: "Weapon", body: "Body", shield: "Shield", legs: "Legs",
  gloves: "Hands", boots: "Feet", ring: "Ring", ammo: "Ammo", quiver: "Quiver",
};
const NOT_YET = "Rivira Voveze hadn't said yet what you had on here.";
const NO_PICTURES = "Some item pictures couldn't be downloaded (no internet?), so those items show their names. They're tried again in a few minutes.";
const FOLDED_TITLE = "What you had on at the playhead: prayers, special attack, gear, inventory";

/** The ids of a range text: entries "g" or "g.l" in base 36, each range starting g after the last one's end. */
export function decodeRanges(text: string): Set<number> {
  const ids = new Set<number>();
  let end = -1;
  for (const entry of text.split(",")) {
    if (!entry) continue;
    const [gap, length = "0"] = entry.split(".");
    const start = end + 1 + parseInt(gap!, 36);
    end = start + parseInt(length, 36);
    for (let id = start; id <= end; id++) ids.add(id);
  }
  return ids;
}

let stackable: Set<number> | null = null;

export function isStackable(id: number): boolean {
  stackable ??= decodeRanges(stackableText);
  return stackable.has(id);
}

const itemName = (item: { id: number; name?: string | null }) => item.name || `Item ${item.id}`;

/** Where each inventory entry shows in the 28 slots: named slots first, then the rest in order, as space allows. */
export function inventoryCells(items: readonly HeldItem[], stacks: (id: number) => boolean = isStackable): Array<InventoryCell | null> {
  const cells: Array<InventoryCell | null> = Array<InventoryCell | null>(SLOTS).fill(null);
  const rest: HeldItem[] = [];
  for (const item of items) {
    const slots = (item.slots ?? []).filter((s, i, all) => Number.isInteger(s) && s >= 0 && s < SLOTS && !cells[s] && all.indexOf(s) === i);
    if (!slots.length) {
      rest.push(item);
      continue;
    }
    const share = Math.floor(item.qty / slots.length);
    const extra = item.qty % slots.length;
    slots.forEach((s, i) => {
      cells[s] = { id: item.id, name: itemName(item), qty: share + (i < extra ? 1 : 0) };
    });
  }
  const free = cells.flatMap((c, i) => (c ? [] : [i]));
  const counts = rest.map((item) => (!stacks(item.id) && item.qty > 1 ? Math.floor(item.qty) : 1));
  while (counts.reduce((a, b) => a + b, 0) > free.length) {
    let most = 0;
    counts.forEach((n, i) => {
      if (n >= counts[most]!) most = i;
    });
    if (counts[most]! <= 1) break;
    counts[most] = 1;
  }
  let next = 0;
  rest.forEach((item, i) => {
    const n = counts[i]!;
    for (let k = 0; k < n && next < free.length; k++) {
      cells[free[next++]!] = { id: item.id, name: itemName(item), qty: k === n - 1 ? item.qty - (n - 1) : 1 };
    }
  });
  return cells;
}

/** The stack size written on a cell: the number (yellow), thousands "K" (white) or millions "M" (green). */
export function stackLabel(qty: number): { text: string; tone: "yellow" | "white" | "green" } | null {
  if (qty <= 1) return null;
  if (qty < 100_000) return { text: String(qty), tone: "yellow" };
  if (qty < 10_000_000) return { text: `${Math.floor(qty / 1000)}K`, tone: "white" };
  return { text: `${Math.floor(qty / 1_000_000)}M`, tone: "green" };
}

export function inventoryTitle(cell: InventoryCell): string {
  return cell.qty > 1 ? `${cell.name} × ${cell.qty.toLocaleString("en-US")}` : cell.name;
}

const asList = <T>(v: unknown): T[] | null => (Array.isArray(v) ? (v as T[]) : null);

interface CellShow {
  className: string;
  title: string;
  item: { id: number; name: string; qty: number } | null;
}

export class LoadoutPanel {
  private model: TimelineModel | null = null;
  private last: Loadout | null = null;
  private moment: number | null = null;
  private open: boolean;
  private pictures = true;
  private readonly failed = new Set<number>();
  private forgotAt = Date.now();
  private readonly keys = new Map<HTMLElement, string>();
  private readonly toggle: HTMLButtonElement;
  private readonly body: HTMLElement;
  private readonly none: HTMLElement;
  private readonly missing: HTMLElement;
  private readonly prayers: HTMLElement;
  private readonly specBar: HTMLElement;
  private readonly specText: HTMLElement;
  private readonly equipment: HTMLElement;
  private readonly inventory: HTMLElement;
  private readonly equipmentCells: HTMLElement[];
  private readonly inventoryCellEls: HTMLElement[];

  constructor(
    private readonly root: HTMLElement,
    open: boolean,
    private readonly store: (open: boolean) => void,
    private readonly source: () => DataSource,
    page: PageStore,
    player?: Pick<Player, "onReadout" | "liveView">,
  ) {
    page.subscribe((change) => {
      const s = page.status;
      if (change === "ready") this.setModel(page.model);
      else if (change === "status" && s) this.setPictures(s.itemPictures);
    });
    player?.onReadout((t) => this.update(player.liveView.on ? Infinity : t));
    this.open = open;
    root.setAttribute("aria-label", "What you had on");
    this.toggle = el("button", "lo-toggle");
    this.toggle.type = "button";
    const chev = el("span", "chev", "▾");
    chev.setAttribute("aria-hidden", "true");
    this.toggle.append("Loadout ", chev);
    this.body = el("div", "lo-body");
    this.none = el("p", "lo-none note", NOT_YET);
    this.missing = el("p", "lo-missing note", NO_PICTURES);
    this.missing.hidden = true;
    this.prayers = el("span", "lo-prayers");
    const meter = el("span", "meter lo-spec");
    meter.title = "Special attack energy";
    this.specBar = el("span", "bar");
    meter.append(this.specBar);
    this.specText = el("span", "lo-spec-text mono");
    this.equipment = el("div", "lo-grid lo-equip");
    this.inventory = el("div", "lo-grid lo-inv");
    for (const grid of [this.equipment, this.inventory]) grid.setAttribute("role", "list");
    this.equipmentCells = EQUIPMENT_LAYOUT.map(() => this.equipment.appendChild(el("div", "lo-cell")));
    this.inventoryCellEls = Array.from({ length: SLOTS }, () => this.inventory.appendChild(el("div", "lo-cell")));
    this.body.append(
      this.none,
      this.row("Prayers", this.prayers),
      this.row("Spec", meter, this.specText),
      this.grid("Equipment", this.equipment),
      this.grid("Inventory", this.inventory),
      this.missing,
    );
    root.replaceChildren(this.toggle, this.body);
    this.toggle.addEventListener("click", () => this.setOpen(!this.open));
    this.showFold();
  }

  private row(label: string, ...content: HTMLElement[]): HTMLElement {
    const row = el("div", "lo-row");
    row.append(el("span", "lo-label", label), ...content);
    return row;
  }

  private grid(label: string, grid: HTMLElement): HTMLElement {
    const box = el("div", "lo-box");
    box.append(el("div", "lo-label", label), grid);
    return box;
  }

  setModel(model: TimelineModel | null): void {
    this.model = model;
    this.last = null;
    this.root.hidden = !model?.hasLoadout;
    if (Date.now() - this.forgotAt >= RETRY_PICTURES_MS) {
      this.failed.clear();
      this.forgotAt = Date.now();
    }
    this.sayMissing();
  }

  /** Names in place of pictures say why once, under the grids. */
  private sayMissing(): void {
    this.missing.hidden = !this.pictures || this.failed.size === 0;
  }

  setPictures(on: boolean | undefined): void {
    if (on === undefined || on === this.pictures) return;
    this.pictures = on;
    this.sayMissing();
    this.redraw();
  }

  private redraw(): void {
    this.last = null;
    if (this.moment !== null) this.update(this.moment);
  }

  update(t: number): void {
    this.moment = t;
    if (!this.model || this.root.hidden || !this.open) return;
    this.draw(this.model.loadoutAt(t));
  }

  private draw(now: Loadout): void {
    const last = this.last;
    if (last && (["prayers", "overhead", "spec", "equipment", "inventory"] as const).every((k) => last[k] === now[k])) return;
    this.last = now;
    this.none.hidden = !(now.prayers === null && now.spec === null && now.equipment === null && now.inventory === null);
    if (!last || last.prayers !== now.prayers || last.overhead !== now.overhead) this.drawPrayers(now);
    if (!last || last.spec !== now.spec) this.drawSpec(now.spec);
    if (!last || last.equipment !== now.equipment) this.drawEquipment(asList<WornItem>(now.equipment));
    if (!last || last.inventory !== now.inventory) this.drawInventory(asList<HeldItem>(now.inventory));
  }

  private drawPrayers(now: Loadout): void {
    const list = asList<string>(now.prayers);
    if (!list) {
      this.prayers.replaceChildren("–");
      return;
    }
    const overhead = typeof now.overhead === "string" ? now.overhead : null;
    const names = overhead ? [overhead, ...list.filter((p) => p !== overhead)] : list;
    if (!names.length) {
      this.prayers.replaceChildren("None");
      return;
    }
    this.prayers.replaceChildren(...names.map((name) => {
      const chip = prayerChip(name);
      if (name === overhead) {
        chip.classList.add("overhead");
        chip.title = "Overhead prayer";
      }
      return chip;
    }));
  }

  private drawSpec(spec: unknown): void {
    const value = typeof spec === "number" && Number.isFinite(spec) ? spec : null;
    this.specBar.style.width = `${value === null ? 0 : Math.min(100, Math.max(0, value))}%`;
    this.specText.textContent = value === null ? "–" : `${Math.round(value)}%`;
  }

  private drawEquipment(items: WornItem[] | null): void {
    this.equipment.classList.toggle("unknown", items === null);
    this.equipment.title = items === null ? "Rivira Voveze hadn't said yet what you wore here" : "";
    EQUIPMENT_LAYOUT.forEach((slot, i) => {
      const worn = slot && items ? items.find((x) => x.slot === slot) : undefined;
      const gap = slot === null || (slot === "quiver" && !worn);
      if (gap) return this.show(this.equipmentCells[i]!, { className: "lo-cell gap", title: "", item: null });
      const item = worn ? { id: worn.id, name: itemName(worn), qty: 1 } : null;
      const title = items === null ? "" : `${SLOT_NAMES[slot]}: ${item ? item.name : "empty"}`;
      this.show(this.equipmentCells[i]!, { className: `lo-cell slot-${slot}`, title, item });
    });
  }

  private drawInventory(items: HeldItem[] | null): void {
    this.inventory.classList.toggle("unknown", items === null);
    this.inventory.title = items === null ? "Rivira Voveze hadn't said yet what you carried here" : "";
    const cells = items ? inventoryCells(items) : Array<null>(SLOTS).fill(null);
    cells.forEach((cell, i) => {
      this.show(this.inventoryCellEls[i]!, { className: "lo-cell", title: cell ? inventoryTitle(cell) : "", item: cell });
    });
  }

  private show(cell: HTMLElement, want: CellShow): void {
    const picture = !!want.item && this.pictures && !this.failed.has(want.item.id);
    const key = JSON.stringify([want.className, want.title, want.item, picture]);
    if (this.keys.get(cell) === key) return;
    this.keys.set(cell, key);
    cell.className = want.className + (want.item && !picture ? " named" : "");
    cell.title = want.title;
    if (want.className.includes("gap")) cell.removeAttribute("role");
    else cell.setAttribute("role", "listitem");
    cell.replaceChildren();
    const item = want.item;
    if (!item) return;
    if (picture) {
      cell.append(itemPicture(item.id, item.name, this.source().itemIcon(item.id), (id) => this.pictureFailed(id, cell)));
    } else {
      cell.append(el("span", "item-name", item.name));
    }
    const label = stackLabel(item.qty);
    if (label) cell.append(el("span", `lo-qty ${label.tone}`, label.text));
  }

  private pictureFailed(id: number, cell: HTMLElement): void {
    this.failed.add(id);
    cell.classList.add("named");
    this.keys.delete(cell);
    this.sayMissing();
  }

  private setOpen(open: boolean): void {
    this.open = open;
    this.store(open);
    this.showFold();
    this.redraw();
  }

  private showFold(): void {
    this.root.classList.toggle("closed", !this.open);
    this.body.hidden = !this.open;
    this.toggle.title = this.open ? "Fold up the loadout" : FOLDED_TITLE;
    this.toggle.setAttribute("aria-expanded", String(this.open));
  }
}
