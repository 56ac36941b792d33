// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import stackableText from "virtual:stackable-items";
import { decodeRanges, inventoryCells, isStackable, LoadoutPanel, stackLabel, type HeldItem } from "../../../src/panels/loadout";
import { LocalDataSource } from "../../../src/sources/local_source";
import { TimelineModel } from "../../../src/model/timeline_model";
import { rangeText, stackableIds } from "../../../tools/stackable-items.mjs";
import { footage, T0 } from "../timeline_answer";
import { pointApiAt } from "../page";
import { PageStore } from "../../../src/page/page_store";

const SHARK = 385;
const NOTED_SHARK = 386;
const COINS = 995;
const POTION = 139;
const HOSTILE = "<img src=x onerror=alert(1)>";

describe("the stackable items", () => {
  it("decodes ranges that start after the previous one's end", () => {
    expect([...decodeRanges("2,4,1,1,1.1,a")]).toEqual([2, 7, 9, 11, 13, 14, 25]);
  });

  it("are made at build time from the game table, and read back to the same ids", () => {
    const table = readFileSync(resolve(__dirname, "../../../../data/stackable-items.tsv"), "utf8");
    const ids = stackableIds(table);
    expect(rangeText(ids)).toBe(stackableText);
    expect([...decodeRanges(stackableText)]).toEqual(ids);
    expect(isStackable(COINS)).toBe(true);
    expect(isStackable(SHARK)).toBe(false);
  });

  it("hold the noted items, which always stack", () => {
    const first = [...decodeRanges(stackableText)].slice(0, 21);
    expect(first).toEqual([2, 7, 9, 11, 13, 14, 25, 29, 31, 34, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49]);
    expect(isStackable(NOTED_SHARK)).toBe(true);
  });

  it("writes runs of ids as one entry with its length", () => {
    expect(rangeText([2, 7, 9, 11, 13, 14, 25, 29, 31, 34, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49])).toBe("2,4,1,1,1.1,a,3,1,2,2,1.8,1");
  });
});

describe("inventoryCells", () => {
  const stacks = (id: number) => id === COINS;
  const taken = (n: number): HeldItem[] => Array.from({ length: n }, (_, i) => ({ id: 1000 + i, name: "Rock", qty: 1, slots: [i] }));
  const shown = (items: HeldItem[]) =>
    inventoryCells(items, stacks).flatMap((c, slot) => (c && c.id < 1000 ? [[slot, c.name, c.qty]] : []));

  it.each([
    ["4 sharks fill 4 slots of 1", [{ id: SHARK, name: "Shark", qty: 4 }], [[0, "Shark", 1], [1, "Shark", 1], [2, "Shark", 1], [3, "Shark", 1]]],
    ["100,000 coins fill one slot", [{ id: COINS, name: "Coins", qty: 100_000 }], [[0, "Coins", 100_000]]],
    ["99,999 coins fill one slot", [{ id: COINS, name: "Coins", qty: 99_999 }], [[0, "Coins", 99_999]]],
    ["6 potions with 25 slots taken collapse into one", [...taken(25), { id: POTION, name: "Prayer potion(4)", qty: 6 }], [[25, "Prayer potion(4)", 6]]],
    ["an item in slots 3 and 4 with quantity 5 shows 3 and 2", [{ id: SHARK, name: "Shark", qty: 5, slots: [3, 4] }], [[3, "Shark", 3], [4, "Shark", 2]]],
    ["named slots go first, the rest fill around them", [{ id: SHARK, qty: 2 }, { id: COINS, name: "Coins", qty: 9, slots: [0] }], [[0, "Coins", 9], [1, "Item 385", 1], [2, "Item 385", 1]]],
  ])("%s", (_what, items, cells) => {
    expect(shown(items as HeldItem[])).toEqual(cells);
  });

  it("leaves out what no slot is left for", () => {
    const cells = inventoryCells([...taken(27), { id: SHARK, qty: 1 }, { id: POTION, qty: 1 }], stacks);
    expect(cells[27]?.id).toBe(SHARK);
    expect(cells.some((c) => c?.id === POTION)).toBe(false);
  });

  it.each([
    [1, null],
    [99_999, { text: "99999", tone: "yellow" }],
    [100_000, { text: "100K", tone: "white" }],
    [9_999_999, { text: "9999K", tone: "white" }],
    [10_000_000, { text: "10M", tone: "green" }],
  ])("labels a stack of %d", (qty, label) => {
    expect(stackLabel(qty)).toEqual(label);
  });
});

describe("LoadoutPanel", () => {
  const states = {
    prayers: [[T0 + 1000, ["Piety", "Protect from Melee"], "Protect from Melee"]],
    spec: [[T0 + 1000, 100]],
    equipment: [[T0 + 1000, [{ slot: "weapon", id: 4151, name: "Abyssal whip" }, { slot: "head", id: 1, name: HOSTILE }]]],
    inventory: [[T0 + 1000, [{ id: SHARK, name: "Shark", qty: 4 }, { id: COINS, name: "Coins", qty: 100_000 }]]],
  };
  let root: HTMLElement;
  let stored: boolean[];

  beforeEach(() => {
    pointApiAt("http://127.0.0.1:37717");
    document.body.innerHTML = '<section id="loadout" hidden></section>';
    root = document.getElementById("loadout")!;
    stored = [];
  });
  afterEach(() => vi.useRealTimers());

  function panel(model = new TimelineModel(footage(10, { states: states as never }))) {
    const p = new LoadoutPanel(root, true, (open) => stored.push(open), () => new LocalDataSource(), new PageStore());
    p.setModel(model);
    return p;
  }

  it("shows the overhead prayer first, the spec, the gear and the inventory at the playhead", () => {
    const p = panel();
    p.update(5);
    const chips = [...root.querySelectorAll(".lo-prayers span")];
    expect(chips.map((c) => c.textContent)).toEqual(["Protect from Melee", "Piety"]);
    expect(chips[0]!.className).toBe("chip-pr pr-melee overhead");
    expect(root.querySelector(".lo-spec-text")!.textContent).toBe("100%");
    const titles = [...root.querySelectorAll(".lo-equip .lo-cell")].map((c) => (c as HTMLElement).title);
    expect(titles).toContain("Weapon: Abyssal whip");
    expect(titles).toContain(`Head: ${HOSTILE}`);
    expect(root.querySelectorAll(".lo-equip .gap")).toHaveLength(4);
    expect(root.querySelector(".lo-equip img[onerror]")).toBeNull();
    const inventory = [...root.querySelectorAll<HTMLElement>(".lo-inv .lo-cell")].map((c) => c.title).filter(Boolean);
    expect(inventory).toEqual(["Shark", "Shark", "Shark", "Shark", "Coins × 100,000"]);
    expect(root.querySelector(".lo-inv .lo-qty.white")!.textContent).toBe("100K");
  });

  it("stacks noted sharks into one slot", () => {
    const noted = { ...states, inventory: [[T0 + 1000, [{ id: NOTED_SHARK, name: "Shark", qty: 4 }]]] };
    const p = panel(new TimelineModel(footage(10, { states: noted as never })));
    p.update(5);
    const inventory = [...root.querySelectorAll<HTMLElement>(".lo-inv .lo-cell")].map((c) => c.title).filter(Boolean);
    expect(inventory).toEqual(["Shark × 4"]);
    expect(root.querySelector(".lo-inv .lo-qty.yellow")!.textContent).toBe("4");
  });

  it("says nothing is known yet before the first state", () => {
    const p = panel();
    p.update(0.5);
    expect(root.querySelector<HTMLElement>(".lo-none")!.hidden).toBe(false);
    expect(root.querySelector(".lo-inv")!.classList.contains("unknown")).toBe(true);
    expect(root.querySelector(".lo-prayers")!.textContent).toBe("–");
  });

  it("is hidden for a replay without loadout states", () => {
    panel(new TimelineModel(footage(10)));
    expect(root.hidden).toBe(true);
  });

  it("shows a failed picture's name and tries the picture again on a replay opened 5 minutes later", () => {
    vi.useFakeTimers({ now: T0 });
    const p = panel();
    p.update(5);
    const img = root.querySelector<HTMLImageElement>(".slot-weapon img")!;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:37717/icons/item/4151.png");
    const said = () => root.querySelector<HTMLElement>(".lo-missing")!;
    expect(said().hidden).toBe(true);
    img.dispatchEvent(new Event("error"));
    expect(root.querySelector(".slot-weapon")!.classList.contains("named")).toBe(true);
    expect(said().hidden).toBe(false);
    expect(said().textContent).toMatch(/^Some item pictures couldn't be downloaded/);
    p.setModel(new TimelineModel(footage(10, { states: states as never })));
    p.update(5);
    expect(root.querySelector(".slot-weapon img")).toBeNull();
    expect(root.querySelector(".slot-weapon .item-name")!.textContent).toBe("Abyssal whip");
    vi.setSystemTime(T0 + 5 * 60_000);
    p.setModel(new TimelineModel(footage(10, { states: states as never })));
    p.update(5);
    expect(root.querySelector(".slot-weapon img")).not.toBeNull();
    expect(said().hidden).toBe(true);
  });

  it("shows names only while item pictures are switched off", () => {
    const p = panel();
    p.update(5);
    p.setPictures(false);
    expect(root.querySelector(".lo-cell img")).toBeNull();
    p.setPictures(undefined);
    expect(root.querySelector(".lo-cell img")).toBeNull();
    p.setPictures(true);
    expect(root.querySelector(".slot-weapon img")).not.toBeNull();
  });

  it("folds up and remembers it", () => {
    const p = panel();
    p.update(5);
    root.querySelector<HTMLButtonElement>(".lo-toggle")!.click();
    expect(stored).toEqual([false]);
    expect(root.classList.contains("closed")).toBe(true);
    expect(root.querySelector<HTMLButtonElement>(".lo-toggle")!.title).toBe(
      "What you had on at the playhead: prayers, special attack, gear, inventory",
    );
  });
});
