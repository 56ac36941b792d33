// The program's bridge into the page. The desktop shell defines `window.__tickreel` before any page
// script runs; in a plain browser it is absent and every command and subscription is skipped.

export interface FrameworkEvent<T = unknown> {
  event?: string;
  payload: T;
}

interface Bridge {
  hosted: boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (e: FrameworkEvent) => void): unknown;
}

declare global {
  interface Window {
    __tickreel?: Bridge;
  }
}

function bridge(): Bridge | null {
  const b = typeof window === "undefined" ? undefined : window.__tickreel;
  return b && b.hosted === true && typeof b.invoke === "function" ? b : null;
}

export function isHosted(): boolean {
  return bridge() !== null;
}

/** Calls one of the program's commands; rejects outside the program. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error("Not inside Tickreel");
  return (await b.invoke(cmd, args)) as T;
}

/** Subscribes to one of the program's events; does nothing outside the program. */
export function listen<T = unknown>(event: string, fn: (e: FrameworkEvent<T>) => void): void {
  const b = bridge();
  if (!b || typeof b.listen !== "function") return;
  b.listen(event, (e) => fn(normalise<T>(event, e)));
}

// The shell hands either {payload} or the bare payload; both reach the handler as {payload}.
function normalise<T>(event: string, e: unknown): FrameworkEvent<T> {
  if (e !== null && typeof e === "object" && "payload" in e) return e as FrameworkEvent<T>;
  return { event, payload: e as T };
}
