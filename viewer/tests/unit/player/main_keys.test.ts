// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { handleMainKey, type KeyActions } from "../../../src/player/main_keys";

function actions(menuOpen = false): KeyActions & { calls: string[] } {
  const calls: string[] = [];
  const note = (name: string) => () => void calls.push(name);
  return {
    calls,
    dialogOpen: () => false,
    closeMenu: () => {
      calls.push("closeMenu");
      return menuOpen;
    },
    playOrPause: note("play"),
    stepTick: (d) => void calls.push(`tick${d}`),
    seekBy: (s) => void calls.push(`seek${s}`),
    stepMarker: (d) => void calls.push(`marker${d}`),
    setPoint: (w) => void calls.push(w),
    toggleLoop: note("loop"),
    keep: note("keep"),
    toggleMute: note("mute"),
    live: note("live"),
    zoomIn: note("zoomIn"),
    zoomOut: note("zoomOut"),
    toggleZoom: note("toggleZoom"),
    deleteFootage: note("delete"),
    clearSelection: note("clear"),
    saveRange: note("save"),
    share: note("share"),
  };
}

function press(key: string, target: EventTarget | null, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key, cancelable: true, ...init });
  Object.defineProperty(e, "target", { value: target });
  return e;
}

describe("main keys", () => {
  it.each([
    ["K", "keep"], ["k", "keep"], [" ", "play"], ["b", "begin"], ["O", "end"], ["=", "zoomIn"], ["_", "zoomOut"],
    ["[", "marker-1"], ["r", "loop"], ["Delete", "delete"],
  ])("%s acts", (key, call) => {
    const a = actions();
    const e = press(key, document.body);
    expect(handleMainKey(e, a)).toBe(true);
    expect(a.calls).toContain(call);
    expect(e.defaultPrevented).toBe(true);
  });

  it("leaves K typed in a search box to the box", () => {
    const a = actions();
    const input = document.createElement("input");
    input.type = "search";
    expect(handleMainKey(press("k", input), a)).toBe(false);
    expect(a.calls).toEqual([]);
  });

  it("lets a checkbox pass keys on and a slider keep only its arrows", () => {
    const box = document.createElement("input");
    box.type = "checkbox";
    expect(handleMainKey(press("k", box), actions())).toBe(true);
    const slider = document.createElement("input");
    slider.type = "range";
    expect(handleMainKey(press("ArrowLeft", slider), actions())).toBe(false);
    expect(handleMainKey(press("k", slider), actions())).toBe(true);
  });

  it("closes an open menu with Escape before clearing the selection", () => {
    const open = actions(true);
    handleMainKey(press("Escape", document.body), open);
    expect(open.calls).toEqual(["closeMenu"]);
    const closed = actions(false);
    handleMainKey(press("Escape", document.body), closed);
    expect(closed.calls).toEqual(["closeMenu", "clear"]);
  });

  it("takes only Ctrl+S and Ctrl+Shift+S", () => {
    const a = actions();
    expect(handleMainKey(press("s", document.body, { ctrlKey: true }), a)).toBe(true);
    expect(handleMainKey(press("S", document.body, { ctrlKey: true, shiftKey: true }), a)).toBe(true);
    expect(handleMainKey(press("k", document.body, { ctrlKey: true }), a)).toBe(false);
    expect(a.calls).toEqual(["save", "share"]);
  });

  it("does nothing while a dialog is open or Alt is held", () => {
    const a = { ...actions(), dialogOpen: vi.fn(() => true) };
    expect(handleMainKey(press("k", document.body), a)).toBe(false);
    expect(handleMainKey(press("k", document.body, { altKey: true }), actions())).toBe(false);
  });
});
