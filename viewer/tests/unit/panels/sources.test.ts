// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { anySourceOk, runeliteFolderHow, sourceRows, SourcesPopover } from "../../../src/panels/sources";
import type { Status } from "../../../src/api/status";
import { loadPage } from "../page";

const now = Date.UTC(2026, 5, 15, 12);

describe("source rows", () => {
  it("a fresh status names nothing heard yet and nothing is ok", () => {
    const rows = sourceRows({ sources: {}, sourcesActive: true }, now);
    expect(rows.map((r) => [r.name, r.when, r.ok])).toEqual([
      ["Dink", "nothing yet", false],
      ["Rivira Voveze", "nothing yet", false],
      ["Screenshots", "nothing yet", false],
      ["Loot Logger", "nothing yet", false],
      ["Tick snapping", "not found yet", false],
    ]);
    expect(rows[4]!.gives).toBe('Frame-exact ← → from the Report Button set to "Game Ticks"');
    expect(anySourceOk(rows)).toBe(false);
  });

  it("recent reports are ok; files are only read while the watcher runs", () => {
    const s: Status = {
      sourcesActive: false,
      sources: {
        dink: { lastMs: now - 5 * 60_000, killCountMs: null, deathMs: now - 3 * 3600_000 },
        combatLog: { file: "combat_log-3.txt", lastLineMs: now - 1000, linesParsed: 1, parseErrors: 2 },
        tickButton: { calibratedRuns: 1 },
      },
    };
    const rows = sourceRows(s, now);
    expect(rows[0]).toMatchObject({ ok: true, when: "5 min ago", detail: "Kill count nothing yet · death 3 h ago" });
    expect(rows[1]).toMatchObject({
      ok: false, when: "not reading RuneLite's files", detail: "combat_log-3.txt · 1 line", warning: "2 lines not understood",
    });
    expect(rows[4]).toMatchObject({ ok: true, when: "on", detail: "Found in 1 recording" });
    expect(sourceRows({ ...s, sourcesActive: true }, now)[1]!.ok).toBe(true);
    expect(anySourceOk(rows)).toBe(true);
  });

  it("a report older than a day is not ok", () => {
    const rows = sourceRows({ sources: { dink: { lastMs: now - 86_400_001 } } }, now);
    expect(rows[0]!.ok).toBe(false);
  });

  it.each([
    [{ via: "setting", valid: true }, "picked by you"],
    [{ via: "default", valid: true }, "found via your home folder"],
    [{ via: "odd", valid: true }, "found automatically"],
    [{ via: "launcher", valid: false }, "no RuneLite settings there yet"],
  ])("how the folder was found: %j", (folder, want) => expect(runeliteFolderHow(folder)).toBe(want));
});

describe("popover", () => {
  beforeEach(loadPage);

  it("toggles, escapes outside text, and closes on Escape and a press outside", () => {
    const pop = new SourcesPopover(() => {});
    const chip = document.getElementById("sources-info")!;
    pop.apply({
      sourcesActive: true,
      sources: { combatLog: { file: "<b>x</b>.txt", lastLineMs: Date.now(), linesParsed: 3 }, runeliteDir: { dir: "/home/<me>", via: "setting" } },
    });
    expect(chip.className).toBe("chip chip-btn ok");
    chip.click();
    expect(chip.getAttribute("aria-expanded")).toBe("true");
    const list = document.getElementById("sources-list")!;
    expect(list.querySelector("li b b")).toBeNull();
    expect(list.textContent).toContain("<b>x</b>.txt · 3 lines");
    expect(list.textContent).toContain("Files from /home/<me> picked by you");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(pop.isOpen()).toBe(false);
    chip.click();
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(pop.isOpen()).toBe(false);
  });

  it("without a status the list says the recorder can't be reached", () => {
    const pop = new SourcesPopover(() => {});
    pop.apply(null);
    pop.setOpen(true);
    expect(document.getElementById("sources-info")!.className).toBe("chip chip-btn off");
    expect(document.getElementById("sources-list")!.textContent).toBe("Can't reach the recorder");
  });
});
