// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compareOffer, CompareView, killInReplay, killsListStart } from "../../../src/panels/compare_view";
import type { Marker } from "../../../src/model/markers";
import type { KeptEntry } from "../../../src/panels/saved_list";
import { TimelineModel } from "../../../src/model/timeline_model";
import { VolumeControl } from "../../../src/player/volume";
import { footage, T0 } from "../timeline_answer";
import { pointApiAt } from "../page";

const HOSTILE = "<img src=x onerror=alert(1)>";

function entry(id: string, fightSecs: number | null, focusMs: number, more: Partial<KeptEntry> = {}): KeptEntry {
  return {
    id, kind: "boss", title: "Vorkath", detail: "", createdMs: focusMs, focusMs, durationSecs: 60, sizeBytes: 1,
    starred: false, bossKey: "vorkath", fightSecs, ...more,
  } as KeptEntry;
}

describe("compareOffer", () => {
  const items = [entry("a", 90, 1000), entry("b", 70, 2000), entry("c", null, 3000), entry("d", 70, 500), entry("f", 60, 9000, { kind: "imported" })];

  it("offers the other own kills fastest first, ties newest first, and preselects the PB", () => {
    const { offered, chosen } = compareOffer({ kept: items[0]! }, { items, summary: { pbId: "b", pbSecs: 70 } });
    expect(offered.map((e) => e.id)).toEqual(["b", "d", "c"]);
    expect(chosen?.id).toBe("b");
  });

  it("preselects the fastest, the earlier of equals, when the PB isn't offered", () => {
    const { chosen } = compareOffer({ kept: items[1]! }, { items, summary: { pbId: "b", pbSecs: 70 } });
    expect(chosen?.id).toBe("d");
  });

  it("offers a friend's replay only own boss kills with the same boss key", () => {
    const friend = entry("f", 60, 9000, { kind: "imported" });
    const other = entry("z", 50, 100, { bossKey: "zulrah" });
    const { offered } = compareOffer({ kept: friend }, { items: [...items, other], summary: null });
    expect(offered.map((e) => e.id)).toEqual(["b", "d", "a", "c"]);
  });
});

describe("a kill of the Kills list compared", () => {
  const kill = { type: "boss_kc", source: "dink", ts: T0 + 50_000, boss: "Vorkath", kc: 12 };
  const model = (snapshot: number, secs: number) => new TimelineModel({ ...footage(secs, { events: [kill] as never }), snapshot });

  it("is found again in the replay refreshed since it was picked, with its newer snapshot", () => {
    const picked = model(1, 60);
    const start = { model: picked, marker: picked.markers[0]!, audible: true, friend: false };
    const found = killInReplay(start, model(9, 80));
    expect(found?.model.snapshot).toBe(9);
    expect(found?.marker.ts).toBe(kill.ts);
    expect(killInReplay(start, null)?.model.snapshot).toBe(1);
  });

  it("whose footage has gone since is not found", () => {
    const picked = model(1, 60);
    const start = { model: picked, marker: picked.markers[0]!, audible: true, friend: false };
    const trimmed = new TimelineModel({ ...footage(60, { events: [kill] as never }), snapshot: 9, segments: footage(60).segments.slice(26) });
    expect(killInReplay(start, trimmed)).toBeNull();
  });
});

describe("killsListStart", () => {
  const marker = (more: Partial<Marker>): Marker => ({
    kind: "boss", t: 400, tStart: null, ts: T0 + 400_000, label: "Vorkath", detail: "", icon: null, chest: false,
    fightSecs: null, startTick: null, stats: null, killId: null, ...more,
  });

  it("starts a kill without a known fight start 190 s before it", () => {
    expect(killsListStart(new TimelineModel(footage(600)), marker({}))).toBe(210);
  });

  it("starts a raid chest 10 s before its encounter", () => {
    const events = [{ type: "instance", ts: T0 + 100_000, inInstance: true, encounter: "Theatre of Blood", kind: "raid" }];
    const model = new TimelineModel(footage(2000, { events: events as never }));
    expect(killsListStart(model, marker({ t: 1300, chest: true }))).toBe(90);
  });

  it("starts at the fight start when it is known", () => {
    expect(killsListStart(new TimelineModel(footage(600)), marker({ tStart: 350 }))).toBe(350);
  });
});

describe("CompareView picking", () => {
  let toasts: string[];
  let view: CompareView;

  beforeEach(() => {
    pointApiAt("http://127.0.0.1:37717");
    document.body.innerHTML =
      '<section id="compare" hidden></section><dialog id="compare-pick"></dialog><video id="v"></video>' +
      '<button id="mute"></button><input id="vol" type="range">';
    toasts = [];
    const sound = new VolumeControl(document.querySelector("video")!, document.querySelector("#mute")!, document.querySelector("#vol")!);
    view = new CompareView(document.querySelector("#compare")!, document.querySelector("#compare-pick")!, {
      toast: (t) => toasts.push(t), pauseMain: () => {}, sound, replay: () => ({ model: null, openSaved: null, audible: false }),
      reload: () => {}, bossIcon: () => null,
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  function answering(body: unknown): void {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } })));
  }

  it("tells there's no other saved kill to compare with", async () => {
    const only = entry("a", 90, 1000);
    answering({ items: [only], summary: null });
    await view.choose({ kept: only });
    expect(toasts).toEqual(["There's no other saved Vorkath kill to compare with yet"]);
  });

  it("tells a friend's replay there's no own kill to compare with", async () => {
    answering({ items: [], summary: null });
    await view.choose({ kept: entry("f", 60, 1, { kind: "imported" }) });
    expect(toasts).toEqual(["You have no saved Vorkath kill to compare with yet"]);
  });

  it("lists the offered kills with the PB checked, titles as text", async () => {
    const start = entry("a", 90, 1000, { title: HOSTILE });
    answering({ items: [start, entry("b", 70, 2000), entry("c", 80, 3000)], summary: { pbId: "b", pbSecs: 70 } });
    await view.choose({ kept: start });
    expect(document.getElementById("cmp-pick-title")!.textContent).toBe(`Compare with another ${HOSTILE} kill`);
    const radios = [...document.querySelectorAll<HTMLInputElement>("input[name=cmp-with]")];
    expect(radios.map((r) => [r.value, r.checked])).toEqual([["b", true], ["c", false]]);
    expect(document.querySelector(".tag-pb")).not.toBeNull();
  });
});
