// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RuneliteSetupPanel } from "../../../src/settings/runelite_panel";

const FOLDER = { dir: "/home/kestrel/.runelite", via: "home", valid: true, setting: null, others: [], reading: true, settingProblem: null };

function answer(body: unknown): Response {
  return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
}

describe("Browse… inside the program", () => {
  let invoke: ReturnType<typeof vi.fn>;
  let posted: unknown[];
  let target: { folder: HTMLElement; checklist: HTMLElement; prefix: string };

  beforeEach(() => {
    document.body.innerHTML = "";
    invoke = vi.fn();
    (window as unknown as { __tickreel: unknown }).__tickreel = { hosted: true, invoke, listen: () => {} };
    posted = [];
    vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
      if (url.endsWith("/api/runelite/folder")) {
        posted.push(JSON.parse(String(init?.body)));
        return answer({ ...FOLDER, dir: "/mnt/games/.runelite", via: "setting", setting: "/mnt/games/.runelite" });
      }
      return new Response("no check here", { status: 503 });
    }));
    target = { folder: document.createElement("div"), checklist: document.createElement("div"), prefix: "t-" };
    document.body.append(target.folder, target.checklist);
    new RuneliteSetupPanel(target, { page: { status: null } });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (window as unknown as { __tickreel?: unknown }).__tickreel;
  });

  const browse = () => [...target.folder.querySelectorAll("button")].find((b) => b.textContent === "Browse…")!;
  const note = () => target.folder.querySelector<HTMLElement>(".rl-folder-note")!;

  it("a chosen folder is sent as the folder setting; cancelling sends nothing", async () => {
    invoke.mockResolvedValueOnce(null);
    browse().click();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    expect(invoke.mock.calls[0]![0]).toBe("pick_folder");
    expect(invoke.mock.calls[0]![1]).toMatchObject({ title: "RuneLite folder (.runelite)" });
    expect(posted).toEqual([]);
    invoke.mockResolvedValueOnce("/mnt/games/.runelite");
    browse().click();
    await vi.waitFor(() => expect(posted).toEqual([{ path: "/mnt/games/.runelite" }]));
  });

  it("a picker that can't open says so in the folder note", async () => {
    invoke.mockRejectedValueOnce(new Error("no display"));
    browse().click();
    await vi.waitFor(() => expect(note().hidden).toBe(false));
    expect(note().textContent).toBe("Couldn't open the folder picker: no display");
  });
});
