// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { Marker } from "../../../src/model/markers";
import { TimelineModel } from "../../../src/model/timeline_model";
import { PageStore } from "../../../src/page/page_store";
import type { DataSource } from "../../../src/sources/data_source";
import { TimelineView } from "../../../src/timeline/timeline_view";
import { footage, T0 } from "../timeline_answer";

let store: PageStore;
let root: HTMLElement;

/** A timeline on a fresh store with 100 s of footage and one regular monster's kill at 30 s open. */
beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = `<div id="tl"></div><div id="zoom"></div>`;
  root = document.getElementById("tl")!;
  store = new PageStore();
  const timeline = new TimelineView(root, store, {
    seek: () => {}, select: () => {}, clip: () => {}, ticks: () => [], holdVideo: () => {}, moment: () => {},
    source: () => ({}) as DataSource,
  }, document.getElementById("zoom")!);
  const answer = footage(100, { events: [{ type: "npc_kill", ts: T0 + 30_000, name: "Goblin" }] });
  const before = store.model;
  store.setReplay({ answer, model: new TimelineModel(answer), entry: null, source: {} as DataSource, friend: null });
  timeline.showReplay(before);
  store.replayReady();
});

const range = () => root.querySelector<HTMLElement>(".tl-range")!;
const kill = (): Marker => store.model!.markers.find((m) => m.kind === "kill")!;

describe("the timeline follows the page store", () => {
  it.each<[string, () => void, { hidden: boolean; suggested: boolean }]>([
    ["nothing chosen", () => {}, { hidden: true, suggested: false }],
    ["the user's points", () => store.setPoints({ begin: 10, end: 20 }), { hidden: false, suggested: false }],
    ["the selected fight's suggestion", () => store.setSelected(kill()), { hidden: false, suggested: true }],
    ["the selection cleared", () => {
      store.setSelected(kill());
      store.clearSelection();
    }, { hidden: true, suggested: false }],
  ])("shows the store's clip range: %s", (_name, act, expected) => {
    act();
    const shown = !range().hidden;
    expect({ hidden: !shown, suggested: shown && range().classList.contains("suggested") }).toEqual(expected);
  });

  it("marks the store's selected marker", () => {
    store.setSelected(kill());
    expect(root.querySelector(".tl-lane-kill .mk")!.classList.contains("selected")).toBe(true);
    store.setSelected(null);
    expect(root.querySelector(".tl-lane-kill .mk")!.classList.contains("selected")).toBe(false);
  });

  it("shows regular monsters' kills while the store says so", () => {
    expect(root.querySelectorAll(".tl-lane-kill .mk").length).toBe(1);
    store.setShowKills(false);
    expect(root.querySelectorAll(".tl-lane-kill .mk").length).toBe(0);
  });
});
