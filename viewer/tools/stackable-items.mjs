// Turns data/stackable-items.tsv (one item id a line) into the compact range text the Loadout panel
// decodes: comma-separated entries "g" or "g.l" in base 36, each range starting g after the previous
// range's end (the first after -1) and running l further.
import { readFileSync } from "node:fs";

/** The sorted, distinct ids a table's text lists. */
export function stackableIds(tsv) {
  const ids = new Set();
  for (const line of tsv.split("\n")) {
    const id = line.split("\t")[0].trim();
    if (/^\d+$/.test(id)) ids.add(Number(id));
  }
  return [...ids].sort((a, b) => a - b);
}

/** The range text of a sorted list of distinct ids. */
export function rangeText(ids) {
  const entries = [];
  let end = -1;
  for (let i = 0; i < ids.length; ) {
    let j = i;
    while (j + 1 < ids.length && ids[j + 1] === ids[j] + 1) j++;
    const gap = (ids[i] - end - 1).toString(36);
    const length = j - i;
    entries.push(length ? `${gap}.${length.toString(36)}` : gap);
    end = ids[j];
    i = j + 1;
  }
  return entries.join(",");
}

export function stackableRangeText(path) {
  return rangeText(stackableIds(readFileSync(path, "utf8")));
}

/** The build's stand-in module "virtual:stackable-items", whose default export is the range text. */
export function stackableItemsPlugin(path) {
  const id = "virtual:stackable-items";
  return {
    name: "stackable-items",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (source) => (source === `\0${id}` ? `export default ${JSON.stringify(stackableRangeText(path))};` : null),
  };
}
