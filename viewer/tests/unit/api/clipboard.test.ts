// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { copyToClipboard } from "../../../src/api/clipboard";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("copyToClipboard", () => {
  it("without the program or the page's clipboard, copies from a hidden share-copy-area text area it then removes", async () => {
    vi.spyOn(navigator, "clipboard", "get").mockReturnValue(undefined as unknown as Clipboard);
    let selected: { cls: string; text: string } | null = null;
    document.execCommand = vi.fn((command: string) => {
      const area = document.querySelector("textarea");
      if (command === "copy" && area) selected = { cls: area.className, text: area.value };
      return true;
    });
    await expect(copyToClipboard("https://example.test/s/abc")).resolves.toBe(true);
    expect(selected).toEqual({ cls: "share-copy-area", text: "https://example.test/s/abc" });
    expect(document.querySelector("textarea")).toBeNull();
  });
});
