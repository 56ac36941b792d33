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
