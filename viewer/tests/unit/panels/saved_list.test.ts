// @vitest-environment happy-dom
// The Saved tab's query rules and rows, on the page's own markup with a stubbed API.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../../src/api/api";
import { displayKind, filterOf, queryOf, SavedList, viewingText, type KeptEntry } from "../../../src/panels/saved_list";
import { loadPage } from "../page";
import { PageStore } from "../../../src/page/page_store";

function entry(fields: Partial<KeptEntry>): KeptEntry {
  return {
    id: "1", kind: "manual", title: "", detail: "", createdMs: 0, focusMs: 0, durationSecs: 12, sizeBytes: 2 ** 20,
    starred: false, ...fields,
  };
}

describe("the query of the filter and the search box", () => {
  it("reads each filter value and trims the search", () => {
    expect(queryOf("", "")).toEqual({});
    expect(queryOf("boss:zulrah", "  zul ")).toEqual({ boss: "zulrah", q: "zul" });
    expect(queryOf("kind:death", "   ")).toEqual({ kind: "death" });
    expect(queryOf("kind:clip", "")).toEqual({});
    expect(queryOf("boss:", "")).toEqual({});
    expect(filterOf({ boss: "vorkath", kind: "boss" })).toBe("boss:vorkath");
    expect(filterOf({ kind: "imported" })).toBe("kind:imported");
  });

  it("gives a friend's replay the kind its sender saved", () => {
    expect(displayKind(entry({ kind: "imported", replayKind: "death" }))).toBe("death");
    expect(displayKind(entry({ kind: "boss", imported: true, bossKey: "zulrah" }))).toBe("boss");
    expect(displayKind(entry({ kind: "imported" }))).toBe("manual");
    expect(displayKind(entry({ kind: "bookmark" }))).toBe("bookmark");
  });
});

describe("the viewing chip", () => {
  const now = new Date(2026, 5, 10, 15, 0).getTime();
  const hour = 3_600_000;

  it.each([
    ["one's own replay by its focus time", entry({ title: "Vorkath", focusMs: now - hour }), /^Saved · Vorkath · Today \d\d.\d\d$/],
    ["a friend's replay by the day it came", entry({ kind: "imported", imported: true, title: "Zulrah", createdMs: now - 24 * hour }), /^Friend's replay · Zulrah · imported yesterday$/],
    ["a friend's replay of an earlier day without its time", entry({ kind: "imported", title: "Zulrah", createdMs: now - 24 * 9 * hour }), /^Friend's replay · Zulrah · imported [^:·]+$/],
  ])("names %s", (_what, e, text) => {
    expect(viewingText(e, now)).toMatch(text);
  });
});

describe("SavedList on the page", () => {
  beforeEach(() => {
    loadPage();
    document.getElementById("panel-saved")!.hidden = false;
  });

  it("draws rows with text only and the summary line, and falls back to Everything for a gone boss", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const gone = { bossKey: "gone", title: "Gone", icon: null, count: 1, avgFightSecs: null, pbSecs: null, pbId: null };
    const answers = [
      { items: [], totalBytes: 0, bosses: [gone], summary: gone },
      { items: [], totalBytes: 0, bosses: [], summary: null },
      {
        items: [entry({ id: "7", kind: "imported", imported: true, title: hostile, detail: hostile })],
        totalBytes: 3 * 2 ** 30, bosses: [], summary: null,
      },
    ];
    const kept = vi.spyOn(api, "kept").mockImplementation(async () => answers.shift() ?? answers[0]);
    const list = new SavedList({ open: () => {}, leave: async () => {}, toast: () => {} }, new PageStore());
    list.query = { boss: "gone" };
    await list.refresh();
    expect(kept).toHaveBeenLastCalledWith({ boss: "gone" });
    await list.refresh();  // the boss's last entry went: the filter falls back to Everything
    expect(kept).toHaveBeenLastCalledWith({});
    const row = document.querySelector<HTMLElement>("#saved-list .sv-item")!;
    expect(row.dataset.id).toBe("7");
    expect(row.querySelector(".sv-title")!.textContent).toBe(hostile);
    expect(row.querySelector("img[src='x']")).toBeNull();
    expect(document.getElementById("saved-summary")!.textContent).toBe("1 replay · 3.0 GB");
    kept.mockRestore();
  });

  it("shows the viewing chip, titled by the detail, only while a saved replay is open", () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const list = new SavedList({ open: () => {}, leave: async () => {}, toast: () => {} }, new PageStore());
    const chip = document.getElementById("viewing-info")!;
    list.setReplay({ kept: entry({ kind: "imported", imported: true, title: hostile, detail: "KC 12" }) });
    expect(document.getElementById("saved-nav")!.hidden).toBe(false);
    expect(chip.hidden).toBe(false);
    expect(chip.textContent).toMatch(/^Friend's replay · <img src=x onerror=alert\(1\)> · imported /);
    expect(chip.querySelector("img")).toBeNull();
    expect(chip.title).toBe("KC 12");
    list.setReplay({ kept: null });
    expect(document.getElementById("saved-nav")!.hidden).toBe(true);
    expect(chip.hidden).toBe(true);
  });

  it("offers Copy link in the top bar for a friend's replay with a share link, copying it as the row's Copy does", async () => {
    const toasts: string[] = [];
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const list = new SavedList({ open: () => {}, leave: async () => {}, toast: (t) => toasts.push(t) }, new PageStore());
    const chip = document.getElementById("btn-copy-link") as HTMLButtonElement;
    expect(chip.previousElementSibling!.id).toBe("btn-compare");
    list.setReplay({ kept: entry({ kind: "boss", title: "Zulrah" }) });
    expect(chip.hidden).toBe(true);
    list.setReplay({ kept: entry({ kind: "imported", imported: true, shareUrl: "https://tickreel.example/c/x" }) });
    expect(chip.hidden).toBe(false);
    expect(chip.textContent).toBe("Copy link");
    chip.click();
    await vi.waitFor(() => expect(toasts).toEqual(["Copied the link to your friend's share page"]));
    expect(writeText).toHaveBeenCalledWith("https://tickreel.example/c/x");
    vi.unstubAllGlobals();
  });

  it("says what an empty library is for", async () => {
    const kept = vi.spyOn(api, "kept").mockResolvedValue({ items: [], totalBytes: 0, bosses: [], summary: null });
    const list = new SavedList({ open: () => {}, leave: async () => {}, toast: () => {} }, new PageStore());
    await list.refresh();
    expect(document.querySelector("#saved-list .side-empty")!.textContent).toContain("saved here automatically");
    kept.mockRestore();
  });
});
