// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImportDialog, importView, normalizeShareLink, roomNotice, type ImportJob } from "../../../src/dialogs/import_dialog";
import { pointApiAt } from "../page";
import { PageStore } from "../../../src/page/page_store";

const ID = "abcdefghijKLMNOPQR01-_";

function job(over: Partial<ImportJob> = {}): ImportJob {
  return {
    job: 1,
    state: "asking",
    id: ID,
    url: `https://share.example/c/${ID}`,
    about: { title: "Zulrah", detail: "Kill 412", durationSecs: 6 },
    bytes: 3 * 2 ** 20,
    received: 0,
    step: null,
    error: null,
    keptId: null,
    refused: null,
    makesRoom: null,
    ...over,
  };
}

describe("what the import dialog shows", () => {
  it.each<[Partial<ImportJob>, string, string, string[]]>([
    [{ state: "checking", about: null }, "Opening a share link…", "Looking up the link…", ["decline"]],
    [{ state: "asking" }, "Import Zulrah from a share link?", "", ["decline", "accept"]],
    [{ state: "asking", about: null }, "Import this replay from a share link?", "", ["decline", "accept"]],
    [{ state: "downloading", received: 2 ** 20 }, "Importing Zulrah", "Downloading… 1 MB of 3 MB", ["hide", "cancel"]],
    [{ state: "downloading", bytes: null, received: 2 ** 20 }, "Importing Zulrah", "Downloading… 1 MB", ["hide", "cancel"]],
    [{ state: "preparing", step: "cutting" }, "Importing Zulrah", "Cutting it into pieces for the player…", ["hide", "cancel"]],
    [{ state: "preparing", step: "saving" }, "Importing Zulrah", "Saving it in your Saved library…", ["hide", "cancel"]],
    [{ state: "done" }, "Imported Zulrah", "", ["ok"]],
    [{ state: "failed", about: null }, "Couldn't open this share link", "", ["ok"]],
    [{ state: "cancelled" }, "Zulrah wasn't imported", "Cancelled: nothing of it was kept.", ["ok"]],
  ])("%o", (over, title, doing, buttons) => {
    const view = importView(job(over));
    expect(view.title).toBe(title);
    expect(view.doing).toBe(doing);
    expect(view.buttons).toEqual(buttons);
  });

  it("gives the length and size, the link without its scheme and the bar's width", () => {
    const view = importView(job({ state: "downloading", received: 2 ** 20 }));
    expect(view.facts).toBe("0:06 · 3 MB");
    expect(view.link).toBe(`share.example/c/${ID}`);
    expect(view.bar).toBe(33.3);
    expect(importView(job({ bytes: null })).facts).toBe("0:06 · size not known");
    expect(importView(job({ state: "failed", error: "" })).error).toBe("It failed.");
  });

  it("tells what importing deletes to make room", () => {
    expect(roomNotice(null)).toBe("");
    expect(roomNotice({ own: 0, ownBytes: 0, friends: 1, limitGb: 20 })).toBe(
      "To stay under your Saved library's 20.0 GB, importing it deletes an older friend's replay.",
    );
    expect(roomNotice({ own: 2, ownBytes: 3 * 2 ** 30, friends: 3, limitGb: 0.5 })).toBe(
      "To stay under your Saved library's 0.5 GB, importing it deletes 3 older friends' replays and your 2 oldest " +
        "saved replays (3.0 GB) that aren't starred. Star a replay to keep it.",
    );
  });

  it("shows the refused notice only while the job works", () => {
    expect(importView(job({ state: "downloading", refused: "x".repeat(22) })).refused).not.toBe("");
    expect(importView(job({ state: "done", refused: "x".repeat(22) })).refused).toBe("");
  });

  it.each([
    [`share.example/c/${ID}`, `https://share.example/c/${ID}`],
    [`  127.0.0.1:8443/c/${ID} `, `https://127.0.0.1:8443/c/${ID}`],
    [`share.example/x/${ID}`, `share.example/x/${ID}`],
    [`https://share.example/c/${ID}`, `https://share.example/c/${ID}`],
  ])("a pasted %s is sent as %s", (text, sent) => {
    expect(normalizeShareLink(text)).toBe(sent);
  });
});

describe("the import dialog", () => {
  let posts: Array<[string, unknown]>;
  let toasts: string[];
  let opened: string[];
  let current: ImportJob | null;

  beforeEach(() => {
    document.body.innerHTML = "";
    pointApiAt("http://127.0.0.1:1");
    posts = [];
    toasts = [];
    opened = [];
    current = null;
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      if (!init?.method) return new Response(JSON.stringify(current));
      posts.push([url.replace("http://127.0.0.1:1", ""), JSON.parse(String(init.body))]);
      if (url.endsWith("/api/import/accept")) return new Response(JSON.stringify(job({ state: "downloading" })));
      return new Response(null, { status: 204 });
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const make = () =>
    new ImportDialog({ page: new PageStore(), open: (id) => opened.push(id), saved: () => {}, toast: (t) => toasts.push(t) });
  const dialog = () => document.querySelector<HTMLDialogElement>(".dialog-import")!;
  const press = (name: string) => dialog().querySelector<HTMLButtonElement>(`[data-import="${name}"]`)!.click();

  it("shows a friend's title as text, never as markup", () => {
    const d = make();
    d.update(job({ about: { title: "<img src=x onerror=alert(1)>", detail: "", durationSecs: 6 } }));
    expect(dialog().querySelector("img")).toBeNull();
    expect(dialog().querySelector("#import-title")!.textContent).toBe("Import <img src=x onerror=alert(1)> from a share link?");
  });

  it("accepts, then ignores a late answer of an earlier state", async () => {
    const d = make();
    d.update(job());
    press("accept");
    await vi.waitFor(() => expect(dialog().querySelector("[data-import=hide]")).not.toBeNull());
    expect(posts).toContainEqual(["/api/import/accept", { id: ID }]);
    d.update(job({ state: "asking" }));
    expect(dialog().querySelector("[data-import=hide]")).not.toBeNull();
  });

  it("hides, tells the end in a toast with Open, and shows a hidden job again for a refused link", () => {
    const d = make();
    d.update(job({ state: "downloading" }));
    press("hide");
    expect(dialog().open).toBe(false);
    expect(toasts.at(-1)).toBe("Importing Zulrah: it goes in Saved → Friends' replays when it's done");
    d.update(job({ state: "downloading", refused: "Z".repeat(22) }));
    expect(dialog().open).toBe(true);
    press("hide");
    d.update(job({ state: "done", keptId: "1700000000000" }));
    expect(toasts.at(-1)).toBe("Imported Zulrah: Saved → Friends' replays");
    expect(opened).toEqual([]);
  });

  it("opens the replay when the import ends while the dialog shows it", () => {
    const d = make();
    d.update(job({ state: "preparing", step: "saving" }));
    d.update(job({ state: "done", keptId: "1700000000000" }));
    expect(opened).toEqual(["1700000000000"]);
    expect(dialog().open).toBe(false);
  });

  it("declines with Escape while it asks", async () => {
    const d = make();
    d.update(job());
    dialog().dispatchEvent(new Event("cancel", { cancelable: true }));
    await vi.waitFor(() => expect(posts).toContainEqual(["/api/import/decline", { id: ID }]));
  });
});
