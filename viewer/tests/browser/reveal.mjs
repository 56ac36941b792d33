// Opening the clips folder against the program itself, with an xdg-open on PATH that fails as a desktop
// without a file manager makes it fail: at once, or after the program has answered that it opened.
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, startProgram, tempDir, waitFor } from "./harness.mjs";

const LONG = 20000;
const REASON = "xdg-open: no method available for opening";

export function addRevealTests(test, { program, browser }) {
  test("the clips button toasts \"Couldn't open the folder\" when the opener fails, and the log has its reason", async () => {
    const tools = tempDir("tickreel-opener-");
    writeFileSync(join(tools, "xdg-open"), `#!/bin/sh\necho '${REASON}' >&2\nexit 3\n`);
    chmodSync(join(tools, "xdg-open"), 0o755);
    let data = "";
    const { origin } = await startProgram(program, {
      env: { PATH: `${tools}:${process.env.PATH}` },
      prepare: (dir) => {
        data = dir;
      },
    });
    const page = await browser().newPage();
    await page.goto(`${origin}/`);
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/reveal", { timeout: LONG });
    await page.locator("#btn-clips").click();
    assert((await answered).status() === 500, "POST /api/reveal answered 500");
    await waitFor(async () => (await page.locator("#toast").textContent()) === "Couldn't open the folder", LONG, "the toast");
    const log = readFileSync(join(data, "app.log"), "utf8");
    assert(log.includes(`xdg-open failed (exit code 3): ${REASON}`), `the opener's reason in the log:\n${log}`);
    await page.close();
  });

  test("the clips button's opener failing after the program answered is told in a toast with its reason", async () => {
    const tools = tempDir("tickreel-opener-");
    const go = join(tools, "go");
    writeFileSync(join(tools, "xdg-open"), "#!/bin/sh\ni=0\n" +
      `while [ ! -e '${go}' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\necho '${REASON}' >&2\nexit 3\n`);
    chmodSync(join(tools, "xdg-open"), 0o755);
    const { origin } = await startProgram(program, { env: { PATH: `${tools}:${process.env.PATH}` } });
    const page = await browser().newPage();
    // The page tells only what failed after its first status, so the click waits for that.
    const firstStatus = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/status", { timeout: LONG });
    await page.goto(`${origin}/`);
    await firstStatus;
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/reveal", { timeout: LONG });
    await page.locator("#btn-clips").click();
    assert((await answered).status() === 204, "POST /api/reveal answered 204 while the opener ran");
    writeFileSync(go, "");
    const told = async () => (await page.locator("#toast").textContent()) ?? "";
    await waitFor(async () => (await told()).endsWith(`xdg-open failed (exit code 3): ${REASON}`), LONG, "the late toast");
    assert((await told()).startsWith("Couldn't open the clips folder "), `the toast names what failed: ${await told()}`);
    await page.close();
  });
}
