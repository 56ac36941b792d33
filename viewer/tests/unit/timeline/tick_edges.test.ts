import { describe, expect, it } from "vitest";
import type { TickEdgesAnswer } from "../../../src/api/answers";
import { mergeEdges, TickEdgeCache, type TickEdgesFetch } from "../../../src/timeline/tick_edges";

interface Call {
  from: number;
  to: number;
  signal: AbortSignal;
  resolve: (a: TickEdgesAnswer) => void;
  reject: (e: unknown) => void;
}

/** A fetch whose answers the test gives by hand. */
function handFetch() {
  const calls: Call[] = [];
  const fetch: TickEdgesFetch = (_snapshot, from, to, signal) =>
    new Promise((resolve, reject) => {
      const call = { from, to, signal, resolve, reject };
      calls.push(call);
      signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
    });
  return { calls, fetch };
}

const calibrated = (from: number, to: number, edges: number[]): TickEdgesAnswer => ({
  calibrated: true,
  edges,
  spans: [{ from, to, calibrated: true }],
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("TickEdgeCache", () => {
  it("steps past edges within 0.02 s of the start", () => {
    const cache = new TickEdgeCache(handFetch().fetch);
    cache.reset(1, 60);
    cache.add(1, 7, 13, calibrated(7, 13, [9.41, 10.01, 10.61, 11.21]));
    expect(cache.step(10.0, 1)).toBe(10.61);
    expect(cache.step(10.0, -1)).toBe(9.41);
    expect(cache.edgeAt(10.2)).toBe(10.01);
    expect(cache.edgesIn(10.01, 10.61)).toEqual([10.01, 10.61]);
  });

  it("answers undefined where nothing was asked and null where nothing is calibrated", () => {
    const cache = new TickEdgeCache(handFetch().fetch);
    cache.reset(1, 60);
    expect(cache.step(10, 1)).toBeUndefined();
    cache.add(1, 7, 13, { calibrated: false, edges: [], spans: [{ from: 7, to: 13, calibrated: false }] });
    expect(cache.step(10, 1)).toBeNull();
    expect(cache.edgeAt(10)).toBeNull();
  });

  it("merges edges from two answers that lie 0.004 s apart", () => {
    const cache = new TickEdgeCache(handFetch().fetch);
    cache.reset(1, 60);
    cache.add(1, 7, 13, calibrated(7, 13, [10.01]));
    cache.add(1, 10, 16, calibrated(10, 16, [10.014, 10.61]));
    expect(cache.edges).toEqual([10.01, 10.61]);
    expect(mergeEdges([3, 1, 1.005, 2])).toEqual([1, 2, 3]);
  });

  it("ignores answers for another snapshot and edges outside the calibrated spans", () => {
    const cache = new TickEdgeCache(handFetch().fetch);
    cache.reset(2, 60);
    cache.add(1, 0, 6, calibrated(0, 6, [1]));
    expect(cache.edges).toEqual([]);
    cache.add(2, 0, 6, { edges: [1, 4, Number.NaN], spans: [{ from: 0, to: 3, calibrated: true }, { from: 3, to: 6, calibrated: false }] });
    expect(cache.edges).toEqual([1]);
  });

  it("marks the window of a failed fetch as asked, so stepping there answers null", async () => {
    const { calls, fetch } = handFetch();
    const cache = new TickEdgeCache(fetch);
    cache.reset(1, 60);
    const loading = cache.load(10);
    await flush();
    expect(calls.map((c) => [c.from, c.to])).toEqual([[7, 13]]);
    calls[0]!.reject(new Error("FFmpeg not found"));
    await loading;
    expect(cache.step(10, 1)).toBeNull();
    await cache.load(10);
    expect(calls).toHaveLength(1);
  });

  it("aborts a prefetch far from a new request and adds nothing for it", async () => {
    const { calls, fetch } = handFetch();
    const cache = new TickEdgeCache(fetch);
    cache.reset(1, 60);
    cache.prefetch(30);
    await flush();
    expect(calls).toHaveLength(1);
    const near = cache.load(10);
    await flush();
    expect(calls[0]!.signal.aborted).toBe(true);
    expect(calls).toHaveLength(2);
    calls[1]!.resolve(calibrated(7, 13, [10.01, 10.61]));
    await near;
    expect(cache.covered(27, 33)).toBe(false);
    expect(cache.step(10, 1)).toBe(10.61);
  });
});
