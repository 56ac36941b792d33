import { describe, expect, it } from "vitest";
import {
  checkSummary, fixButton, fixedMessage, flagShort, heardFrom, neededDone, notices, undoneMessage, type RuneliteCheck,
} from "../../../src/model/runelite_model";

const now = Date.UTC(2026, 5, 15, 12);

function check(over: Partial<RuneliteCheck> = {}): RuneliteCheck {
  return {
    folder: { dir: "/home/me/.runelite", via: "default", valid: true, setting: null, settingProblem: null, others: [], reading: true },
    profile: { id: 1, name: "Main", by: "active", cloud: false, sync: false },
    profiles: [{ id: 1, name: "Main", sync: false }],
    steps: ["dinkKills", "dinkDeaths", "dink", "screenshots", "lootLogger", "combatLog", "tickButton"].map((id) => ({
      id, status: id === "screenshots" ? "set" : "notSet", items: [], notes: [],
    })),
    plan: { changes: [{ key: "k", step: "dinkKills", label: "L", from: "-", to: "on" }], fingerprint: "f", hubMissing: [], killCountOthers: 0, killCountDiscord: false },
    running: false,
    undo: null,
    flags: [],
    error: null,
    ...over,
  };
}

describe("the RuneLite panel's words", () => {
  it("the Fix button says why it can't fix", () => {
    expect(fixButton(null)).toEqual({ disabled: true, title: "Check RuneLite settings first" });
    expect(fixButton(check({ plan: null, error: "No RuneLite settings in /x" })).title).toBe("No RuneLite settings in /x");
    expect(fixButton(check({ plan: { ...check().plan!, changes: [] } })).title).toBe("Everything the app can set is set");
    expect(fixButton(check({ running: true }))).toEqual({ disabled: true, title: "RuneLite is running: close it first, or use Copy Dink setup" });
    expect(fixButton(check())).toEqual({ disabled: false, title: "Changes 1 settings in RuneLite's profile, after asking" });
  });

  it("summary, notices and flags", () => {
    expect(checkSummary(check()).text).toBe('1 of 7 steps set in the profile "Main"');
    expect(checkSummary(check({ error: "gone" }))).toEqual({ text: "Can't tell: gone", warn: true });
    const long = "An unknown flag whose first sentence runs on and on for well over seventy characters in all. More.";
    expect(flagShort("other", long)).toBe(`${long.slice(0, 67)}…`);
    const list = notices(check({ running: true, flags: [{ id: "cloud", text: "This profile is synced. More.", warn: true }] }));
    expect(list.map((n) => n.text)).toEqual([
      "RuneLite is running: close it to fix these, or use Copy Dink setup",
      "This profile is synced to your RuneLite account",
    ]);
    expect(list[1]!.why).toBe("This profile is synced. More.");
  });

  it("heard from and the needed steps", () => {
    expect(heardFrom("dinkKills", { dink: { killCountMs: now - 15000 } }, now)).toMatchObject({ done: true, title: "Last heard 15 s ago" });
    expect(heardFrom("tickButton", { tickButton: { calibratedRuns: 1 } }, now).text).toBe("In the video");
    expect(heardFrom("lootLogger", {}, now)).toEqual({ text: "Not yet", title: "Not heard from yet", done: false });
    expect(neededDone(check(), { dink: { lastMs: now } })).toBe(2);
  });

  it("what the fix and the undo say", () => {
    expect(fixedMessage([], false)).toBe("Nothing needed changing");
    expect(fixedMessage(["a"], false)).toBe("Changed 1 RuneLite setting. Start RuneLite to use them");
    expect(fixedMessage(["a", "b"], true)).toBe(
      "Changed 2 RuneLite settings. Start RuneLite to use them: it downloads the Plugin Hub plugins as it starts");
    expect(undoneMessage(["a"], [])).toBe("Put back 1 setting");
    expect(undoneMessage(["a", "b"], ["c"])).toBe("Put back 2 settings; 1 you changed since stays");
    expect(undoneMessage([], ["c", "d"])).toBe("Put back 0 settings; 2 you changed since stay");
  });
});
