// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloseQuestion, closeWords } from "../../../src/dialogs/close_question";
import { answerToast, askAboutCrash, crashLine, crashTitle } from "../../../src/dialogs/crash_question";
import { pointApiAt } from "../page";

describe("the crash question's words", () => {
  it("names a crash and an error the program survived", () => {
    expect(crashTitle({ survived: false })).toBe("Tickreel crashed last time");
    expect(crashTitle({ survived: true })).toBe("Tickreel ran into an error last time");
  });

  it("cuts a long message to 159 characters and an ellipsis", () => {
    const line = crashLine({ timeMs: 0, version: "1.7.1", message: "x".repeat(200) });
    expect(line).toBe(`version 1.7.1: ${"x".repeat(159)}…`);
    expect(crashLine({ version: "1.7.1", message: "  " })).toBe("version 1.7.1");
  });

  it.each<[boolean, boolean, string | null]>([
    [true, true, "Thanks, the crash report was sent. Later ones are sent without asking (Settings, under About & diagnostics, changes it)."],
    [true, false, "Thanks, the crash report was sent."],
    [false, true, "Not sent. Tickreel won't ask about crashes again (Settings, under About & diagnostics, changes it)."],
    [false, false, null],
  ])("sent %s, remembered %s: its toast", (sent, remember, toast) => {
    expect(answerToast(sent, remember)).toBe(toast);
  });
});

describe("the crash question", () => {
  let posted: unknown[];
  let toasts: string[];

  beforeEach(() => {
    document.body.innerHTML = "";
    pointApiAt("http://127.0.0.1:1");
    posted = [];
    toasts = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      if (url.endsWith("/api/crash")) {
        return new Response(JSON.stringify({ ask: true, crash: { survived: false, timeMs: 0, version: "1.7.1", message: "m" } }));
      }
      if (url.endsWith("/api/crash/report")) return new Response(JSON.stringify({ text: "<b>Crashed:</b>" }));
      posted.push(JSON.parse(String(init?.body)));
      return new Response(JSON.stringify({ crashReports: "ask", sent: false }));
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const dialog = () => document.querySelector<HTMLDialogElement>(".dialog-crash");
  const until = async (test: () => boolean) => {
    for (let i = 0; i < 100 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  };

  it("waits for an open dialog to close before it asks", async () => {
    const wizard = document.createElement("dialog");
    document.body.append(wizard);
    wizard.showModal();
    const asked = askAboutCrash((t) => toasts.push(t));
    await new Promise((r) => setTimeout(r, 20));
    expect(dialog()).toBeNull();
    wizard.close();
    await until(() => dialog() !== null);
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Tickreel crashed last time");
    dialog()!.dispatchEvent(new Event("cancel", { cancelable: true }));
    await asked;
    expect(posted).toEqual([{ send: false, remember: false }]);
    expect(toasts).toEqual([]);
    expect(dialog()).toBeNull();
  });

  it("shows the report as text, never markup", async () => {
    const asked = askAboutCrash((t) => toasts.push(t));
    await until(() => dialog() !== null);
    const details = dialog()!.querySelector("details")!;
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
    await until(() => dialog()!.querySelector("pre")!.textContent === "<b>Crashed:</b>");
    expect(dialog()!.querySelector("pre b")).toBeNull();
    dialog()!.querySelector<HTMLButtonElement>("[data-answer=no]")!.click();
    await asked;
  });
});

describe("the close question", () => {
  let invoked: [string, unknown][];

  beforeEach(() => {
    document.body.innerHTML = "";
    invoked = [];
    window.__tickreel = {
      hosted: true,
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        invoked.push([cmd, args]);
        return null;
      },
      listen: () => {},
    };
  });
  afterEach(() => {
    delete window.__tickreel;
  });

  it("words the question by the recording state", () => {
    expect(closeWords("stopped").title).toBe("Keep Tickreel running in the tray?");
    expect(closeWords("recording")).toEqual({
      title: "Keep recording in the background?",
      why: "The instant-replay hotkey and the replay buffer only work while Tickreel runs.",
    });
  });

  it("answers close_window with the choice and keeps the checkbox when asked again", async () => {
    const question = new CloseQuestion(() => "stopped");
    question.ask(3);
    const dlg = document.getElementById("close-question") as HTMLDialogElement;
    expect(dlg.querySelector("h2")!.textContent).toBe("Keep Tickreel running in the tray?");
    const remember = dlg.querySelector<HTMLInputElement>("#close-question-remember")!;
    expect(remember.checked).toBe(true);
    remember.checked = false;
    question.ask(4);
    expect(remember.checked).toBe(false);
    dlg.querySelector<HTMLButtonElement>("[data-choice=quit]")!.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(invoked).toEqual([
      ["close_question_shown", { question: 3 }],
      ["close_question_shown", { question: 4 }],
      ["close_window", { choice: "quit", remember: false }],
    ]);
    expect(dlg.open).toBe(false);
  });
});
