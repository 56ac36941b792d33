// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../../../src/api/answers";
import type { Status } from "../../../src/api/status";
import { UpdateNotices, type Clock, type UpdateNoticesDeps } from "../../../src/dialogs/update_notices";
import { VisitTracker } from "../../../src/base/visit_tracker";
import { loadPage, pointApiAt } from "../page";
import { PageStore } from "../../../src/page/page_store";

/** A clock the test moves by hand; timers run when their time has come. */
class ManualClock implements Clock {
  private t = 10_000;
  private timers: { at: number; fn: () => void }[] = [];
  now = () => this.t;
  after = (ms: number, fn: () => void) => void this.timers.push({ at: this.t + ms, fn });
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      const due = this.timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.timers.splice(this.timers.indexOf(due), 1);
      this.t = Math.max(this.t, due.at);
      due.fn();
    }
    this.t = end;
  }
}

interface Post {
  path: string;
  body: unknown;
}

const AVAILABLE: UpdateInfo = { state: "available", version: "1.8.0", notes: "- Faster saves\n- <script>alert(1)</script>", date: "2026-12-01T10:00:00Z" };
const status = (update: UpdateInfo | null, more: Partial<Status> = {}): Status => ({ version: "1.7.1", update, ...more });

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const shown = (id: string) => !$(id).hidden;
/** Whether the update dialog shows, as the page sees it. */
const dialogOpen = () => $<HTMLDialogElement>("update").open;

let posts: Post[];
let answers: Record<string, () => Response>;
let focused: boolean;
let clock: ManualClock;
let deps: UpdateNoticesDeps & { toasts: string[]; refreshed: number; playingNow: boolean; fightingNow: boolean };

const json = (v: unknown, code = 200) => new Response(JSON.stringify(v), { status: code, headers: { "Content-Type": "application/json" } });

function make(): UpdateNotices {
  const d = {
    toasts: [] as string[],
    refreshed: 0,
    playingNow: false,
    fightingNow: false,
    toast: (t: string) => void d.toasts.push(t),
    refresh: () => void (d.refreshed += 1),
    playing: () => d.playingNow,
    busy: () => false,
    pressed: () => false,
    clock,
    page: new PageStore(),
  };
  deps = d;
  return new UpdateNotices(d);
}

beforeEach(() => {
  loadPage();
  // The Settings dialog gives the Updates tab its container; here a bare one inside a dialog stands in.
  const settings = $("settings");
  settings.append(Object.assign(document.createElement("div"), { id: "updates" }));
  pointApiAt("http://127.0.0.1:1");
  posts = [];
  answers = {};
  focused = true;
  clock = new ManualClock();
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
    const path = new URL(url).pathname;
    posts.push({ path, body: init?.body ? JSON.parse(String(init.body)) : null });
    return answers[path]?.() ?? json({ update: AVAILABLE, asked: false });
  }));
});
afterEach(() => {
  // A popup left open would go on guarding the window's clicks in the next test.
  for (const d of document.querySelectorAll("dialog")) d.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const notices = (what?: string) => posts.filter((p) => p.path === "/api/update/notice" && (!what || (p.body as { what: string }).what === what));

describe("the banner and the chip", () => {
  it("shows an offer at the first status with its texts, announces it once and hides the chip meanwhile", () => {
    const n = make();
    n.renderStatus(status(AVAILABLE));
    expect(shown("update-banner")).toBe(true);
    expect($("update-banner").dataset.state).toBe("offer");
    expect($("update-banner-title").textContent).toBe("Update available: Tickreel 1.8.0");
    expect($("update-banner-act").textContent).toBe("Update now");
    expect($("update-banner-more").textContent).toBe("What's new");
    expect($("update-banner-close").title).toBe("Hide this notice for version 1.8.0. The Update chip stays in the top bar.");
    expect($("update-banner-say").textContent).toBe("Update available: Tickreel 1.8.0. Update now is in the bar under the top bar.");
    expect(shown("update-info")).toBe(false);
    expect($("app-version").textContent).toBe("Version 1.7.1");
    $("update-banner-say").textContent = "";
    n.renderStatus(status(AVAILABLE));
    expect($("update-banner-say").textContent).toBe("");
  });

  it("doesn't pop in while the user uses the window, and comes once the window loses focus", () => {
    const n = make();
    n.renderStatus(status({ state: "upToDate" }));
    n.startupDone(false);
    clock.advance(2000);
    n.renderStatus(status(AVAILABLE));
    expect(shown("update-banner")).toBe(false);
    focused = false;
    window.dispatchEvent(new Event("blur"));
    expect(shown("update-banner")).toBe(true);
  });

  it("a closed banner stays away, tells the back end once, and leaves the chip with the focus", async () => {
    const n = make();
    n.renderStatus(status(AVAILABLE));
    $("update-banner-close").click();
    expect(shown("update-banner")).toBe(false);
    expect(shown("update-info")).toBe(true);
    expect($("update-info").textContent).toBe("Update 1.8.0");
    expect(document.activeElement).toBe($("update-info"));
    n.renderStatus(status(AVAILABLE));
    expect(shown("update-banner")).toBe(false);
    await vi.waitFor(() => expect(notices("hidden").map((p) => p.body)).toEqual([{ version: "1.8.0", what: "hidden" }]));
  });

  it("holds a refused install as a warning until 15 s pass", async () => {
    answers["/api/update/install"] = () => new Response("Wait for the check to finish, then update", { status: 409 });
    const n = make();
    n.renderStatus(status(AVAILABLE));
    $("update-banner-act").click();
    await vi.waitFor(() => expect($("update-banner-hint").textContent).toBe("Couldn't update: Wait for the check to finish, then update"));
    expect($("update-banner-hint").classList.contains("warn")).toBe(true);
    expect(notices("told")).toHaveLength(1);
    clock.advance(14_000);
    n.renderStatus(status(AVAILABLE));
    expect($("update-banner-hint").classList.contains("warn")).toBe(true);
    clock.advance(1000);
    n.renderStatus(status(AVAILABLE));
    expect($("update-banner-hint").textContent).toBe("Update now installs it and starts Tickreel again. What's recorded so far is kept.");
  });

  it.each<[string, Status | null, string, boolean]>([
    ["unreachable", null, "Can't reach the recorder", true],
    ["checking", status({ state: "checking", version: "1.8.0" }), "Checking for updates…", false],
  ])("freezes while %s, its action waiting", (_name, next, hint, warn) => {
    const n = make();
    n.renderStatus(status(AVAILABLE));
    n.renderStatus(next);
    expect(shown("update-banner")).toBe(true);
    expect($("update-banner-hint").textContent).toBe(hint);
    expect($("update-banner-hint").classList.contains("warn")).toBe(warn);
    expect($<HTMLButtonElement>("update-banner-act").disabled).toBe(true);
    expect($("update-banner-act").title).toBe(hint);
  });

  it("gives way to the FFmpeg banner, which announces the engine once it's there", () => {
    const n = make();
    n.renderStatus(status(AVAILABLE, { ffmpeg: { state: "downloading", percent: 40.6, bytesTotal: 80_000_000 } as never, stopped: true }));
    expect(shown("ffmpeg-banner")).toBe(true);
    expect($("ffmpeg-text").textContent).toMatch(/^Downloading the video engine \(.+\) — 40%$/);
    expect($("ffmpeg-banner").title).toContain("Start recording (top right)");
    expect(shown("update-banner")).toBe(false);
    expect(shown("update-info")).toBe(false);
    expect(shown("ffmpeg-retry")).toBe(false);
    n.renderStatus(status(AVAILABLE, { ffmpeg: { state: "ready" }, stopped: true }));
    n.renderStatus(status(AVAILABLE, { ffmpeg: { state: "ready" }, stopped: true }));
    expect(shown("ffmpeg-banner")).toBe(false);
    expect(deps.toasts).toEqual(["The video engine is ready: Start recording (top right) to record"]);
    expect(shown("update-banner")).toBe(false);
    focused = false;
    n.renderStatus(status(AVAILABLE, { ffmpeg: { state: "ready" }, stopped: true }));
    expect(shown("update-banner")).toBe(true);
  });

  it("retries a failed FFmpeg download and says when that fails", async () => {
    answers["/api/ffmpeg/retry"] = () => new Response("The download is running already", { status: 409 });
    const n = make();
    n.renderStatus(status(null, { ffmpeg: { state: "failed", error: "no network" } as never }));
    expect($("ffmpeg-hint").textContent).toBe("no network");
    $("ffmpeg-retry").click();
    expect($<HTMLButtonElement>("ffmpeg-retry").disabled).toBe(true);
    await vi.waitFor(() => expect(deps.toasts).toEqual(["Couldn't download it again: The download is running already"]));
    expect($<HTMLButtonElement>("ffmpeg-retry").disabled).toBe(false);
  });
});

describe("the update dialog", () => {
  it("opens from the chip with the notes as text, the meta line and Skip", async () => {
    const n = make();
    n.renderStatus(status({ ...AVAILABLE, bannerHidden: "1.8.0" }));
    $("update-info").click();
    expect(dialogOpen()).toBe(true);
    expect($("update-title").textContent).toBe("Update to 1.8.0");
    expect(shown("update-lead")).toBe(false);
    expect($("update-meta").textContent).toBe("Version 1.8.0, released Dec 1, 2026. You have 1.7.1.");
    expect($("update-notes").querySelector("script")).toBeNull();
    expect($("update-notes").textContent).toContain("<script>alert(1)</script>");
    expect($("update-notes").dataset.version).toBe("1.8.0");
    expect(shown("update-skip")).toBe(true);
    expect($("update-later").textContent).toBe("Later");
    await vi.waitFor(() => expect(notices("told")).toHaveLength(1));
    n.renderStatus(status({ ...AVAILABLE, bannerHidden: "1.8.0" }));
    expect(notices("told")).toHaveLength(1);
  });

  it("while downloading, Later reads Close and Update now waits", () => {
    const n = make();
    n.renderStatus(status({ state: "downloading", version: "1.8.0", percent: 30 }));
    n.open("banner");
    expect($("update-now").textContent).toBe("Updating…");
    expect($<HTMLButtonElement>("update-now").disabled).toBe(true);
    expect($("update-later").textContent).toBe("Close");
    expect($("update-progress-text").textContent).toBe("Downloading… 30%");
    expect(shown("update-progress")).toBe(true);
    n.renderStatus(status({ state: "upToDate" }));
    expect(dialogOpen()).toBe(false);
  });

  it("skips the version: the answer's update shows, the dialog closes and a toast says so", async () => {
    answers["/api/update/skip"] = () => json({ update: { state: "upToDate", skipped: "1.8.0" } });
    const n = make();
    n.renderStatus(status(AVAILABLE));
    n.open("chip");
    $("update-skip").click();
    await vi.waitFor(() => expect(deps.toasts).toEqual(["Skipped version 1.8.0. You'll hear about the next one."]));
    expect(posts.find((p) => p.path === "/api/update/skip")?.body).toEqual({ version: "1.8.0" });
    expect(dialogOpen()).toBe(false);
    expect(shown("update-banner")).toBe(false);
    expect(deps.refreshed).toBe(1);
  });

  it.each<[string, string, string, string]>([
    ["skip", "/api/update/skip", "update-skip", "Couldn't skip it: config.json can't be written"],
    ["install", "/api/update/install", "update-now", "Couldn't update: config.json can't be written"],
  ])("a refused %s shows its sentence in the dialog, which stays open and can be asked again", async (_name, path, button, error) => {
    answers[path] = () => new Response("config.json can't be written", { status: 500 });
    const n = make();
    n.renderStatus(status(AVAILABLE));
    n.open("chip");
    $(button).click();
    await vi.waitFor(() => expect($("update-error").textContent).toBe(error));
    expect(shown("update-error")).toBe(true);
    expect(dialogOpen()).toBe(true);
    for (const id of ["update-now", "update-skip"]) expect(($(id) as HTMLButtonElement).disabled).toBe(false);
  });

  it("on a portable copy Download opens the page and the banner says where to go on", async () => {
    answers["/api/update/download"] = () => new Response(null, { status: 204 });
    const n = make();
    n.renderStatus(status({ ...AVAILABLE, portable: true }));
    n.open("banner");
    expect($("update-now").textContent).toBe("Download");
    $("update-now").click();
    await vi.waitFor(() => expect(deps.toasts).toEqual(["The download page is open in your browser"]));
    expect(dialogOpen()).toBe(false);
    expect($("update-banner-hint").textContent).toBe("The download page is open in your browser: quit Tickreel, then replace tickreel.");
  });
});

describe("the popup", () => {
  const quiet = () => {
    const n = make();
    n.renderStatus(status(AVAILABLE));
    return n;
  };

  it("opens 1.2 s into a quiet visit, without Skip and with its lead, and swallows clicks for 500 ms", async () => {
    const n = quiet();
    n.startupDone(false);
    clock.advance(1100);
    expect(dialogOpen()).toBe(false);
    clock.advance(100);
    expect(dialogOpen()).toBe(true);
    expect(shown("update-lead")).toBe(true);
    expect($("update-lead").textContent).toBe("There's a new version of Tickreel. Here's what's new:");
    expect(shown("update-skip")).toBe(false);
    expect(document.activeElement).toBe($("update"));
    clock.advance(300);
    $("update-later").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(dialogOpen()).toBe(true);
    clock.advance(200);
    $("update-later").click();
    expect(dialogOpen()).toBe(false);
    await vi.waitFor(() => expect(notices("told")).toHaveLength(1));
  });

  it.each<[string, (n: UpdateNotices) => void]>([
    ["the page was opened by the hotkey", (n) => n.startupDone(true)],
    ["the user pressed a key early on", (n) => {
      n.startupDone(false);
      clock.advance(500);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" }));
    }],
    ["the instant-replay hotkey came", (n) => {
      n.startupDone(false);
      n.instantReplay();
    }],
    ["a video plays", (n) => {
      deps.playingNow = true;
      n.startupDone(false);
    }],
    ["an encounter is being kept", (n) => {
      n.renderStatus(status(AVAILABLE, { protectingSince: 1 }));
      n.startupDone(false);
    }],
    ["the back end announced it already", (n) => {
      n.renderStatus(status({ ...AVAILABLE, announced: "v1.8.0+abc" }));
      n.startupDone(false);
    }],
    ["the window has no focus", (n) => {
      focused = false;
      n.startupDone(false);
    }],
  ])("stays shut when %s", (_name, arrange) => {
    const n = quiet();
    arrange(n);
    clock.advance(5000);
    expect(dialogOpen()).toBe(false);
  });

  it("a return after a minute away is a visit of its own", () => {
    const n = quiet();
    n.startupDone(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    clock.advance(2000);
    expect(dialogOpen()).toBe(false);
    window.dispatchEvent(new Event("blur"));
    clock.advance(60_000);
    window.dispatchEvent(new Event("focus"));
    clock.advance(1200);
    expect(dialogOpen()).toBe(true);
  });

  it("the tray's item opens the dialog once the page asks", async () => {
    answers["/api/update/asked"] = () => json({ asked: true });
    const n = make();
    n.renderStatus(status({ ...AVAILABLE, announced: "1.8.0" }));
    n.startupDone(true);
    await vi.waitFor(() => expect(dialogOpen()).toBe(true));
    expect(shown("update-skip")).toBe(true);
  });
});

describe("visits", () => {
  it("a visit that begins after recent input starts marked, and is decided once", () => {
    const begun: string[] = [];
    const v = new VisitTracker((visit) => begun.push(visit.kind));
    v.startup(0, false, true);
    v.hidden(100);
    v.input(5000);
    expect(v.visible(5200)).toBe(true);
    expect(v.visit?.inputSince).toBe(true);
    expect(v.takeDecision(6300)).toBeNull();
    expect(v.takeDecision(6380)?.kind).toBe("restore");
    expect(v.takeDecision(7000)).toBeNull();
    expect(v.focus(7000)).toBe(false);
    expect(begun).toEqual(["load", "restore"]);
  });
});

describe("Settings → Updates", () => {
  it("shows the status line and the link to the dialog, and hides Install updates on a portable copy", () => {
    const n = make();
    n.renderStatus(status(AVAILABLE));
    expect($("set-version").textContent).toBe("Tickreel 1.7.1");
    expect($("set-update-state").querySelector("span")!.textContent).toBe("Version 1.8.0 is out.");
    expect($("set-update-more").textContent).toBe("See what's new…");
    expect(shown("set-update-more")).toBe(true);
    expect(shown("set-update-portable")).toBe(false);
    n.renderStatus(status({ ...AVAILABLE, portable: true }));
    expect(shown("set-update-portable")).toBe(true);
    $("set-update-more").click();
    expect(dialogOpen()).toBe(true);
  });

  it("Check now says checking, then keeps the failure as a warning", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    answers["/api/update/check"] = () => new Response("The update is being installed already", { status: 409 });
    const answered = fetch;
    vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
      if (new URL(url).pathname === "/api/update/check") await gate;
      return answered(url, init);
    }));
    const n = make();
    n.renderStatus(status({ state: "upToDate" }));
    expect($<HTMLButtonElement>("set-update-check").disabled).toBe(false);
    $("set-update-check").click();
    expect($("set-update-state").querySelector("span")!.textContent).toBe("Checking for updates…");
    expect($<HTMLButtonElement>("set-update-check").disabled).toBe(true);
    release();
    await vi.waitFor(() => expect($("set-update-state").querySelector("span")!.textContent).toBe(
      "Couldn't check for updates: The update is being installed already"));
    expect($("set-update-state").classList.contains("warn")).toBe(true);
    expect(shown("set-update-more")).toBe(false);
    expect(deps.refreshed).toBe(1);
  });
});
