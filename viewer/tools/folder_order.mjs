// The folders of the page's sources stand in one order, bottom first: a folder imports only folders below it,
// so the lower ones can be read, tested and changed without the higher ones. main.ts, at the top, wires them.
// No files import each other round a loop either, not even for a type: each can be read before those above it.
//   node tools/folder_order.mjs [src folder]   prints every import against the order and exits 1, or exits 0.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

/** Bottom to top; "." is the files at the top of src (main.ts). */
export const FOLDER_ORDER = [
  "base",
  "api",
  "model",
  "sources",
  "page",
  "timeline",
  "player",
  "panels",
  "settings",
  "dialogs",
  ".",
];

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g;

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const path = join(dir, d.name);
    if (d.isDirectory()) return sourceFiles(path);
    return /\.(ts|mts|js|mjs)$/.test(d.name) ? [path] : [];
  });
}

/** A file's folder: the first folder below `src`, or "." for the files at its top. */
function folderOf(src, file) {
  const parts = relative(src, file).split(sep);
  return parts.length > 1 ? parts[0] : ".";
}

/** Every import of a file in another folder of `src`, as { from, to, via: "file → specifier" }. */
export function folderImports(src) {
  const found = [];
  for (const file of sourceFiles(src).sort()) {
    const from = folderOf(src, file);
    for (const [, specifier] of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const target = resolve(dirname(file), specifier);
      if (relative(src, target).startsWith("..")) continue;
      const to = folderOf(src, target);
      if (to !== from) found.push({ from, to, via: `${relative(src, file)} → ${specifier}` });
    }
  }
  return found;
}

/** The file an import names: the specifier as written, else with a source file's ending. */
function importedFile(from, specifier) {
  const target = resolve(dirname(from), specifier);
  const candidates = [target, ...["ts", "mts", "js", "mjs"].map((ext) => `${target}.${ext}`)];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null;
}

/** Each loop of files importing each other in `src`, type-only imports included, as its files round to the first again. */
export function fileLoops(src) {
  const files = sourceFiles(src).sort();
  const edges = new Map(files.map((file) => [file, [...readFileSync(file, "utf8").matchAll(IMPORT)]
    .map(([, specifier]) => importedFile(file, specifier))
    .filter((to) => to !== null && files.includes(to))
    .sort()]));
  const loops = [];
  const inLoop = new Set();
  for (const start of files) {
    if (inLoop.has(start)) continue;
    // The way back to `start` from the first file that reaches it, each file looked at once.
    const seen = new Set();
    const back = (file) => {
      for (const to of edges.get(file)) {
        if (to === start) return [file];
        if (seen.has(to)) continue;
        seen.add(to);
        const rest = back(to);
        if (rest) return [file, ...rest];
      }
      return null;
    };
    const loop = back(start);
    if (!loop) continue;
    for (const file of loop) inLoop.add(file);
    loops.push([...loop, start].map((f) => relative(src, f)));
  }
  return loops;
}

/**
 * What in `src` goes against `order`, each as a sentence: a folder the order doesn't name, an import upward, a
 * loop of files.
 */
export function orderBreaches(src, order = FOLDER_ORDER) {
  const rank = new Map(order.map((folder, i) => [folder, i]));
  const breaches = readdirSync(src, { withFileTypes: true })
    .filter((d) => d.isDirectory() && !rank.has(d.name))
    .map((d) => `src/${d.name} isn't in the folder order`);
  for (const { from, to, via } of folderImports(src)) {
    if (rank.has(from) && rank.has(to) && rank.get(to) > rank.get(from)) {
      breaches.push(`${via}: ${from} imports ${to}, a higher folder`);
    }
  }
  for (const loop of fileLoops(src)) breaches.push(`${loop.join(" → ")}: a loop of files`);
  return breaches;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const src = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
  const breaches = orderBreaches(src);
  if (breaches.length > 0) {
    console.error(`Imports against the folder order (${FOLDER_ORDER.join(" < ")}):\n  ${breaches.join("\n  ")}`);
    process.exit(1);
  }
}
