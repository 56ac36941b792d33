// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { askStartAtLogin, autostartWords } from "../../../src/dialogs/autostart_question";
import { EmptyNotice, emptyBufferNotice } from "../../../src/player/empty_notice";
import { notRecordingDetail, notRecordingNotice, recordingState } from "../../../src/model/recording_state";
import { loadPage, pointApiAt } from "../page";

describe("recording-state words", () => {
  it.each([
    [null, null], [{ stopped: true, paused: true }, "stopped"], [{ paused: true }, "paused"], [{}, "recording"],
  ])("recordingState(%j) is %s", (s, want) => expect(recordingState(s)).toBe(want));

  it("the not-recording detail depends on the footage", () => {
    expect(notRecordingDetail({ bufferSecs: 0.5 })).toBe("Nothing new is kept until you start it again");
    expect(notRecordingDetail({ bufferSecs: -0 })).toBe("Nothing is recorded until you start it");
  });

  it("the not-recording notice shows only when stopped with a buffer replay open", () => {
    const toast = vi.fn();
    notRecordingNotice({ stopped: false }, true, toast, () => {});
    notRecordingNotice({ stopped: true }, false, toast, () => {});
    expect(toast).not.toHaveBeenCalled();
    notRecordingNotice({ stopped: true }, true, toast, () => {});
    expect(toast).toHaveBeenCalledWith("Not recording: this replay is from before recording was stopped", "Start recording", expect.any(Function));
  });
});

describe("empty player", () => {
  beforeEach(loadPage);

  it("without a hotkey the notice shows Ctrl+Alt+R; a hotkey with < stays text", () => {
    const notice = new EmptyNotice(() => {});
    notice.showEmptyBuffer(null);
    const kbd = () => document.querySelector("#empty-text kbd")!;
    expect(kbd().textContent).toBe("Ctrl+Alt+R");
    notice.showEmptyBuffer({ hotkey: "Ctrl+<b>" });
    expect(kbd().textContent).toBe("Ctrl+<b>");
    expect(kbd().children).toHaveLength(0);
    expect(document.getElementById("empty-text")!.textContent).toMatch(/Press Ctrl\+<b> any time for an instant replay\.$/);
  });

  it("stopped shows the Start recording button; recording shows the RuneLite text without one; same key redraws nothing", () => {
    const start = vi.fn();
    const notice = new EmptyNotice(start);
    notice.showEmptyBuffer({ stopped: true });
    const el = document.getElementById("empty")!;
    expect(el.hidden).toBe(false);
    expect(document.getElementById("empty-title")!.textContent).toBe("Not recording");
    const button = el.querySelector<HTMLButtonElement>("button.empty-start[data-start-recording]")!;
    expect(button.textContent).toBe("Start recording");
    button.click();
    expect(start).toHaveBeenCalledTimes(1);

    const text = document.getElementById("empty-text")!;
    const before = text.firstChild;
    notice.showEmptyBuffer({ stopped: true });
    expect(text.firstChild).toBe(before);

    notice.showEmptyBuffer({ recording: true });
    expect(text.textContent).toMatch(/^Start RuneLite and recording begins by itself\./);
    expect(el.querySelector("button")).toBeNull();
    expect(notice.showsEmptyBuffer()).toBe(true);

    notice.show("Can't reach the recorder", "");
    expect(notice.showsEmptyBuffer()).toBe(false);
    expect(el.dataset.buffer).toBeUndefined();
  });

  it("where nothing can be recorded, says why instead of waiting for RuneLite", () => {
    const why = "Nothing can be recorded here: there's no display to find RuneLite's window on";
    const notice = emptyBufferNotice({ cantRecord: why, hotkeysOff: "No display" });
    expect(notice).toMatchObject({ title: "Nothing recorded yet", lead: `${why}.`, hotkey: null, start: false });
    expect(emptyBufferNotice({ cantRecord: "Can't record." }).lead).toBe("Can't record. Press ");
  });

  it("paused says to resume", () => {
    expect(emptyBufferNotice({ paused: true })).toMatchObject({ title: "Nothing recorded yet", start: false });
    expect(emptyBufferNotice({ paused: true }).lead).toMatch(/^Recording is paused\. Resume it \(top right\)/);
  });
});

describe("start-at-login question", () => {
  let posts: unknown[];
  beforeEach(() => {
    loadPage();
    posts = [];
    pointApiAt("http://127.0.0.1:1");
  });
  afterEach(() => vi.unstubAllGlobals());

  function backEnd(ask: unknown, postStatus = 204) {
    vi.stubGlobal("fetch", vi.fn(async (_url: string, init?: RequestInit) => {
      if (init?.method === "POST") {
        posts.push(JSON.parse(String(init.body)));
        return new Response(postStatus === 204 ? null : "The desktop didn't take it", { status: postStatus });
      }
      return new Response(JSON.stringify({ ask }), { status: 200 });
    }));
  }

  const dialog = () => document.querySelector<HTMLDialogElement>("dialog[aria-labelledby=autostart-title]");
  const until = async (cond: () => boolean) => {
    for (let i = 0; i < 100 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
  };

  it("words follow the recording state", () => {
    expect(autostartWords("stopped").question).toBe("Start Tickreel at login?");
    expect(autostartWords("stopped").hint).toMatch(/It isn't recording yet: Start recording is in the top bar and the tray menu\.$/);
    expect(autostartWords("recording").question).toBe("Start Tickreel at login, so it's always recording?");
  });

  it("Escape answers Not now and sends {enabled: false}", async () => {
    backEnd(true);
    const done = askStartAtLogin("recording", vi.fn());
    await until(() => dialog() !== null);
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Start at login");
    dialog()!.dispatchEvent(new Event("cancel", { cancelable: true }));
    await done;
    expect(posts).toEqual([{ enabled: false }]);
    expect(dialog()).toBeNull();
  });

  it("Yes that the back end refuses shows the toast with its sentence", async () => {
    backEnd(true, 500);
    const toast = vi.fn();
    const done = askStartAtLogin("stopped", toast);
    await until(() => dialog() !== null);
    dialog()!.querySelector<HTMLButtonElement>("[data-answer=yes]")!.click();
    await done;
    expect(posts).toEqual([{ enabled: true }]);
    expect(toast).toHaveBeenCalledWith("Couldn't make it start at login: The desktop didn't take it. The tray menu has Start at login.");
  });

  it("an answer whose ask is not true asks nothing", async () => {
    backEnd(false);
    await askStartAtLogin("recording", vi.fn());
    expect(dialog()).toBeNull();
    expect(posts).toEqual([]);
  });
});
