// The unused-code check's configuration, run by knip over a small planted page: an export or a class member that
// only a test reaches, and a file nothing imports, each fail it.
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const viewer = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
let page = "";

function knip(...args: string[]): Promise<{ code: number; out: string }> {
  return new Promise((done) => {
    execFile(process.execPath, [join(viewer, "node_modules/knip/bin/knip.js"), "--no-progress", ...args], { cwd: page },
      (error, stdout, stderr) => done({ code: error ? Number(error.code ?? 1) : 0, out: stdout + stderr }));
  });
}

beforeAll(() => {
  page = mkdtempSync(join(tmpdir(), "knip-planted-"));
  const files: Record<string, string> = {
    "package.json": '{ "name": "planted", "private": true, "type": "module" }\n',
    "src/main.ts": 'import { Widget, shown } from "./widget";\nnew Widget().show();\nshown();\n',
    "src/widget.ts":
      "export class Widget {\n  show(): void {}\n  forTests(): number {\n    return 1;\n  }\n}\n" +
      "export function shown(): void {}\nexport function checkedByTests(): number {\n  return 2;\n}\n",
    "src/orphan.ts": "export const orphan = 1;\n",
    "public/first-timeline.js": "void 0;\n",
    "tests/unit/widget.test.ts":
      'import { Widget, checkedByTests } from "../../src/widget";\nnew Widget().forTests();\ncheckedByTests();\n',
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(page, path)), { recursive: true });
    writeFileSync(join(page, path), text);
  }
  copyFileSync(join(viewer, "knip.jsonc"), join(page, "knip.jsonc"));
});

afterAll(() => rmSync(page, { recursive: true, force: true }));

describe("the unused-code check", () => {
  it("fails on an export and a class member that only a test reaches", async () => {
    const { code, out } = await knip("--production");
    expect(code, out).not.toBe(0);
    expect(out).toMatch(/checkedByTests\s+function\s+src\/widget\.ts/);
    expect(out).toMatch(/forTests\s+Widget\s+src\/widget\.ts/);
    expect(out).not.toMatch(/\bshown\b|\bshow\b/);
  }, 120_000);

  it("fails on a file that nothing imports", async () => {
    const { code, out } = await knip();
    expect(code, out).not.toBe(0);
    expect(out).toContain("src/orphan.ts");
  }, 120_000);
});
