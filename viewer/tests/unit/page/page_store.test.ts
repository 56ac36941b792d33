// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { Status } from "../../../src/api/status";
import { savePref } from "../../../src/base/prefs";
import type { KeptEntry } from "../../../src/api/kept";
import type { Marker } from "../../../src/model/markers";
import { TimelineModel } from "../../../src/model/timeline_model";
import { PageStore, type PageChange, type Replay } from "../../../src/page/page_store";
import type { DataSource } from "../../../src/sources/data_source";
import { footage } from "../timeline_answer";

const boss = { kind: "boss", t: 50, tStart: 30, ts: 1, label: "Vorkath" } as Marker;
const bookmark = { kind: "bookmark", t: 80, tStart: null, ts: 2, label: "Here" } as Marker;

function replay(entry: Partial<KeptEntry> | null = null, secs = 100): Replay {
  const answer = footage(secs);
  return {
    answer, model: new TimelineModel(answer), entry: entry as KeptEntry | null, source: {} as DataSource, friend: null,
  };
}

/** A store with a replay open and the changes it tells from then on. */
function opened(entry: Partial<KeptEntry> | null = null): { store: PageStore; told: PageChange[] } {
  const store = new PageStore();
  store.setReplay(replay(entry));
  store.replayReady();
  const told: PageChange[] = [];
  store.subscribe((c) => told.push(c));
  return { store, told };
}

beforeEach(() => localStorage.clear());

describe("the page store", () => {
  it.each<[string, (s: PageStore) => void, PageChange[]]>([
    ["a replay opened", (s) => s.setReplay(replay()), ["replay"]],
    ["the replay set up", (s) => s.replayReady(), ["ready", "selected", "range"]],
    ["the time mode", (s) => s.setTimeMode("video"), ["mode"]],
    ["a marker selected", (s) => s.setSelected(boss), ["selected", "range"]],
    ["the clip points", (s) => s.setPoints({ begin: 1, end: 5 }), ["range"]],
    ["the selection cleared", (s) => s.clearSelection(), ["selected", "range"]],
    ["a status", (s) => s.setStatus({} as Status), ["status"]],
    ["the window covered", (s) => s.setCovered(true), ["covered"]],
    ["regular monsters' kills", (s) => s.setShowKills(false), ["kills"]],
    ["the side tab", (s) => s.setSideTab("saved"), ["tab"]],
  ])("tells its subscribers what changed: %s", (_name, act, changes) => {
    const { store, told } = opened();
    act(store);
    expect(told).toEqual(changes);
  });

  it.each<[string, { begin: number | null; end: number | null }, Marker | null, { range: { start: number; end: number }; suggested: boolean } | null]>([
    ["nothing chosen", { begin: null, end: null }, null, null],
    ["the selected fight's suggestion", { begin: null, end: null }, boss, { range: { start: 27, end: 54 }, suggested: true }],
    ["a bookmark's suggestion", { begin: null, end: null }, bookmark, { range: { start: 20, end: 90 }, suggested: true }],
    ["the user's points over the suggestion", { begin: 10, end: 20 }, boss, { range: { start: 10, end: 20 }, suggested: false }],
    ["one point with the fight selected: no suggestion", { begin: 10, end: null }, boss, { range: { start: 10, end: 40 }, suggested: false }],
    ["points past the end held to it", { begin: 90, end: 400 }, null, { range: { start: 90, end: 100 }, suggested: false }],
  ])("acts on a range: %s", (_name, points, selected, expected) => {
    const { store } = opened();
    store.setSelected(selected);
    store.setPoints(points);
    expect(store.range()).toEqual(expected);
  });

  it("has no range, suggestion or time text before a replay is open", () => {
    const store = new PageStore();
    store.setSelected(boss);
    store.setPoints({ begin: 1, end: 5 });
    expect([store.range(), store.suggestion(), store.timeText(3)]).toEqual([null, null, ""]);
  });

  it("takes the carried points and selection when the replay is set up, else drops them", () => {
    const { store } = opened();
    store.setSelected(boss);
    store.setPoints({ begin: 1, end: 9 });
    store.replayReady({ points: { begin: 2, end: 8 }, selected: bookmark });
    expect([store.points, store.selected]).toEqual([{ begin: 2, end: 8 }, bookmark]);
    store.replayReady();
    expect([store.points, store.selected]).toEqual([{ begin: null, end: null }, null]);
  });

  it("keeps the own time mode, shows a friend's replay in video time and won't change it there", () => {
    const { store } = opened();
    store.setTimeMode("video");
    expect(new PageStore().timeMode).toBe("video");
    store.setTimeMode("clock");
    store.setReplay(replay({ id: "f1", imported: true }));
    expect([store.friendReplay, store.timeMode, store.entryId]).toEqual([true, "video", "f1"]);
    const told: PageChange[] = [];
    store.subscribe((c) => told.push(c));
    store.setTimeMode("clock");
    expect([store.timeMode, told]).toEqual(["video", []]);
    store.setReplay(replay({ id: "k1" }));
    expect([store.friendReplay, store.timeMode]).toEqual([false, "clock"]);
  });

  it("remembers whether regular monsters' kills show, and opens on the side tab last remembered", () => {
    const store = new PageStore();
    store.setShowKills(!store.showKills);
    savePref("sideTab", "progress");
    const again = new PageStore();
    expect([again.showKills, again.sideTab]).toEqual([store.showKills, "progress"]);
  });

  it("holds a refresh while any of its holds says so", () => {
    const store = new PageStore();
    let asking = false;
    store.holdRefreshWhile(() => false);
    store.holdRefreshWhile(() => asking);
    expect(store.refreshHeld).toBe(false);
    asking = true;
    expect(store.refreshHeld).toBe(true);
  });

  it("reads the share record from the last status", () => {
    const store = new PageStore();
    expect(store.shareStatus).toBeNull();
    store.setStatus({ share: { enabled: true, available: false } } as Status);
    expect(store.shareStatus).toEqual({ enabled: true, available: false });
  });
});
