// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { counterText, draftNotice, FeedbackDialog, feedbackProblem, shotSizeText } from "../../../src/dialogs/feedback_dialog";
import { pointApiAt } from "../page";

const LIMITS = { text: 5000, name: 60 };

describe("what stops sending", () => {
  it.each<[string, Parameters<typeof feedbackProblem>, string | null]>([
    ["no kind", [null, "x", "", LIMITS], "Pick Bug, Idea or Other"],
    ["only spaces", ["bug", "   \n ", "", LIMITS], "Write what it's about first"],
    ["only format characters", ["bug", "\u200B\uFEFF", "", LIMITS], "Write what it's about first"],
    ["5,000 characters", ["bug", "a".repeat(5000), "", LIMITS], null],
    ["5,001 characters", ["bug", "a".repeat(5001), "", LIMITS], "The text is 1 character too long (at most 5,000)"],
    ["5,003 characters", ["idea", "a".repeat(5003), "", LIMITS], "The text is 3 characters too long (at most 5,000)"],
    ["a name with a line break", ["bug", "x", "a\nb", LIMITS], "The name must be one line"],
    ["a name of 61", ["bug", "x", "n".repeat(61), LIMITS], "The name is longer than 60 characters"],
  ])("%s", (_name, args, problem) => {
    expect(feedbackProblem(...args)).toBe(problem);
  });

  it("counts from 4,500 characters on", () => {
    expect(counterText(4499, 5000)).toBe("");
    expect(counterText(4500, 5000)).toBe("4,500 / 5,000");
  });

  it("describes the screenshot and the kept draft", () => {
    expect(shotSizeText({ url: "", token: "", width: 1600, height: 900, bytes: 100 })).toBe(
      "1600 × 900, 1 KB. It can show the game, character names and chat.",
    );
    expect(
      draftNotice({ kind: "bug", text: "", name: "", diagnostics: false, screenshot: null, savedMs: 0, error: "" }),
    ).toBe("Not sent yet: it was kept to send again.");
  });
});

describe("the feedback dialog", () => {
  let draft: unknown;
  let sends: unknown[];

  beforeEach(() => {
    document.body.innerHTML = "";
    localStorage.clear();
    pointApiAt("http://127.0.0.1:1");
    draft = null;
    sends = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      if (url.endsWith("/api/feedback")) {
        return new Response(JSON.stringify({ available: true, draft, limits: { text: 5000, name: 60 } }));
      }
      if (url.endsWith("/api/feedback/send")) {
        const body = JSON.parse(String(init?.body));
        sends.push(body);
        draft = { ...body, error: "The site takes only a few at a time; try again later. Your feedback is kept.", savedMs: 1, screenshot: null };
        return new Response(
          JSON.stringify({ code: "limited", kept: true, message: "The site takes only a few at a time; try again later. Your feedback is kept.", retryAfter: 120 }),
          { status: 502 },
        );
      }
      return new Response(null, { status: 204 });
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const form = () => document.querySelector<HTMLDialogElement>(".dialog-feedback")!;

  it.each([
    ["without the site opens the form with its error line and takes no screenshot", false, "Feedback isn't available in this build of the app.", []],
    ["with the site takes the screenshot inside the app", true, "", ["/api/feedback/capture"]],
  ])("in a build %s", async (_name, available, error, captures) => {
    window.__tickreel = { hosted: true, invoke: async () => null, listen: () => {} };
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      const path = new URL(url).pathname;
      asked.push(path);
      if (path === "/api/feedback/capture") return new Response("the app has no window yet", { status: 500 });
      return new Response(JSON.stringify({ available, draft: null }));
    });
    const toasts: string[] = [];
    try {
      await new FeedbackDialog((text: string) => toasts.push(text)).open();
    } finally {
      delete window.__tickreel;
    }
    expect(toasts).toEqual([]);
    expect(form().open).toBe(true);
    expect(form().querySelector(".fb-error")!.textContent).toBe(error);
    expect(asked.filter((path) => path === "/api/feedback/capture")).toEqual(captures);
  });

  it("refuses a text one character too long before anything is sent", async () => {
    const dialog = new FeedbackDialog(() => {});
    await dialog.open();
    form().querySelector<HTMLButtonElement>("[data-kind=bug]")!.click();
    form().querySelector<HTMLTextAreaElement>("#fb-text")!.value = "a".repeat(5001);
    form().querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await new Promise((r) => setTimeout(r, 0));
    expect(form().querySelector(".fb-error")!.textContent).toBe("The text is 1 character too long (at most 5,000)");
    expect(sends).toEqual([]);
  });

  it("turns a kept refusal into the draft view with Discard, and shows it again on reopening", async () => {
    const dialog = new FeedbackDialog(() => {});
    await dialog.open();
    form().querySelector<HTMLButtonElement>("[data-kind=idea]")!.click();
    form().querySelector<HTMLTextAreaElement>("#fb-text")!.value = "More bosses";
    form().querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    for (let i = 0; i < 50 && form().querySelector<HTMLElement>(".fb-discard")!.hidden; i++) {
      await new Promise((r) => setTimeout(r, 5));
    }
    expect(sends).toEqual([{ kind: "idea", text: "More bosses", name: "", diagnostics: false, screenshot: null }]);
    expect(form().querySelector<HTMLElement>(".fb-discard")!.hidden).toBe(false);
    expect(form().querySelector(".fb-cancel")!.textContent).toBe("Close");
    expect(form().querySelector(".fb-kept")!.textContent).toContain("Not sent yet");
    form().querySelector<HTMLButtonElement>(".fb-cancel")!.click();
    expect(dialog.isOpen()).toBe(false);

    const again = new FeedbackDialog(() => {});
    await again.open();
    expect(form().querySelector<HTMLTextAreaElement>("#fb-text")!.value).toBe("More bosses");
    expect(form().querySelector<HTMLElement>(".fb-discard")!.hidden).toBe(false);
  });
});
