// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { FragmentLoaderContext, HlsConfig, LoaderCallbacks, LoaderContext } from "hls.js";
import type { LoaderClass } from "../../../src/player/load_gate";
import { SegmentCap } from "../../../src/player/segment_cap";

describe("SegmentCap", () => {
  it("one segment goes out three times in 10 s; the fourth fails without a request, and later it goes out again", () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    let now = 0;
    const sent: string[] = [];
    const errors: string[] = [];
    class FakeLoader {
      stats = { aborted: false };
      load(context: LoaderContext): void {
        sent.push(context.url);
      }
    }
    const Capped = new SegmentCap(() => now).loader(FakeLoader as unknown as LoaderClass);
    const callbacks = { onError: (e: { text: string }, c: LoaderContext) => errors.push(`${c.url}: ${e.text}`) } as unknown as LoaderCallbacks<FragmentLoaderContext>;
    const load = (url: string) => new Capped({} as HlsConfig).load({ url } as FragmentLoaderContext, {} as never, callbacks);
    for (let i = 0; i < 4; i++) load("a.ts");
    load("b.ts");
    vi.runAllTimers();
    expect([sent, errors]).toEqual([["a.ts", "a.ts", "a.ts", "b.ts"], ["a.ts: Segment asked for too often"]]);
    now = 10_000;
    load("a.ts");
    expect(sent.at(-1)).toBe("a.ts");
    expect(sent.length).toBe(5);
    vi.useRealTimers();
  });
});
