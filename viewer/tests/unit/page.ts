// Puts the page's own markup into the test document, so components find their elements.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { settleApiBase } from "../../src/api/api";

const html = readFileSync(resolve(__dirname, "../../index.html"), "utf8");
const body = /<body>([\s\S]*)<\/body>/.exec(html)![1]!;

export function loadPage(): void {
  document.body.innerHTML = body;
}

/**
 * Points the page's API at `base` the way a page outside the program finds it: by its "api" query. Outside the
 * program the address is settled before settleApiBase's first await, so it holds when this returns.
 */
export function pointApiAt(base: string): void {
  const page = Object.getOwnPropertyDescriptor(globalThis, "window");
  const href = `http://127.0.0.1:5000/?api=${encodeURIComponent(base)}`;
  Object.defineProperty(globalThis, "window", { configurable: true, writable: true, value: { location: { href } } });
  try {
    void settleApiBase();
  } finally {
    if (page) Object.defineProperty(globalThis, "window", page);
    else Reflect.deleteProperty(globalThis, "window");
  }
}
