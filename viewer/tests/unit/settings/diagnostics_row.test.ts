// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DiagnosticsRow, fileNameOf, proposedFileName } from "../../../src/settings/diagnostics_row";
import { pointApiAt } from "../page";

const REPORT = "Tickreel diagnostics, made 2026-12-13 08:05:19 +01:00\nApp:              1.7.1, /usr/bin/tickreel\n";

describe("the names", () => {
  it("proposes a file named after the local time", () => {
    expect(proposedFileName(new Date(2026, 0, 5, 7, 3))).toBe("tickreel-diagnostics-2026-01-05-0703.txt");
  });
  it("tells a saved file by its last part", () => {
    expect(fileNameOf("/home/me/tickreel-diagnostics.txt")).toBe("tickreel-diagnostics.txt");
    expect(fileNameOf("plain.txt")).toBe("plain.txt");
  });
});

describe("the diagnostics row", () => {
  let answer: () => Response;
  let root: HTMLElement;
  const status = () => root.querySelector<HTMLElement>("#diag-status")!;
  const click = (id: string) => root.querySelector<HTMLButtonElement>(id)!.click();

  beforeEach(() => {
    document.body.innerHTML = `<dialog id="settings" open><div id="diagnostics"></div></dialog>`;
    root = document.getElementById("diagnostics")!;
    pointApiAt("http://127.0.0.1:1");
    answer = () => new Response(JSON.stringify({ text: REPORT }), { status: 200, headers: { "Content-Type": "application/json" } });
    vi.stubGlobal("fetch", vi.fn(async () => answer()));
  });
  afterEach(() => vi.unstubAllGlobals());

  it("copies the report and says so; the status hides when the dialog closes", async () => {
    const copied: string[] = [];
    new DiagnosticsRow(root, { copy: async (t) => (copied.push(t), true) });
    expect(status().hidden).toBe(true);
    click("#diag-copy");
    expect(status().textContent).toBe("Making the report…");
    expect(root.querySelector<HTMLButtonElement>("#diag-save")!.disabled).toBe(true);
    await vi.waitFor(() => expect(status().textContent).toBe("Copied: paste it into your bug report or message."));
    expect(copied).toEqual([REPORT]);
    expect(status().classList.contains("warn")).toBe(false);
    document.querySelector("dialog")!.dispatchEvent(new Event("close"));
    expect(status().hidden).toBe(true);
  });

  it("warns when the copy fails and when the report can't be made", async () => {
    new DiagnosticsRow(root, { copy: async () => false });
    click("#diag-copy");
    await vi.waitFor(() => expect(status().textContent).toBe("Couldn't copy to the clipboard: use Save as .txt… instead"));
    expect(status().classList.contains("warn")).toBe(true);
    answer = () => new Response("the report broke", { status: 500 });
    click("#diag-copy");
    await vi.waitFor(() => expect(status().textContent).toBe("Couldn't make the report: the report broke"));
  });

  it("in a plain browser downloads the report under the proposed name", async () => {
    const created: Blob[] = [];
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: (b: Blob) => (created.push(b), "blob:x"), revokeObjectURL: () => {} }));
    const clicked: string[] = [];
    const realClick = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    };
    try {
      new DiagnosticsRow(root, { now: () => new Date(2026, 11, 13, 8, 5) });
      click("#diag-save");
      await vi.waitFor(() => expect(status().textContent).toBe("Downloaded as tickreel-diagnostics-2026-12-13-0805.txt"));
      expect(clicked).toEqual(["tickreel-diagnostics-2026-12-13-0805.txt"]);
      expect(await created[0]!.text()).toBe(REPORT);
    } finally {
      HTMLAnchorElement.prototype.click = realClick;
    }
  });

  it("inside the program saves where the save dialog says", async () => {
    const posted: unknown[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init?: RequestInit) => {
        posted.push(JSON.parse(String(init?.body)));
        return new Response(JSON.stringify({ path: "/home/me/diag.txt" }), { status: 200, headers: { "Content-Type": "application/json" } });
      }),
    );
    const asked: unknown[] = [];
    window.__tickreel = {
      hosted: true,
      invoke: async (cmd: string, args?: Record<string, unknown>) => (asked.push([cmd, args]), "/home/me/diag.txt"),
      listen: () => undefined,
    };
    try {
      new DiagnosticsRow(root, { now: () => new Date(2026, 11, 13, 8, 5) });
      click("#diag-save");
      await vi.waitFor(() => expect(status().textContent).toBe("Saved as diag.txt"));
      expect(asked).toEqual([["save_file", { defaultName: "tickreel-diagnostics-2026-12-13-0805.txt", filterName: "Text", extension: "txt" }]]);
      expect(posted).toEqual([{ path: "/home/me/diag.txt" }]);
    } finally {
      delete window.__tickreel;
    }
  });
});
