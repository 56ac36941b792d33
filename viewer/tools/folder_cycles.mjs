// The folders of the page's sources must import each other in one direction only: a folder that reaches
// back to one that imports it ties the two into one knot. This finds such a loop.
//   node tools/folder_cycles.mjs [src folder]   prints the loop and exits 1, or exits 0.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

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

/** Each folder's imports of other folders, with one file that makes each: Map<from, Map<to, "file → target">>. */
export function folderImports(src) {
  const edges = new Map();
  for (const file of sourceFiles(src)) {
    const from = folderOf(src, file);
    for (const [, specifier] of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const target = resolve(dirname(file), specifier);
      if (relative(src, target).startsWith("..")) continue;
      const to = folderOf(src, target);
      if (to === from) continue;
      if (!edges.has(from)) edges.set(from, new Map());
      const out = edges.get(from);
      if (!out.has(to)) out.set(to, `${relative(src, file)} → ${specifier}`);
    }
  }
  return edges;
}

/** One loop among the folders as the list of its steps ("a/x.ts → ../b/y"), or null when there is none. */
export function folderCycle(edges) {
  const state = new Map();
  const path = [];
  const visit = (folder) => {
    state.set(folder, "open");
    for (const [to, via] of edges.get(folder) ?? []) {
      path.push({ from: folder, via });
      if (state.get(to) === "open") return path.slice(path.findIndex((s) => s.from === to)).map((s) => s.via);
      if (!state.has(to)) {
        const found = visit(to);
        if (found) return found;
      }
      path.pop();
    }
    state.set(folder, "done");
    return null;
  };
  for (const folder of edges.keys()) {
    if (state.has(folder)) continue;
    const found = visit(folder);
    if (found) return found;
  }
  return null;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const src = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
  const loop = folderCycle(folderImports(src));
  if (loop) {
    console.error(`The folders import each other in a loop:\n  ${loop.join("\n  ")}`);
    process.exit(1);
  }
}
