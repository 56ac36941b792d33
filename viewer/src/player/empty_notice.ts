// The empty player's notice: what to do when there is nothing to show.

import { byId } from "../base/dom";
import { escapeHtml } from "../base/format";
import { recordingState } from "../model/recording_state";
import type { Status } from "../api/status";

const DEFAULT_HOTKEY = "Ctrl+Alt+R";

export interface EmptyBufferNotice {
  title: string;
  html: string;
  start: boolean;
}

export function emptyBufferNotice(s: Status | null): EmptyBufferNotice {
  const key = `<kbd>${escapeHtml(s?.hotkey || DEFAULT_HOTKEY)}</kbd>`;
  switch (recordingState(s)) {
    case "stopped":
      return {
        title: "Not recording",
        html: `Nothing is being recorded yet. Start recording, and from then on Tickreel keeps the last hour of your RuneLite window, also after a restart. Press ${key} any time for an instant replay.`,
        start: true,
      };
    case "paused":
      return {
        title: "Nothing recorded yet",
        html: `Recording is paused. Resume it (top right), and press ${key} any time for an instant replay.`,
        start: false,
      };
    default:
      return {
        title: "Nothing recorded yet",
        html: `Start RuneLite and recording begins by itself. Press ${key} any time for an instant replay.`,
        start: false,
      };
  }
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

  /** Shows a notice of another kind; `html` must already be escaped where it holds outside text. */
  show(title: string, html: string): void {
    this.title.textContent = title;
    this.text.innerHTML = html;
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
    const key = [n.title, n.html, String(n.start)].join("|");
    if (this.showsEmptyBuffer() && this.el.dataset.buffer === key) return;
    const button = n.start
      ? ' <button type="button" class="btn primary empty-start" data-start-recording>Start recording</button>'
      : "";
    this.show(n.title, n.html + button);
    this.el.dataset.buffer = key;
  }
}
