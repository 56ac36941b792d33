import { describe, expect, it } from "vitest";
import type { FragmentLoaderContext, HlsConfig, LoaderCallbacks, LoaderContext } from "hls.js";
import { LoadGate, type LoaderClass } from "../../../src/player/load_gate";

// The library's loader as far as the gate sees it: what went out, what was aborted and destroyed.
const sent: string[] = [];
const aborted: string[] = [];
class FakeLoader {
  context: LoaderContext | null = null;
  stats = { aborted: false };
  destroyed = false;
  load(context: LoaderContext): void {
    this.context = context;
    sent.push(context.url);
  }
  abort(): void {
    aborted.push(this.context?.url ?? "");
  }
  destroy(): void {
    this.destroyed = true;
  }
}

function loaderOf(gate: LoadGate) {
  const Gated = gate.loader(FakeLoader as unknown as LoaderClass);
  const aborts: string[] = [];
  const load = (url: string) => {
    const loader = new Gated({} as HlsConfig);
    const callbacks = { onAbort: (_s: unknown, c: LoaderContext) => aborts.push(c.url) } as unknown as LoaderCallbacks<FragmentLoaderContext>;
    loader.load({ url, responseType: "arraybuffer" } as FragmentLoaderContext, {} as never, callbacks);
    return loader;
  };
  return { load, aborts };
}

describe("LoadGate", () => {
  it("open, a load goes out at once; shut, it waits and goes out when the gate opens", () => {
    sent.length = 0;
    const gate = new LoadGate();
    const { load } = loaderOf(gate);
    load("a.ts");
    gate.setOpen(false);
    load("b.ts");
    load("c.ts");
    expect([gate.open, sent]).toEqual([false, ["a.ts"]]);
    gate.setOpen(true);
    gate.setOpen(true);
    expect(sent).toEqual(["a.ts", "b.ts", "c.ts"]);
  });

  it("a held load aborted or destroyed never goes out; its abort is told as a started one's is", () => {
    sent.length = 0;
    aborted.length = 0;
    const gate = new LoadGate();
    gate.setOpen(false);
    const { load, aborts } = loaderOf(gate);
    load("a.ts").abort();
    const destroyed = load("b.ts");
    destroyed.destroy();
    load("c.ts");
    gate.setOpen(true);
    expect([sent, aborts, aborted, (destroyed as unknown as FakeLoader).destroyed]).toEqual([["c.ts"], ["a.ts"], [], true]);
  });
});
