// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { infoButton, InfoTips, placeTip } from "../../../src/base/info_tips";
import { hotkeyMatches } from "../../../src/dialogs/setup_wizard";

const rect = (left: number, top: number, width = 18, height = 18) => new DOMRect(left, top, width, height);

describe("where a tip goes", () => {
  const view = { width: 800, height: 600 };
  it.each([
    ["below the button, 24 px left of its centre", rect(100, 100), { left: 85, top: 124 }],
    ["above when it would come within 8 px of the bottom", rect(100, 540), { left: 85, top: 494 }],
    ["kept 8 px from the left edge", rect(0, 100), { left: 8, top: 124 }],
    ["kept 8 px from the right edge", rect(780, 100), { left: 592, top: 124 }],
  ])("%s", (_what, button, want) => {
    expect(placeTip(button, { width: 200, height: 40 }, view)).toEqual(want);
  });
});

describe("a dialog's info tips", () => {
  let dialog: HTMLDialogElement;
  let tips: InfoTips;
  let first: HTMLButtonElement;
  let second: HTMLButtonElement;
  let other: HTMLButtonElement;

  beforeEach(() => {
    document.body.innerHTML = "";
    dialog = document.createElement("dialog");
    dialog.id = "settings";
    first = infoButton("How the folder was found", "First tip");
    second = infoButton("Where the Dink address goes", "Second tip");
    other = document.createElement("button");
    dialog.append(first, second, other);
    document.body.append(dialog);
    tips = new InfoTips(dialog);
  });

  const point = (el: Element, type: "pointerover" | "pointerout") => el.dispatchEvent(new Event(type, { bubbles: true }));
  const shown = () => (tips.tip.hidden ? null : tips.tip.textContent);

  it("pointing shows the tip with the button described by it, leaving hides it", () => {
    point(first, "pointerover");
    expect(shown()).toBe("First tip");
    expect(tips.tip.getAttribute("role")).toBe("tooltip");
    expect(first.getAttribute("aria-describedby")).toBe("settings-tip");
    point(first, "pointerout");
    expect(shown()).toBeNull();
    expect(first.hasAttribute("aria-describedby")).toBe(false);
  });

  it("a click pins the tip against leaving and pointing elsewhere; a second click or a click elsewhere hides it", () => {
    first.click();
    point(first, "pointerout");
    point(second, "pointerover");
    expect(shown()).toBe("First tip");
    first.click();
    expect(shown()).toBeNull();
    second.click();
    expect(shown()).toBe("Second tip");
    other.click();
    expect(shown()).toBeNull();
  });

  it("Escape hides a shown tip and goes no further; with no tip it reaches the dialog's own handlers", () => {
    let reached = 0;
    dialog.addEventListener("keydown", () => reached++);
    first.focus();
    expect(shown()).toBe("First tip");
    first.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(shown()).toBeNull();
    expect(reached).toBe(0);
    first.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(reached).toBe(1);
  });

  it("the tip follows a changed text and survives the dialog drawing its contents anew", () => {
    first.dataset.tip = "Changed";
    point(first, "pointerover");
    expect(shown()).toBe("Changed");
    dialog.replaceChildren(first);
    point(first, "pointerover");
    expect(tips.tip.parentElement).toBe(dialog);
    dialog.dispatchEvent(new Event("close"));
    expect(shown()).toBeNull();
  });
});

describe("the setup guide's hotkey matching", () => {
  const press = (key: string, code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
    ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  it.each([
    ["Ctrl+Alt+R", press("r", "KeyR", { ctrlKey: true, altKey: true }), true],
    ["ctrl + alt + r", press("R", "KeyR", { ctrlKey: true, altKey: true }), true],
    ["Control+Option+R", press("®", "KeyR", { ctrlKey: true, altKey: true }), true],
    ["Ctrl+Alt+R", press("r", "KeyR", { ctrlKey: true }), false],
    ["Ctrl+Alt+R", press("r", "KeyR", { ctrlKey: true, altKey: true, shiftKey: true }), false],
    ["Ctrl+Alt+R", press("t", "KeyT", { ctrlKey: true, altKey: true }), false],
    ["CmdOrCtrl+Shift+5", press("%", "Digit5", { ctrlKey: true, shiftKey: true }), true],
    ["Super+F9", press("F9", "F9", { metaKey: true }), true],
    ["Win+F9", press("F9", "F9"), false],
  ])("%s against %o is %s", (text, e, want) => {
    expect(hotkeyMatches(text, e)).toBe(want);
  });
});
