// The empty player's notice: what to do when there is nothing to show.

import { byId, el, type Child } from "../base/dom";
import { hotkeysOff } from "../model/hotkeys_off";
import { recordingState } from "../model/recording_state";
import type { Status } from "../api/status";

const DEFAULT_HOTKEY = "Ctrl+Alt+R";

/**
 * The empty buffer's notice: its title, the words before the save hotkey, the hotkey (none without a display,
 * where no hotkey works), whether to offer Start.
 */
export interface EmptyBufferNotice {
  title: string;
  lead: string;
  hotkey: string | null;
  start: boolean;
}

const AFTER_HOTKEY = " any time for an instant replay.";

export function emptyBufferNotice(s: Status | null): EmptyBufferNotice {
  const notice = withHotkey(s);
  if (!hotkeysOff(s)) return notice;
  // The lead's last sentence is the hotkey's.
  return { ...notice, lead: notice.lead.replace(/ Press $/, "").replace(/, and press $/, "."), hotkey: null };
}

function withHotkey(s: Status | null): EmptyBufferNotice {
  const hotkey = s?.hotkey || DEFAULT_HOTKEY;
  switch (recordingState(s)) {
    case "stopped":
      return {
        title: "Not recording",
        lead: "Nothing is being recorded yet. Start recording, and from then on Tickreel keeps the last hour of your RuneLite window, also after a restart. Press ",
        hotkey,
        start: true,
      };
    case "paused":
      return { title: "Nothing recorded yet", lead: "Recording is paused. Resume it (top right), and press ", hotkey, start: false };
    default:
      return { title: "Nothing recorded yet", lead: `${waitingWords(s)} Press `, hotkey, start: false };
  }
}

/** What starts the recording, or, where nothing can be recorded, why not. */
function waitingWords(s: Status | null): string {
  const why = s?.cantRecord;
  if (!why) return "Start RuneLite and recording begins by itself.";
  return /[.!?]$/.test(why) ? why : `${why}.`;
}

export class EmptyNotice {
  private readonly el = byId("empty");
  private readonly title = byId("empty-title");
  private readonly text = byId("empty-text");

  constructor(private readonly startRecording: () => void) {
    this.el.addEventListener("click", (e) => {
      if ((e.target as Element | null)?.closest("[data-start-recording]")) this.startRecording();
    });
  }

  /** Shows a notice of another kind: its title and what the text holds (texts go in as text). */
  show(title: string, ...content: Child[]): void {
    this.title.textContent = title;
    this.text.replaceChildren(...content.filter((c): c is Node | string => c !== null && c !== undefined && c !== ""));
    this.el.hidden = false;
    delete this.el.dataset.buffer;
  }

  hide(): void {
    this.el.hidden = true;
    delete this.el.dataset.buffer;
  }

  /** Whether the empty-buffer notice is what is on screen. */
  showsEmptyBuffer(): boolean {
    return !this.el.hidden && this.el.dataset.buffer !== undefined;
  }

  showEmptyBuffer(s: Status | null): void {
    const n = emptyBufferNotice(s);
    const key = [n.title, n.lead, n.hotkey, String(n.start)].join("|");
    if (this.showsEmptyBuffer() && this.el.dataset.buffer === key) return;
    const button = n.start
      ? el("button", { type: "button", className: "btn primary empty-start", dataset: { startRecording: "" } }, "Start recording")
      : null;
    const hotkey = n.hotkey === null ? [] : [el("kbd", "", n.hotkey), AFTER_HOTKEY];
    this.show(n.title, n.lead, ...hotkey, button ? " " : null, button);
    this.el.dataset.buffer = key;
  }
}
