// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildParts, partIndex, PartPlayer } from "../../../src/player/parts";
import type { EmptyNotice } from "../../../src/player/empty_notice";
import { ReplayLoader } from "../../../src/player/loader";
import { Player, type PlayerDeps } from "../../../src/player/playback";
import { PageStore } from "../../../src/page/page_store";
import { LocalDataSource } from "../../../src/sources/local_source";
import { loadPage } from "../page";
import { answer, footage, T0 } from "../timeline_answer";

// The streaming library stands in as one that is supported and lets the test say when its playlist was read.
const hlsMade = vi.hoisted(
  () => [] as Array<{ fire(event: string): void; loads: Array<number | null>; recoveries: number }>,
);
vi.mock("hls.js", () => {
  class FakeHls {
    static Events = { MANIFEST_PARSED: "hlsManifestParsed", ERROR: "hlsError", DESTROYING: "hlsDestroying" };
    static ErrorTypes = { MEDIA_ERROR: "mediaError" };
    static isSupported = () => true;
    static DefaultConfig = { loader: class {} };
    private readonly handlers = new Map<string, () => void>();
    /** Each startLoad's place, and null for each stopLoad, in order. */
    readonly loads: Array<number | null> = [];
    recoveries = 0;
    // Like the library, it starts loading by itself when the playlist is read unless told not to.
    constructor(private readonly config: { autoStartLoad?: boolean; startPosition?: number } = {}) {
      hlsMade.push(this);
    }
    on(event: string, fn: () => void): void {
      this.handlers.set(event, fn);
    }
    fire(event: string): void {
      if (event === "hlsManifestParsed" && this.config.autoStartLoad !== false) this.startLoad(this.config.startPosition ?? -1);
      this.handlers.get(event)?.();
    }
    startLoad(at: number): void {
      this.loads.push(at);
    }
    stopLoad(): void {
      this.loads.push(null);
    }
    recoverMediaError(): void {
      this.recoveries++;
    }
    loadSource(): void {}
    attachMedia(): void {}
    destroy(): void {
      this.handlers.get("hlsDestroying")?.();
    }
  }
  return { default: FakeHls };
});

const tsAndFmp4 = () => {
  const a = answer([[T0, 2], [T0 + 2000, 2], [T0 + 9000, 2, "r2"], [T0 + 11_000, 2, "r2"]]);
  a.segments[2]!.file = "seg_0.m4s";
  a.segments[3]!.file = "seg_1.m4s";
  return a;
};

describe("parts", () => {
  it.each([
    ["all .ts with sound: one part", answer([[T0, 2], [T0 + 5000, 2, "r2"]]).segments, { r1: ["game"], r2: ["game"] }, [[0, 1, 0, 4]]],
    ["a .ts run, then an .m4s run: two", tsAndFmp4().segments, null, [[0, 1, 0, 4], [2, 3, 4, 8]]],
    ["a run recorded without sound starts a part", answer([[T0, 2], [T0 + 5000, 2, "r2"]]).segments, { r2: [] }, [[0, 0, 0, 2], [1, 1, 2, 4]]],
  ])("%s", (_name, segments, audio, want) => {
    expect(buildParts(segments, audio).map((p) => [p.first, p.last, p.from, p.to])).toEqual(want);
  });

  it("the part of a time is the last that starts at or before it", () => {
    const parts = buildParts(tsAndFmp4().segments, null);
    expect([partIndex(parts, -1), partIndex(parts, 3.9999999), partIndex(parts, 4), partIndex([], 1)]).toEqual([0, 1, 1, -1]);
  });
});

function fakeVideo() {
  const v = Object.assign(new EventTarget(), {
    paused: false, seeking: false, readyState: 4, currentTime: 0, playbackRate: 1,
    ranges: [] as Array<[number, number]>,
  });
  Object.defineProperty(v, "buffered", {
    get: () => ({ length: v.ranges.length, start: (i: number) => v.ranges[i]![0], end: (i: number) => v.ranges[i]![1] }),
  });
  return v;
}

/** A PartPlayer on a fake video, playing the first of two parts, with fake timers. */
function playingFirstPart() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  const video = fakeVideo();
  const crossed: number[] = [];
  const player = new PartPlayer(video as unknown as HTMLVideoElement, (t) => crossed.push(t));
  player.setReplay(tsAndFmp4().segments, null);
  player.playlist(1, 0);
  return { video, crossed };
}

describe("PartPlayer", () => {
  afterEach(() => vi.useRealTimers());

  it("one part asks no part; with two the playlist names the part, and a time elsewhere is told", () => {
    const video = fakeVideo();
    const player = new PartPlayer(video as unknown as HTMLVideoElement, () => {});
    player.setReplay(answer([[T0, 2]]).segments, null);
    expect(player.playlist(7, 1)).toBe("/media/snap/7/playlist.m3u8");
    player.setReplay(tsAndFmp4().segments, null);
    expect(player.elsewhere(5)).toBe(false);
    expect(player.playlist(7, 5)).toBe("/media/snap/7/playlist.m3u8?part=2-3");
    expect([player.elsewhere(5), player.elsewhere(1)]).toEqual([false, true]);
  });

  it("stalled 750 ms 1.5 s before a part's end with nothing buffered ahead, it crosses to the next part", () => {
    const { video, crossed } = playingFirstPart();
    Object.assign(video, { currentTime: 2.5, readyState: 2, ranges: [[0, 2.5]] });
    video.dispatchEvent(new Event("waiting"));
    vi.advanceTimersByTime(500);
    expect(crossed).toEqual([]);
    vi.advanceTimersByTime(500);
    expect(crossed).toEqual([4]);
  });

  it("playing with footage buffered ahead it waits for the part's end", () => {
    const { video, crossed } = playingFirstPart();
    Object.assign(video, { currentTime: 3, ranges: [[0, 4]] });
    video.dispatchEvent(new Event("playing"));
    vi.advanceTimersByTime(900);
    expect(crossed).toEqual([]);
    video.currentTime = 3.96;
    vi.advanceTimersByTime(200);
    expect(crossed).toEqual([4]);
  });
});

/**
 * A player over a fake video with `secs` of MPEG-TS footage, opened at its usual place 30 s before the end,
 * its playlist not yet read.
 */
async function playerLoading(secs: number, toast: (text: string) => void = () => {}, empty?: Partial<EmptyNotice>) {
  loadPage();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.stubGlobal("fetch", () => Promise.resolve(new Response(JSON.stringify(footage(secs)))));
  const video = Object.assign(fakeVideo(), { paused: true, readyState: 1, pause() {} });
  const nothing = () => {};
  const store = new PageStore();
  const deps = {
    video,
    volume: { setAudio: nothing, play: () => Promise.resolve() },
    timeline: { showReplay: nothing, setTime: nothing, isScrubbing: false },
    store,
    empty: { hide: nothing, show: nothing, showEmptyBuffer: nothing, ...empty },
    toast,
  } as unknown as PlayerDeps;
  const player = new Player(deps);
  const loader = new ReplayLoader(player, { store, empty: deps.empty, toast, local: new LocalDataSource() });
  // The first load sets the video up once its timeline could be painted: at most 100 ms on.
  const opening = loader.open("end", false);
  await vi.advanceTimersByTimeAsync(100);
  await opening;
  return { player, video, loader };
}

/** The same, with its playlist read. */
async function openedPlayer(secs: number, toast?: (text: string) => void, empty?: Partial<EmptyNotice>) {
  const opened = await playerLoading(secs, toast, empty);
  hlsMade.at(-1)!.fire("hlsManifestParsed");
  return opened;
}

describe("Player", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    ["left alone, it seeks the load's place again", null, [], 16],
    ["a seek made meanwhile stands", 18, [], 18],
    ["a place before the first footage goes to where the footage starts", 0, [[0.08, 4]], 0.08],
  ] as Array<[string, number | null, Array<[number, number]>, number]>)(
    "a start still waiting a second after its load: %s",
    async (_name, seekTo, ranges, want) => {
      const { player, video } = await openedPlayer(46);
      const first = hlsMade.at(-1);
      if (seekTo !== null) player.seek(seekTo);
      // A place before the load's own is loaded anew, with its own rescue.
      if (hlsMade.at(-1) !== first) hlsMade.at(-1)!.fire("hlsManifestParsed");
      video.ranges = ranges;
      video.currentTime = -1;
      vi.advanceTimersByTime(1000);
      expect(video.currentTime).toBe(want);
      expect(player.playhead).toBe(seekTo ?? 16);
    },
  );

  it("loads once its playlist is in, unless loading was stopped meanwhile, and again when it is let go", async () => {
    const { player } = await playerLoading(46);
    const hls = hlsMade.at(-1)!;
    player.setLoading(false);
    hls.fire("hlsManifestParsed");
    expect(hls.loads).toEqual([null]);
    player.setLoading(true);
    expect(hls.loads).toEqual([null, 16]);

    const other = await playerLoading(46);
    hlsMade.at(-1)!.fire("hlsManifestParsed");
    expect(hlsMade.at(-1)!.loads).toEqual([16]);
    expect(other.player.playhead).toBe(16);
  });

  it("a seek before the place the media was loaded at loads it anew there, unless that place is buffered", async () => {
    const { player, video } = await openedPlayer(46);
    const first = hlsMade.at(-1)!;
    video.ranges = [[14, 30]];
    player.seek(15);
    expect([hlsMade.at(-1), video.currentTime]).toEqual([first, 15]);
    player.seek(10);
    const again = hlsMade.at(-1)!;
    expect(again).not.toBe(first);
    again.fire("hlsManifestParsed");
    expect([again.loads, player.playhead]).toEqual([[10], 10]);
    player.seek(12);
    expect(hlsMade.at(-1)).toBe(again);
  });

  it("a seek the video hasn't shown in 2 s is sought again, then loaded anew, then said in a sentence until the video moves", async () => {
    const shown: string[] = [];
    const { player, video } = await openedPlayer(46, undefined, {
      show: (title: string) => shown.push(title),
      hide: () => shown.push("hidden"),
    });
    Object.assign(video, { readyState: 4 });
    // Past the load's own rescue of its start.
    vi.advanceTimersByTime(1000);
    shown.length = 0;
    const loads = hlsMade.length;
    player.seek(20);
    Object.assign(video, { seeking: true, readyState: 1, currentTime: -1 });
    vi.advanceTimersByTime(1999);
    expect(video.currentTime).toBe(-1);
    vi.advanceTimersByTime(1);
    expect([video.currentTime, hlsMade.length]).toEqual([20, loads]);
    vi.advanceTimersByTime(2000);
    expect(hlsMade.length).toBe(loads + 1);
    hlsMade.at(-1)!.fire("hlsManifestParsed");
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(2000);
    expect(shown).toEqual(["The video won't start here"]);
    vi.advanceTimersByTime(10_000);
    expect(hlsMade.length).toBe(loads + 1);
    Object.assign(video, { seeking: false, readyState: 4, currentTime: 20 });
    video.dispatchEvent(new Event("seeked"));
    expect(shown).toEqual(["The video won't start here", "hidden"]);
  });

  it("a seek shown within 2 s is left alone", async () => {
    const { player, video } = await openedPlayer(46);
    Object.assign(video, { readyState: 4 });
    const loads = hlsMade.length;
    player.seek(20);
    video.currentTime = 21;
    vi.advanceTimersByTime(10_000);
    expect([video.currentTime, hlsMade.length]).toEqual([21, loads]);
  });

  it("an error of the video element itself is recovered from three times a minute, then told", async () => {
    const toasts: string[] = [];
    const { video, loader } = await openedPlayer(46, (text) => toasts.push(text));
    const now = vi.spyOn(performance, "now").mockReturnValue(1000);
    const fail = () => {
      Object.assign(video, { error: { code: 3, message: "" } });
      video.dispatchEvent(new Event("error"));
    };
    const first = hlsMade.at(-1)!;
    for (let i = 0; i < 4; i++) fail();
    expect([first.recoveries, toasts]).toEqual([3, ["Playback error: media error 3"]]);
    now.mockReturnValue(61_001);
    fail();
    expect(first.recoveries).toBe(4);
    // Another load's library takes the element over; the one before recovers nothing more.
    const reopening = loader.open("end", false);
    await vi.advanceTimersByTimeAsync(100);
    await reopening;
    fail();
    expect([first.recoveries, hlsMade.at(-1)!.recoveries]).toEqual([4, 1]);
    now.mockRestore();
  });
});
