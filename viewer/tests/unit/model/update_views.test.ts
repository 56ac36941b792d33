import { describe, expect, it } from "vitest";
import type { UpdateInfo } from "../../../src/api/answers";
import { bannerView, compareVersions, ffmpegBannerView, formatReleaseDate, popupAllowed, renderReleaseNotes, sameVersion, updateChipView, updateDialogView, updateStatusLine, type PopupFacts } from "../../../src/model/update_views";

const facts = { refused: null, downloadOpenedFor: null, hiddenHere: new Set<string>() };

describe("update chip", () => {
  it.each<[string, UpdateInfo, string | null, string]>([
    ["available", { state: "available", version: "1.8.0" }, "Update 1.8.0", ""],
    ["available, portable", { state: "available", version: "1.8.0", portable: true }, "Version 1.8.0 is out", ""],
    ["ready", { state: "ready", version: "1.8.0" }, "Update ready · installs when you quit", "ready"],
    ["downloading", { state: "downloading", version: "1.8.0", percent: 42.7 }, "Updating 42%", ""],
    ["downloading, no percent", { state: "downloading", version: "1.8.0" }, "Updating…", ""],
    ["installing", { state: "installing", version: "1.8.0" }, "Installing update…", ""],
    ["failed", { state: "failed", version: "1.8.0", error: "e" }, "Update failed", "failed"],
    ["failed check", { state: "failed", error: "e" }, null, ""],
    ["up to date", { state: "upToDate" }, null, ""],
  ])("%s", (_name, u, text, cls) => {
    const chip = updateChipView(u);
    expect(chip?.text ?? null).toBe(text);
    if (chip) expect(chip.cls).toBe(cls);
  });
});

describe("update banner", () => {
  it.each<[string, UpdateInfo, string | null, string, string | null]>([
    ["offer", { state: "available", version: "1.8.0" }, "Update available: Tickreel 1.8.0", "Update now installs it and starts Tickreel again. What's recorded so far is kept.", "Update now"],
    ["portable", { state: "available", version: "1.8.0", portable: true }, "Update available: Tickreel 1.8.0", "This copy doesn't update itself: download the new version and replace tickreel.", "Download"],
    ["preparing", { state: "preparing", version: "1.8.0", percent: 12.5 }, "Update available: Tickreel 1.8.0", "Downloading it in the background… 12%. It installs when you quit or the next time it starts.", "Install now"],
    ["ready", { state: "ready", version: "1.8.0" }, "Update ready: Tickreel 1.8.0", "It installs when you quit Tickreel or the next time it starts, or now with Install now.", "Install now"],
    ["downloading", { state: "downloading", version: "1.8.0", percent: 50 }, "Updating to 1.8.0… 50%", "Tickreel starts again by itself once it's installed.", null],
    ["installing", { state: "installing", version: "1.8.0" }, "Installing Tickreel 1.8.0…", "Tickreel closes and starts again by itself.", null],
    ["failed", { state: "failed", version: "1.8.0" }, "Couldn't update to 1.8.0", "Unknown error", "Try again"],
    ["blocked", { state: "available", version: "1.8.0", blocked: "An export is running; update once it's done" }, "Update available: Tickreel 1.8.0", "An export is running; update once it's done", "Update now"],
    ["skipped", { state: "available", version: "1.8.0", skipped: "v1.8.0+abc" }, null, "", null],
    ["hidden", { state: "available", version: "1.8.0", bannerHidden: "1.8.0" }, null, "", null],
    ["checking", { state: "checking", version: "1.8.0" }, null, "", null],
  ])("%s", (_name, u, title, hint, action) => {
    const view = bannerView(u, facts);
    expect(view?.title ?? null).toBe(title);
    if (!view) return;
    expect(view.hint).toBe(hint);
    expect(view.action?.label ?? null).toBe(action);
  });

  it("a blocked action is disabled with the reason and a refusal is held", () => {
    const blocked = bannerView({ state: "ready", version: "1.8.0", blocked: "Footage is being deleted" }, facts);
    expect(blocked?.action?.disabled).toBe("Footage is being deleted");
    expect(blocked?.spoken).toBe("Update waiting: Footage is being deleted");
    expect(blocked?.key).toBe("ready:1.8.0:held");
    const refused = bannerView({ state: "available", version: "1.8.0" }, { ...facts, refused: "Couldn't update: no" });
    expect(refused?.hint).toBe("Couldn't update: no");
    expect(refused?.warn).toBe(true);
    expect(bannerView({ state: "available", version: "1.8.0" }, { ...facts, hiddenHere: new Set(["1.8.0"]) })).toBeNull();
  });
});

describe("FFmpeg banner", () => {
  it.each<[string, Parameters<typeof ffmpegBannerView>[0], boolean, string | null]>([
    ["downloading", { state: "downloading", percent: 33.9, bytesTotal: 80 * 1048576 }, false, "Downloading the video engine (80 MB) — 33%"],
    ["downloading, no percent", { state: "downloading" }, true, "Downloading the video engine…"],
    ["unpacking", { state: "downloading", bytesTotal: 80 * 1048576, unpacking: true }, false, "Unpacking the video engine…"],
    ["failed", { state: "failed", error: "no" }, false, "Couldn't download the video engine"],
    ["ready", { state: "ready" }, false, null],
  ])("%s", (_name, f, stopped, text) => {
    expect(ffmpegBannerView(f, stopped)?.text ?? null).toBe(text);
  });
});

describe("update dialog", () => {
  it.each<[string, UpdateInfo, "popup" | "normal", Partial<ReturnType<typeof updateDialogView>>]>([
    ["available", { state: "available", version: "1.8.0" }, "normal", { title: "Update to 1.8.0", action: "Update now", working: false, skip: true, lead: "" }],
    ["popup", { state: "available", version: "1.8.0" }, "popup", { skip: false, lead: "There's a new version of Tickreel. Here's what's new:" }],
    ["downloading", { state: "downloading", version: "1.8.0", percent: 5.5 }, "normal", { progressText: "Downloading… 5%", action: "Updating…", working: true, hint: "" }],
    ["failed", { state: "failed", version: "1.8.0", error: "it broke" }, "normal", { error: "Couldn't update: it broke", action: "Try again" }],
    ["ready", { state: "ready", version: "1.8.0" }, "normal", { action: "Install now", hint: "It installs when you quit Tickreel or the next time it starts. Install now restarts it." }],
    ["portable", { state: "available", version: "1.8.0", portable: true }, "normal", { title: "Version 1.8.0 is out", action: "Download" }],
  ])("%s", (_name, u, mode, expected) => {
    expect(updateDialogView(u, mode)).toMatchObject(expected);
  });
});

describe("status line", () => {
  const now = 1_800_000_000_000;
  it.each<[string, UpdateInfo, string]>([
    ["unavailable", { state: "unavailable", error: "no site" }, "Can't check for updates: no site"],
    ["checking", { state: "checking" }, "Checking for updates…"],
    ["newest", { state: "upToDate", checkedMs: now - 5000 }, "1.7.1 is the newest version. Last checked just now."],
    ["skipped newer", { state: "upToDate", skipped: "1.8.0" }, "You skipped version 1.8.0; Check now offers it again."],
    ["available", { state: "available", version: "1.8.0", error: "Couldn't download it in the background: x" }, "Version 1.8.0 is out. Couldn't download it in the background: x."],
    ["preparing", { state: "preparing", version: "1.8.0", percent: 9 }, "Downloading version 1.8.0 in the background… 9%"],
    ["ready", { state: "ready", version: "1.8.0" }, "Version 1.8.0 is downloaded: it installs when you quit or the next time it starts."],
    ["failed install", { state: "failed", version: "1.8.0" }, "Couldn't install version 1.8.0: unknown error"],
    ["failed check", { state: "failed", error: "offline" }, "Couldn't check for updates: offline"],
  ])("%s", (_name, u, text) => {
    expect(updateStatusLine(u, "1.7.1", now)).toBe(text);
  });
});

describe("versions and dates", () => {
  it.each<[string, string, number]>([
    ["1.10.0", "1.9.9", 1], ["v2.0", "2.0.0", 0], ["1.7.1", "1.8.0", -1], ["1.8.0-beta.1", "1.8.0", 0],
  ])("compareVersions(%s, %s)", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
  it("a v and a build suffix make the same version", () => {
    expect(sameVersion("v1.8.0+abc", "1.8.0")).toBe(true);
    expect(sameVersion("", "")).toBe(false);
  });
  it("release dates read in English or not at all", () => {
    expect(formatReleaseDate("2026-12-01T10:00:00Z")).toBe("Dec 1, 2026");
    expect(formatReleaseDate("soon")).toBe("");
  });
});

describe("release notes", () => {
  it.each<[string, string, string]>([
    ["script is text", "<script>alert(1)</script>", "<p>&#60;script&#62;alert(1)&#60;/script&#62;</p>"],
    ["indented continuation", "- one\n  two", "<ul><li>one two</li></ul>"],
    ["bullets then numbers", "- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"],
    ["heading", "## New ##\ntext", "<h4>New</h4><p>text</p>"],
    ["inline", "**bold** and *it* `<b>` [site](https://x)", "<p><strong>bold</strong> and <em>it</em> <code>&#60;b&#62;</code> site</p>"],
    ["rule and paragraphs", "a\nb\n---\nc", "<p>a b</p><p>c</p>"],
  ])("%s", (_name, text, html) => {
    expect(renderReleaseNotes(text)).toBe(html);
  });
});

describe("popup rules", () => {
  const quiet: PopupFacts = {
    reachable: true, ffmpegUp: false, visitKind: "load", inputOrInterrupt: false, visibleFocusedUncovered: true,
    dialogOpen: false, pageBusy: false, playingOrLive: false, pointerOrDrag: false, fighting: false, toldHere: new Set(),
  };
  const due: UpdateInfo = { state: "available", version: "1.8.0" };
  it.each<[string, Partial<PopupFacts>, UpdateInfo, boolean]>([
    ["a quiet moment", {}, due, true],
    ["a kept encounter", { fighting: true }, due, false],
    ["a video plays", { playingOrLive: true }, due, false],
    ["opened by the hotkey", { visitKind: "hotkey" }, due, false],
    ["input in the first 1.2 s", { inputOrInterrupt: true }, due, false],
    ["already announced", {}, { ...due, announced: "1.8.0" }, false],
    ["told in this page", { toldHere: new Set(["1.8.0"]) }, due, false],
    ["blocked", {}, { ...due, blocked: "x" }, false],
    ["preparing", {}, { ...due, state: "preparing" }, false],
  ])("%s", (_name, f, u, open) => {
    expect(popupAllowed(u, { ...quiet, ...f })).toBe(open);
  });
});
