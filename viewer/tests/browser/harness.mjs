// What the viewer's browser tests share: Debian's Chromium driven headless by playwright-core,
// the program's server started with a temporary data folder, and a small mock of the API for
// answers the back end can't give yet.
import { AsyncLocalStorage } from "node:async_hooks";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const FLAGS = [
  "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
];

const cleanups = [];
// What a group of tests started ends with the group (see `inOwnCleanup`), so a recorder left running doesn't
// slow the tests after it; the rest ends at the end of the run.
const groupCleanups = new AsyncLocalStorage();
export function onCleanup(fn) {
  (groupCleanups.getStore() ?? cleanups).push(fn);
}
async function runCleanups(list) {
  while (list.length) {
    try {
      await list.pop()();
    } catch {
      // Best effort: the rest must still be ended.
    }
  }
}
export function cleanupAll() {
  return runCleanups(cleanups);
}
/** Runs `fn`, then ends the programs, servers and folders it started. */
export async function inOwnCleanup(fn) {
  const list = [];
  try {
    return await groupCleanups.run(list, fn);
  } finally {
    await runCleanups(list);
  }
}

export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Starts Chromium headless with a fresh profile; ended at clean-up. */
export async function launchBrowser() {
  const context = await chromium.launchPersistentContext(tempDir("tickreel-chromium-"), {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1400, height: 900 },
  });
  onCleanup(() => context.close());
  return context;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * Starts the program itself, on a free port written into the config of a temporary data folder, with its
 * own home and runtime folders so it never meets another running copy. `prepare` fills the data folder
 * first (footage, events); `config` adds settings; `env` adds variables. Headless, or with `display` on
 * that X display without opening its window.
 */
export async function startProgram(program, { prepare, config = {}, env: extraEnv = {}, display } = {}) {
  const root = tempDir("tickreel-program-");
  const data = join(root, "data");
  const runtime = join(root, "runtime");
  mkdirSync(data, { recursive: true });
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  const port = await freePort();
  // A finished setup guide, unless a test asks for the guide: it would cover the page.
  writeFileSync(join(data, "config.json"), JSON.stringify({ setupDone: true, ...config, port }, null, 2));
  await prepare?.(data);
  const env = { ...process.env, TICKREEL_DATA: data, HOME: root, XDG_RUNTIME_DIR: runtime, ...extraEnv };
  if (display) env.DISPLAY = display;
  else delete env.DISPLAY;
  const child = spawn(program, [display ? "--minimized" : "--headless"], { env, stdio: ["ignore", "ignore", "inherit"] });
  onCleanup(() => stopChild(child));
  const origin = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    if (child.exitCode !== null) throw new Error(`${program} ended with ${child.exitCode}`);
    return fetch(`${origin}/`).then((r) => r.ok, () => false);
  }, 20000, `${program} to serve the viewer`);
  return { port, origin, child };
}

function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end < 0) return;
      stream.off("data", onData);
      resolve(text.slice(0, end));
    };
    stream.setEncoding("utf8");
    stream.on("data", onData);
    stream.once("end", () => reject(new Error(`${what} ended before its first line`)));
  });
}

function openssl(dir, args) {
  execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
}

/**
 * The fake maker's site (built beside the program) over HTTPS on 127.0.0.1, with a certificate authority made
 * here; `env` points the program at it. `routes` replaces its routes, `answer` with one POST route,
 * `requests` reads what it got.
 */
export async function startFakeSite(program) {
  const dir = tempDir("tickreel-site-");
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(dir, ["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tickreel Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  openssl(dir, ["req", ...ec, "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"]);
  writeFileSync(join(dir, "server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl(dir, ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "cert.pem",
    "-days", "2", "-extfile", "server.ext"]);
  const routes = join(dir, "routes.json");
  const log = join(dir, "requests.jsonl");
  writeFileSync(routes, "[]");
  writeFileSync(log, "");
  const child = spawn(join(dirname(program), "fake_site"),
    ["--cert", join(dir, "cert.pem"), "--key", join(dir, "key.pem"), "--routes", routes, "--log", log],
    { stdio: ["pipe", "pipe", "inherit"] });
  onCleanup(() => child.stdin.end());
  const port = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (c) => {
      text += c;
      const m = /^port (\d+)\n/.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.once("exit", () => reject(new Error("the fake site ended")));
  });
  return {
    env: { TICKREEL_SITE_ORIGIN: `https://127.0.0.1:${port}`, TICKREEL_SITE_CA_FILE: join(dir, "ca.pem") },
    routes: (list) => writeFileSync(routes, JSON.stringify(list)),
    answer: (path, status, body, headers = {}) =>
      writeFileSync(routes, JSON.stringify([{ method: "POST", path, status, body, headers, content_type: "application/json" }])),
    requests: () =>
      readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)),
  };
}

/**
 * A private sound server with a null output and two silent microphones ("testmic", the default, and "othermic"),
 * reached over a socket in a temporary folder; `env` points the program at it.
 */
export async function startPulse() {
  const dir = tempDir("tickreel-pulse-");
  const socket = join(dir, "native");
  const child = spawn("pulseaudio", [
    "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
    "-L", `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    "-L", "module-null-sink sink_name=nullsink",
    "-L", 'module-null-source source_name=testmic description="Test Microphone"',
    "-L", 'module-null-source source_name=othermic description="Other Microphone"',
  ], {
    env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: join(dir, "config"), PULSE_SERVER: "" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  onCleanup(() => stopChild(child));
  const env = { PULSE_SERVER: `unix:${socket}` };
  const pactl = (...args) => execFileSync("pactl", args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`pulseaudio ended with ${child.exitCode}`);
    try {
      pactl("info");
      return true;
    } catch {
      return false;
    }
  }, 20000, "the sound server");
  pactl("set-default-source", "testmic");
  return { env };
}

/** A private X server on the first free display number; its name (":N"). */
export async function startXvfb() {
  const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  onCleanup(() => stopChild(child));
  return `:${await firstLine(child.stdout, "Xvfb")}`;
}

/**
 * The fake game window (built beside the program) on `display`, with more of its options in `args`;
 * `command` sends it one of its commands ("minimize", "restore", ...) and resolves with its answer.
 */
export async function startFakeWindow(program, display, size = "800x600", args = []) {
  const child = spawn(join(dirname(program), "fake_game_window"), ["--size", size, ...args], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  onCleanup(() => stopChild(child));
  const ready = await firstLine(child.stdout, "the fake game window");
  assert(ready.startsWith("ready "), `the fake game window said ${ready}`);
  return {
    command: (line) => {
      const answer = firstLine(child.stdout, "the fake game window");
      child.stdin.write(line + "\n");
      return answer;
    },
  };
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

/**
 * A mock of the local API on 127.0.0.1: answers GET /api/status with `status` (settable), keeps
 * every POST body, and can be stopped and started again on the same port.
 */
export async function startMockApi(initial = {}) {
  const mock = {
    status: initial.status ?? {},
    autostart: initial.autostart ?? { ask: false },
    posts: [],
    port: 0,
    origin: "",
    server: null,
    sockets: new Set(),
  };
  const handler = (req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Headers", "content-type");
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "POST") {
        mock.posts.push({ path: req.url, body: body ? JSON.parse(body) : null });
        res.writeHead(204).end();
        return;
      }
      const json = (v) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(v));
      if (req.url === "/api/status") json(mock.status);
      else if (req.url === "/api/autostart") json(mock.autostart);
      else res.writeHead(404).end();
    });
  };
  mock.start = () =>
    new Promise((resolve, reject) => {
      mock.server = createServer(handler);
      mock.server.on("connection", (s) => {
        mock.sockets.add(s);
        s.on("close", () => mock.sockets.delete(s));
      });
      mock.server.once("error", reject);
      mock.server.listen(mock.port, "127.0.0.1", () => {
        mock.port = mock.server.address().port;
        mock.origin = `http://127.0.0.1:${mock.port}`;
        resolve();
      });
    });
  mock.stop = () =>
    new Promise((resolve) => {
      if (!mock.server) return resolve();
      for (const s of mock.sockets) s.destroy();
      mock.server.close(() => resolve());
      mock.server = null;
    });
  await mock.start();
  onCleanup(() => mock.stop());
  return mock;
}

/** Waits until `probe` gives a truthy value; fails after `ms`. */
export async function waitFor(probe, ms, what) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > until) throw new Error(`Timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export function assertEqual(got, want, what) {
  const a = JSON.stringify(got);
  const b = JSON.stringify(want);
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}
