// The page's folders import each other in one direction only, and the check that holds it sees a loop.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { folderCycle, folderImports } from "../../tools/folder_cycles.mjs";

const here = dirname(fileURLToPath(import.meta.url));
let scratch: string | null = null;

function plant(files: Record<string, string>): string {
  scratch = mkdtempSync(join(tmpdir(), "folder-cycles-"));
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

describe("folder import loops", () => {
  it("the page's own folders have none", () => {
    expect(folderCycle(folderImports(join(here, "..", "..", "src")))).toBeNull();
  });

  it.each([
    ["a value import", 'import { y } from "../b/y";'],
    ["a type import", 'import type { Y } from "../b/y";'],
    ["a dynamic import", 'const y = () => import("../b/y");'],
  ])("a loop closed by %s is found, with the files that make it", (_name, line) => {
    const src = plant({
      "a/x.ts": `${line}\nexport const x = 1;\n`,
      "b/y.ts": 'import { z } from "./z";\nexport type Y = number;\nexport const y = z;\n',
      "b/z.ts": 'import { x } from "../a/x";\nexport const z = x;\n',
      "main.ts": 'import { x } from "./a/x";\n',
    });
    expect(folderCycle(folderImports(src))).toEqual(["a/x.ts → ../b/y", "b/z.ts → ../a/x"]);
  });

  it("imports one way only, and within a folder, are no loop", () => {
    const src = plant({
      "a/x.ts": 'import { w } from "./w";\nexport const x = w;\n',
      "a/w.ts": 'import { x } from "./x";\nexport const w = 1;\n',
      "b/y.ts": 'import { x } from "../a/x";\n',
      "main.ts": 'import { x } from "./a/x";\nimport "./b/y";\n',
    });
    expect(folderCycle(folderImports(src))).toBeNull();
  });
});
