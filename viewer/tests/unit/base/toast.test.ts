// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { quickClipNotice } from "../../../src/model/quick_clip";
import { makeToast } from "../../../src/base/toast";

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="toast" hidden></div>';
});
afterEach(() => vi.useRealTimers());

describe("toast", () => {
  it("a second toast replaces the first and restarts the timer", () => {
    const el = document.getElementById("toast")!;
    const { showToast } = makeToast(el);
    showToast("first");
    vi.advanceTimersByTime(3000);
    showToast("<b>second</b>", undefined, undefined, false, "export");
    expect(el.textContent).toBe("<b>second</b>");
    expect(el.querySelector("b")).toBeNull();
    expect(el.dataset.owner).toBe("export");
    vi.advanceTimersByTime(3999);
    expect(el.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(el.hidden).toBe(true);
  });

  it("an action button hides the toast then runs; with a label it stays 8 s; sticky stays", () => {
    const el = document.getElementById("toast")!;
    const { showToast } = makeToast(el);
    const action = vi.fn(() => expect(el.hidden).toBe(true));
    const extra = vi.fn();
    showToast("Saved", "Show in folder", action, false, "", { label: "Share", action: extra });
    expect([...el.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Show in folder", "Share"]);
    vi.advanceTimersByTime(7999);
    expect(el.hidden).toBe(false);
    el.querySelector("button")!.click();
    expect(action).toHaveBeenCalledTimes(1);
    showToast("Stays", undefined, undefined, true);
    vi.advanceTimersByTime(60_000);
    expect(el.hidden).toBe(false);
  });
});

describe("where the toast sits", () => {
  const boxed = (left: number, top: number, width: number, height: number) => {
    const area = document.createElement("div");
    area.getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;
    return area;
  };

  it("at the bottom of the footage's area, centred on it and no wider, clear of the controls below and beside it", () => {
    const el = document.getElementById("toast")!;
    window.innerHeight = 900;
    const { showToast } = makeToast(el, () => boxed(0, 60, 1000, 600));
    showToast("Saved");
    expect([el.style.left, el.style.bottom, el.style.maxWidth]).toEqual(["500px", "252px", "976px"]);
  });

  it("where the area doesn't show, the style sheet's place", () => {
    const el = document.getElementById("toast")!;
    const { showToast } = makeToast(el, () => boxed(0, 0, 0, 0));
    showToast("Saved");
    expect([el.style.left, el.style.bottom]).toEqual(["", ""]);
  });
});

describe("quick clip words", () => {
  it.each([
    [{ kind: "last", state: "saving", secs: 30 }, "Saving the last 30 s…", null],
    [{ kind: "last", state: "failed", secs: 120 }, "Couldn't save the last 2 min: unknown error", null],
    [{ kind: "last", state: "saved", secs: 29.7, path: "/v/Tickreel/clip 1.mp4" }, "Saved the last 30 s: clip 1.mp4", "/v/Tickreel/clip 1.mp4"],
    [{ kind: "highlight", state: "saving", title: "" }, "Saving a highlight clip: highlight…", null],
    [{ kind: "highlight", state: "failed", title: "Zulrah", error: "disk full" }, "Couldn't save the highlight clip Zulrah: disk full", null],
    [{ kind: "highlight", state: "saved", title: "Zulrah", secs: 45, path: "/v/z.mp4" }, "Highlight clip saved: Zulrah (45 s)", "/v/z.mp4"],
  ])("%j", (payload, text, reveal) => expect(quickClipNotice(payload)).toEqual({ text, reveal }));
});
