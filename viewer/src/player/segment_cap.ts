// Keeps the streaming library from asking for the same segment over and over.
import type { LoaderCallbacks, LoaderConfiguration, LoaderContext } from "hls.js";
import type { LoaderClass } from "./load_gate";

/** How often one segment may be asked for within the window before further asks fail without a request. */
export const SEGMENT_ASKS = 3;
export const SEGMENT_ASK_WINDOW_MS = 10_000;

/**
 * When the web view drops what was appended, the library finds the segment still missing and fetches it
 * again at once, many times a second, for as long as the page stays; each fetch is a full segment read and
 * decoded for nothing. Past the cap a fetch fails as a network error would, so the library's own retry
 * delays take over, and the player's stall watch decides what to do.
 */
export class SegmentCap {
  private readonly asks = new Map<string, number[]>();

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** Whether `url` may be fetched now; counts the fetch when it may. */
  take(url: string): boolean {
    const now = this.now();
    const recent = (this.asks.get(url) ?? []).filter((at) => now - at < SEGMENT_ASK_WINDOW_MS);
    if (recent.length >= SEGMENT_ASKS) {
      this.asks.set(url, recent);
      return false;
    }
    recent.push(now);
    this.asks.set(url, recent);
    return true;
  }

  /** Forgets the asks so far: footage loaded anew may ask for each segment again. */
  clear(): void {
    this.asks.clear();
  }

  /** The library's loader `Base` with this cap on its fetches. */
  loader(Base: LoaderClass): LoaderClass {
    const take = (url: string) => this.take(url);
    return class extends Base {
      override load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
        if (take(context.url)) {
          super.load(context, config, callbacks);
          return;
        }
        window.setTimeout(() => callbacks.onError({ code: 0, text: "Segment asked for too often" }, context, null, this.stats));
      }
    };
  }
}
