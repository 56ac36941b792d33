// Keeps the streaming library from fetching footage while it is being deleted.
import type {
  FragmentLoaderConstructor, HlsConfig, Loader, LoaderCallbacks, LoaderConfiguration, LoaderContext,
} from "hls.js";

export type LoaderClass = new (config: HlsConfig) => Loader<LoaderContext>;

/**
 * Whether the player may fetch segments. Stopping the library's loading is not enough on its own: its
 * recoveries and other inner paths start loading again by themselves. So while the gate is shut every
 * fetch the library starts waits, whatever started it, and goes out when the gate opens; one aborted or
 * destroyed meanwhile never goes out.
 */
export class LoadGate {
  private shut = false;
  private readonly waiting = new Set<() => void>();

  get open(): boolean {
    return !this.shut;
  }

  setOpen(open: boolean): void {
    this.shut = !open;
    if (!open) return;
    const held = [...this.waiting];
    this.waiting.clear();
    for (const go of held) go();
  }

  /**
   * The library's loader `Base` with its loads held while the gate is shut, as the library's segment
   * loader (which its own loader is too, though typed for any load).
   */
  loader(Base: LoaderClass): FragmentLoaderConstructor {
    const isOpen = () => this.open;
    const waiting = this.waiting;
    const GatedLoader = class extends Base {
      private held: { go: () => void; context: LoaderContext; callbacks: LoaderCallbacks<LoaderContext> } | null = null;

      override load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
        if (isOpen()) {
          super.load(context, config, callbacks);
          return;
        }
        const go = () => {
          this.held = null;
          super.load(context, config, callbacks);
        };
        this.held = { go, context, callbacks };
        waiting.add(go);
      }

      // A held load is aborted as a started one is: the library waits for its abort to be told.
      override abort(): void {
        const held = this.drop();
        if (!held) {
          super.abort();
          return;
        }
        this.stats.aborted = true;
        held.callbacks.onAbort?.(this.stats, held.context, null);
      }

      override destroy(): void {
        this.drop();
        super.destroy();
      }

      private drop() {
        const held = this.held;
        if (held) waiting.delete(held.go);
        this.held = null;
        return held;
      }
    };
    return GatedLoader as unknown as FragmentLoaderConstructor;
  }
}
