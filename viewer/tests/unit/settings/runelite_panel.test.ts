// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { Status } from "../../../src/api/status";
import { RuneliteFixDialog, RuneliteSetupPanel } from "../../../src/settings/runelite_panel";

describe("the RuneLite panel's steps", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });

  it("keep an opened Details open, with its row, through later statuses", () => {
    const checklist = document.createElement("div");
    document.body.append(checklist);
    let lastMs = Date.now() - 5000;
    const panel = new RuneliteSetupPanel({ folder: document.createElement("div"), checklist, prefix: "" }, {
      page: { get status() { return { sources: { dink: { killCountMs: lastMs } } } as Status; } },
    });
    panel.renderSteps({ dink: { killCountMs: lastMs } });
    const row = checklist.querySelector<HTMLElement>("[data-source=dinkKills]")!;
    row.querySelector<HTMLButtonElement>("button.link")!.click();
    lastMs += 2000;
    panel.renderSteps({ dink: { killCountMs: lastMs } });
    expect(checklist.querySelector("[data-source=dinkKills]")).toBe(row);
    expect(document.getElementById("rl-step-dinkKills")!.hidden).toBe(false);
    expect(row.querySelector(".rl-num")!.textContent).toBe("✓");
  });
});

describe("the fix dialog", () => {
  it.each([[true], [false]])("warns of a profile synced to the RuneLite account (%s), with its Why?", (cloud) => {
    document.body.innerHTML = "";
    const dialog = new RuneliteFixDialog("", { done: () => {} });
    const plan = { changes: [], fingerprint: "f", hubMissing: [], killCountOthers: 0, killCountDiscord: 0 };
    dialog.open(plan, { id: 1, name: "Main", cloud });
    const warning = document.querySelector<HTMLElement>("#rl-fix-dialog .rl-synced")!;
    expect(warning.hidden).toBe(!cloud);
    expect(warning.firstChild!.textContent).toBe("This profile is synced to your RuneLite account");
    expect(warning.querySelector("details p")!.textContent).toMatch(/^Changes made here aren't uploaded, and RuneLite puts/);
  });
});
