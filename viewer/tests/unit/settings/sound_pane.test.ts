// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setApiBaseForTests } from "../../../src/api/api";
import { micOptions, nextFill, scaledLevel, SoundPane, stateLine } from "../../../src/settings/sound_pane";
import { loadPage } from "../page";

const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

describe("the meter's scale", () => {
  it("draws -60 dBFS or less empty and full scale or more full", () => {
    expect(scaledLevel(0.001)).toBe(0);
    expect(scaledLevel(0.0005)).toBe(0);
    expect(scaledLevel(0)).toBe(0);
    expect(scaledLevel(1)).toBe(1);
    expect(scaledLevel(3)).toBe(1);
    expect(scaledLevel(0.5)).toBeCloseTo(0.8997, 3);
  });
  it("falls by at most 0.06 a tick and rises at once", () => {
    expect(nextFill(1, 0)).toBeCloseTo(0.94, 6);
    expect(nextFill(0.03, 0)).toBe(0);
    expect(nextFill(0.2, 1)).toBe(1);
  });
});

describe("the rows' state lines", () => {
  it.each([
    ["game", { state: "error", error: "Can't use the sound server: Connection refused" }, "Couldn't record it: Can't use the sound server: Connection refused"],
    ["game", { state: "error" }, "Couldn't record it: unknown error"],
    ["discord", { state: "on", note: "Discord isn't running" }, "Discord isn't running"],
    ["mic", { state: "on", missing: "USB Mic", device: "Built-in" }, "Microphone: USB Mic isn't connected; recording the System default"],
    ["game", { state: "off" }, ""],
  ] as const)("%s %j", (source, status, line) => {
    expect(stateLine(source, status)).toBe(line);
  });
});

describe("the microphone picker's options", () => {
  const list = [
    { id: "a", name: "Headset", isDefault: true },
    { id: "b", name: "USB Mic" },
    { id: "gone", name: "Old Mic", missing: true },
  ];
  it("names the default in its first option and keeps a saved unplugged one", () => {
    expect(micOptions(list, "gone")).toEqual([
      { value: "", label: "System default (Headset)" },
      { value: "a", label: "Headset" },
      { value: "b", label: "USB Mic" },
      { value: "gone", label: "Old Mic (not connected)" },
    ]);
  });
  it("says only what it knows while the list is unknown", () => {
    expect(micOptions(null, "x")).toEqual([
      { value: "", label: "System default" },
      { value: "x", label: "Chosen microphone" },
    ]);
  });
});

describe("the Sound pane", () => {
  let calls: string[];
  let level: number;
  beforeEach(() => {
    vi.useFakeTimers();
    loadPage();
    setApiBaseForTests("http://127.0.0.1:1");
    calls = [];
    level = 1;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init?: RequestInit) => {
        const path = new URL(url).pathname;
        calls.push(`${init?.method ?? "GET"} ${path}`);
        let body: unknown = {};
        if (path === "/api/audio/mics") body = [{ id: "m1", name: "Mic One", isDefault: true }];
        if (path === "/api/audio/meter") body = { level, name: "Mic One", from: "meter" };
        if (path === "/api/audio/meter/stop") return new Response(null, { status: 204 });
        return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
      }),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  let covered: boolean;
  function openPane(): SoundPane {
    covered = false;
    const pane = new SoundPane({ dialogOpen: () => true, covered: () => covered });
    el<HTMLInputElement>("set-audio-mic").checked = true;
    el("set-pane-sound").hidden = false;
    pane.open(null);
    return pane;
  }

  it("polls the meter while shown, lets the bar sink slowly, and stops once when hidden", async () => {
    const pane = openPane();
    await vi.advanceTimersByTimeAsync(350);
    expect(el("set-mic-meter").getAttribute("aria-valuenow")).toBe("100");
    expect(el<HTMLSelectElement>("set-mic-device").options[0]!.textContent).toBe("System default (Mic One)");
    level = 0;
    await vi.advanceTimersByTimeAsync(100);
    expect(Number(el("set-mic-meter").getAttribute("aria-valuenow"))).toBeGreaterThanOrEqual(94);
    // The dialog's tabs hide the pane.
    el("set-pane-sound").hidden = true;
    await vi.advanceTimersByTimeAsync(500);
    const meterCalls = calls.filter((c) => c === "GET /api/audio/meter").length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.filter((c) => c === "GET /api/audio/meter").length).toBe(meterCalls);
    expect(calls.filter((c) => c === "POST /api/audio/meter/stop")).toHaveLength(1);
    expect(pane.value()).toBeNull();
  });

  it("covering the window stops the polling", async () => {
    const pane = openPane();
    await vi.advanceTimersByTimeAsync(250);
    covered = true;
    pane.decide();
    await vi.advanceTimersByTimeAsync(500);
    expect(calls.filter((c) => c === "POST /api/audio/meter/stop")).toHaveLength(1);
  });

  it("shows the recorder's state per source and disables the level of a source that is off", () => {
    const pane = openPane();
    el<HTMLInputElement>("set-audio-game").checked = false;
    pane.renderStatus({ game: { state: "off" }, discord: { state: "on", note: "Discord isn't running" }, mic: { state: "error", error: "no microphone" } });
    expect(el<HTMLInputElement>("set-level-game").disabled).toBe(true);
    expect(el("set-audio-discord-state").textContent).toBe("Discord isn't running");
    expect(el("set-audio-discord-hint").hidden).toBe(true);
    expect(el("set-audio-mic-state").textContent).toBe("Couldn't record it: no microphone");
    expect(el("set-audio-mic-state").classList.contains("warn")).toBe(true);
    expect(el("set-level-mic-out").textContent).toBe("100 %");
  });
});
