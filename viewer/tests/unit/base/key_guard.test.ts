// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { blocksKey, installBrowserKeyGuard, isEditable } from "../../../src/base/key_guard";

const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });

describe("browser shortcut guard", () => {
  it.each<[string, KeyboardEventInit, boolean]>([
    ["F5", { key: "F5" }, true],
    ["F3", { key: "F3" }, true],
    ["BrowserBack", { key: "BrowserBack" }, true],
    ["F12", { key: "F12" }, true],
    ["Ctrl+R", { key: "r", ctrlKey: true }, true],
    ["Ctrl+P", { key: "p", ctrlKey: true }, true],
    ["Ctrl+F", { key: "F", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+S on another layout", { key: "ы", code: "KeyS", ctrlKey: true }, true],
    ["Ctrl+=", { key: "=", ctrlKey: true }, true],
    ["Ctrl+0", { key: "0", ctrlKey: true }, true],
    ["Ctrl+Shift+I", { key: "I", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+Shift+C", { key: "C", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+C (copy)", { key: "c", ctrlKey: true }, false],
    ["Ctrl+A", { key: "a", ctrlKey: true }, false],
    ["Alt+Left", { key: "ArrowLeft", altKey: true }, true],
    ["Ctrl+Alt+Left", { key: "ArrowLeft", altKey: true, ctrlKey: true }, false],
    ["Ctrl+Alt+R", { key: "r", altKey: true, ctrlKey: true }, false],
    ["Meta+R", { key: "r", metaKey: true, ctrlKey: true }, false],
    ["Space", { key: " " }, false],
    ["ArrowRight", { key: "ArrowRight" }, false],
  ])("%s blocked: %s", (_name, init, want) => expect(blocksKey(key(init))).toBe(want));

  it("developer mode lets F12 and Ctrl+Shift+I through", () => {
    expect(blocksKey(key({ key: "F12" }), true)).toBe(false);
    expect(blocksKey(key({ key: "I", ctrlKey: true, shiftKey: true }), true)).toBe(false);
  });

  it("cancels the browser's action while the page's own handlers still see the key", () => {
    installBrowserKeyGuard(window);
    const seen: Array<[string, boolean]> = [];
    window.addEventListener("keydown", (e) => seen.push([e.key, e.defaultPrevented]));
    document.body.dispatchEvent(key({ key: "s", ctrlKey: true }));
    document.body.dispatchEvent(key({ key: "ArrowLeft" }));
    expect(seen).toEqual([["s", true], ["ArrowLeft", false]]);
  });

  it("keeps the context menu in text fields only, and blocks the back and forward mouse buttons", () => {
    installBrowserKeyGuard(window);
    document.body.innerHTML = '<textarea id="t"></textarea><input id="n" type="checkbox"><div id="d"></div>';
    const menu = (id: string) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(menu("t")).toBe(false);
    expect(menu("n")).toBe(true);
    expect(menu("d")).toBe(true);
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 3 });
    document.body.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    const left = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
    document.body.dispatchEvent(left);
    expect(left.defaultPrevented).toBe(false);
  });

  it("editable targets", () => {
    document.body.innerHTML = '<input id="a"><input id="b" type="password"><input id="c" type="range"><div id="d" contenteditable="true"></div>';
    expect(["a", "b", "c"].map((id) => isEditable(document.getElementById(id)))).toEqual([true, true, false]);
  });
});
