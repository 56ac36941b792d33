// Turns data/replay-data-ranges.tsv (the replay data document's ranged numbers and list caps, which every reader
// of the document shares) into the module the viewer's reader takes them from: { key: { kind, least, most } }.
import { readFileSync } from "node:fs";

/** The table's rows by key; blank and "#" lines are left out, and a row that isn't four good cells fails. */
export function parseRanges(tsv) {
  const rows = {};
  for (const line of tsv.split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const [key, kind, least, most, ...more] = line.split("\t");
    const whole = (s) => /^-?\d+$/.test(s ?? "");
    if (!key || (kind !== "whole" && kind !== "list") || !whole(least) || !whole(most) || more.length) {
      throw new Error(`replay-data-ranges.tsv: a row needs a key, whole or list, and two numbers: "${line}"`);
    }
    rows[key] = { kind, least: Number(least), most: Number(most) };
  }
  return rows;
}

/** The build's stand-in module "virtual:replay-data-ranges", whose default export is the rows by key. */
export function replayDataRangesPlugin(path) {
  const id = "virtual:replay-data-ranges";
  return {
    name: "replay-data-ranges",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (source) => (source === `\0${id}` ? `export default ${JSON.stringify(parseRanges(readFileSync(path, "utf8")))};` : null),
  };
}
