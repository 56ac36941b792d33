// Binary searches over lists sorted by a number, shared by the timeline's model, markers and view.

/** Index of the first item whose key is at least x (the list's length when none is). */
export function firstAtOrAfter<T>(list: readonly T[], x: number, key: (item: T) => number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (key(list[mid]!) < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Index of the first item whose key is above x (the list's length when none is). */
export function firstAfter<T>(list: readonly T[], x: number, key: (item: T) => number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (key(list[mid]!) <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Index of the last item whose key is at most x, or −1. */
export function lastAtOrBefore<T>(list: readonly T[], x: number, key: (item: T) => number): number {
  return firstAfter(list, x, key) - 1;
}

/**
 * Spans kept in order of their start, found by the part of the line they cover: a lookup costs a binary
 * search and the spans it walks, not the whole list. `reach[i]` is the latest end among the first i + 1.
 */
export class SpanIndex<T> {
  private readonly items: T[];
  private readonly starts: number[];
  private readonly reach: number[];

  constructor(items: readonly T[], start: (item: T) => number, private readonly end: (item: T) => number) {
    this.items = [...items].sort((a, b) => start(a) - start(b));
    this.starts = this.items.map(start);
    let latest = -Infinity;
    this.reach = this.items.map((item) => (latest = Math.max(latest, end(item))));
  }

  /** The spans with start ≤ to and end ≥ from, in order of their start. */
  overlapping(from: number, to: number): T[] {
    const first = firstAtOrAfter(this.reach, from, (r) => r);
    const stop = firstAfter(this.starts, to, (s) => s);
    const out: T[] = [];
    for (let i = first; i < stop; i++) {
      if (this.end(this.items[i]!) >= from) out.push(this.items[i]!);
    }
    return out;
  }
}
