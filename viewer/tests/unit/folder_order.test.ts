// The page's folders import only folders below them in the order and its files import each other round no
// loop, and the check that holds it sees every import against it.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { orderBreaches } from "../../tools/folder_order.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let scratch: string | null = null;

function plant(files: Record<string, string>): string {
  scratch = mkdtempSync(join(tmpdir(), "folder-order-"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(scratch, path)), { recursive: true });
    writeFileSync(join(scratch, path), text);
  }
  return scratch;
}

afterEach(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  scratch = null;
});

describe("folder order", () => {
  it("the page's own folders hold it", () => {
    expect(orderBreaches(join(here, "..", "..", "src"))).toEqual([]);
  });

  it.each([
    ["a value import", 'import { panel } from "../panels/kills_list";'],
    ["a type import", 'import type { Panel } from "../panels/kills_list";'],
    ["a dynamic import", 'const load = () => import("../panels/kills_list");'],
  ])("%s of a higher folder is found, with its file", (_name, line) => {
    const src = plant({
      "timeline/view.ts": `${line}\nexport const view = 1;\n`,
      "panels/kills_list.ts": "export const panel = 1;\n",
      "main.ts": 'import { panel } from "./panels/kills_list";\n',
    });
    expect(orderBreaches(src)).toEqual(["timeline/view.ts → ../panels/kills_list: timeline imports panels, a higher folder"]);
  });

  it("a folder the order doesn't name is found", () => {
    const src = plant({ "extras/x.ts": "export const x = 1;\n", "main.ts": 'import { x } from "./extras/x";\n' });
    expect(orderBreaches(src)).toEqual(["src/extras isn't in the folder order"]);
  });

  it("files importing each other round a loop are found, type-only imports too", () => {
    const src = plant({
      "settings/dialog.ts": 'import type { Rows } from "./rows";\nexport interface Host { rows: Rows }\n',
      "settings/rows.ts": 'import type { Host } from "./dialog";\nexport interface Rows { host: Host }\n',
      "main.ts": 'import type { Host } from "./settings/dialog";\nexport type H = Host;\n',
    });
    expect(orderBreaches(src)).toEqual(["settings/dialog.ts → settings/rows.ts → settings/dialog.ts: a loop of files"]);
  });

  it("imports downward, within a folder and from main.ts hold it", () => {
    const src = plant({
      "base/a.ts": 'import { b } from "./b";\nexport const a = b;\n',
      "base/b.ts": "export const b = 1;\n",
      "dialogs/d.ts": 'import { a } from "../base/a";\nimport type { T } from "../api/t";\nexport const d = a;\n',
      "api/t.ts": "export type T = number;\n",
      "main.ts": 'import { d } from "./dialogs/d";\n',
    });
    expect(orderBreaches(src)).toEqual([]);
  });
});
