// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { loadPref, loadTypedPref, PREF_DEFAULTS, savePref } from "../../../src/base/prefs";

beforeEach(() => localStorage.clear());

describe("preferences", () => {
  it("a stored value is read back under the tickreel. prefix as JSON", () => {
    savePref("speed", 2);
    expect(localStorage.getItem("tickreel.speed")).toBe("2");
    expect(loadPref("speed", 1)).toBe(2);
  });

  it.each(["{not json", "undefined", ""])("invalid JSON %j reads as the default", (text) => {
    localStorage.setItem("tickreel.loop", text);
    expect(loadPref("loop", false)).toBe(false);
  });

  it("a missing key reads as the default", () => {
    expect(loadPref("sideTab", "kills")).toBe("kills");
  });

  it.each<[keyof typeof PREF_DEFAULTS, string]>([
    ["volume", '"loud"'], ["muted", "1"], ["timeMode", "3"], ["pencil", "[1,2]"], ["progressBoss", "7"], ["speed", "null"],
  ])("%s stored as %s (the wrong kind) reads as its default", (name, text) => {
    localStorage.setItem(`tickreel.${name}`, text);
    expect(loadTypedPref(name)).toEqual(PREF_DEFAULTS[name]);
  });

  it("every preference has its listed default", () => {
    expect(PREF_DEFAULTS).toEqual({
      volume: 1, muted: false, loop: false, speed: 1, timeMode: "clock", sideTab: "kills", showKills: true,
      showMoments: true, showAttacks: true, loadoutOpen: true, pencil: {}, exportOverlay: {}, exportSound: {},
      feedbackName: "", progressBoss: null, settingsCategory: "recording",
    });
  });

  it("a storage that refuses to write is ignored", () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new Error("QuotaExceededError"); };
    try {
      expect(() => savePref("volume", 0.5)).not.toThrow();
    } finally {
      Storage.prototype.setItem = original;
    }
  });
});
