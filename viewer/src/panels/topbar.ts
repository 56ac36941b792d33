// The top bar: the status line, the buffer and encounter chips, the record buttons, the key hints
// and the Saved count, each drawn from the last status answer; the live, Keep and Save buttons' words
// for the replay on screen; and what its buttons do when clicked.

import type { PageStore } from "../page/page_store";
import { byId, el, setShownText } from "../base/dom";
import { clipLengthWords, formatBytes, formatClock, formatSeconds } from "../base/format";
import { iconNode } from "../base/icons";
import { hotkeysOff } from "../model/hotkeys_off";
import { AROUND_PLAYHEAD } from "../model/clip_range";
import { micNotes } from "../model/mic_notes";
import { encoderDetail, NOT_RECORDING, notRecordingDetail, type RecordingState } from "../model/recording_state";
import { isFriend } from "./saved_list";
import type { AudioSource, Status } from "../api/status";

export type LineState = "idle" | "rec" | "paused" | "stopped" | "error";

export interface StatusLine {
  state: LineState;
  text: string;
  detail: string;
}

export const CANT_REACH = "Can't reach the recorder";

const joinParts = (parts: Array<string | null | undefined>) => parts.filter((p) => p).join(" · ");

function baseLine(s: Status | null): StatusLine {
  const line = (state: LineState, text: string, detail = ""): StatusLine => ({ state, text, detail });
  if (!s) return line("error", CANT_REACH);
  if (s.stopped) return line("stopped", NOT_RECORDING, notRecordingDetail(s));
  if (s.paused) return line("paused", "Recording paused (resumes when RuneLite restarts)");
  if (s.disk?.state === "full") return line("paused", "Recording paused: the recordings drive is almost full");
  if (s.ffmpeg?.state === "downloading") return line("idle", "Waiting for the video engine…");
  if (s.ffmpeg?.state === "failed") return line("error", "Can't record without the video engine");
  if (s.lastError) return line("error", s.lastError);
  if (s.recording) {
    return line("rec", `Recording ${s.windowTitle || "RuneLite"}`, joinParts([s.captureNote, encoderDetail(s)]));
  }
  return line("idle", "Waiting for RuneLite…");
}

const SOUND_LABELS: ReadonlyArray<["game" | "discord" | "mic", string]> = [
  ["game", "game"],
  ["discord", "Discord"],
  ["mic", "mic"],
];

export function soundSummary(audio: Status["audio"]): string {
  if (!audio) return "";
  const get = (k: "game" | "discord" | "mic"): AudioSource | undefined => audio[k] ?? undefined;
  const on = SOUND_LABELS.filter(([k]) => get(k)?.state === "on").map(([, label]) => label);
  const errors = SOUND_LABELS.filter(([k]) => get(k)?.state === "error").map(
    ([k, label]) => `no ${label} sound (${get(k)?.error || "it failed"})`,
  );
  return joinParts([on.length ? `sound: ${on.join(" + ")}` : "", ...errors]);
}

export function statusLine(s: Status | null): StatusLine {
  const line = baseLine(s);
  if (s && (line.state === "rec" || line.state === "idle")) {
    line.detail = joinParts([...micNotes(s.audio?.mic, "status"), line.detail, soundSummary(s.audio)]);
  }
  return line;
}

export function bufferChip(s: Status | null): { text: string; title: string } {
  if (!s) return { text: "", title: "" };
  const text = `Buffer ${formatSeconds(s.bufferSecs ?? 0)} / ${formatSeconds(s.bufferTargetSecs ?? 0)}`;
  const title = joinParts([
    `${formatBytes(s.bufferBytes ?? 0)} on disk`,
    s.bitrateMbps ? `${s.bitrateMbps.toFixed(1)} Mbps` : "",
    typeof s.diskFreeBytes === "number" ? `${formatBytes(s.diskFreeBytes)} free` : "",
  ]);
  return { text, title };
}

export interface KeyHint {
  key: string;
  warn: boolean;
  text: string;
  shown: boolean;
}

const HOTKEY_TAKEN = "is used by another app (change it in Settings)";
const HOTKEY_OFF = "needs a display";

export function keyHints(s: Status): { hotkey: KeyHint; bookmark: KeyHint; clip: KeyHint } {
  const unusable = hotkeysOff(s) ? HOTKEY_OFF : HOTKEY_TAKEN;
  const hint = (key: string | undefined, ok: boolean, words: string, shown = true): KeyHint => ({
    key: key ?? "",
    warn: !ok,
    text: ok ? words : unusable,
    shown,
  });
  return {
    hotkey: hint(s.hotkey, s.hotkeyOk !== false, "instant replay"),
    bookmark: hint(s.bookmarkHotkey, s.bookmarkHotkeyOk !== false, "mark this moment"),
    clip: hint(s.clipHotkey, s.clipHotkeyOk !== false, `save last ${clipLengthWords(s.clipSeconds ?? 30)}`, !!s.clipHotkey),
  };
}

/** The lag badge of "Jump to live": empty while under 4 s behind. */
export function liveBadgeText(lagSecs: number | null): string {
  return lagSecs === null || !(lagSecs >= 4) ? "" : `+${formatSeconds(lagSecs)}`;
}

/** What the lag badge stands for, as the title of the badge and its button; empty while the badge doesn't show. */
export function liveBadgeTitle(lagSecs: number | null): string {
  return liveBadgeText(lagSecs) ? `You're ${formatSeconds(lagSecs!)} behind live: Jump to live shows the newest footage` : "";
}

export interface ReplayButtons {
  live: string;
  keepDisabled: boolean;
  keep: string;
  save: string;
}

/** The live, Keep and Save buttons' words while `kept` (a saved replay's entry, or none for the buffer) is open. */
export function replayButtons(kept: { kind?: unknown; imported?: unknown } | null): ReplayButtons {
  let keep = `Keep in the Saved library: the begin/end range, the selected fight, or ${AROUND_PLAYHEAD} (K)`;
  if (kept) keep = isFriend(kept) ? "This friend's replay is in your Saved library already" : "This replay is already saved";
  const whole = kept ? "this whole replay" : AROUND_PLAYHEAD;
  return {
    live: kept ? "Back to live" : "Jump to live",
    keepDisabled: !!kept,
    keep,
    save: `Save the begin/end range, the selected fight, or ${whole} (Ctrl+S)`,
  };
}

const ENCOUNTER_TITLE =
  "You're in a raid or boss instance: none of it is trimmed from the buffer until 10 minutes after you leave";

/** What the top bar's buttons ask of the rest of the page. */
export interface TopBarActions {
  setRecording: (state: RecordingState) => void;
  /** Opens the buffer live (the live button). */
  goLive: () => void;
  /** Keeps the range or the replay in the Saved library (the Keep button). */
  keep: () => void;
  settings: () => void;
}

export class TopBar {
  constructor(page: PageStore, actions: TopBarActions) {
    page.subscribe((change) => {
      if (change === "ready") this.applyOpenedReplay(page.entry);
      else if (change === "status") this.applyStatus(page.status);
    });
    this.el.pause.addEventListener("click", () => actions.setRecording(this.isPaused() ? "recording" : "paused"));
    byId("btn-stop").addEventListener("click", () => actions.setRecording("stopped"));
    this.el.start.addEventListener("click", () => actions.setRecording("recording"));
    byId("btn-live").addEventListener("click", () => actions.goLive());
    this.el.keep.addEventListener("click", () => actions.keep());
    byId("btn-settings").addEventListener("click", () => actions.settings());
  }

  private readonly el = {
    status: byId("status"),
    text: byId("status-text"),
    detail: byId("status-detail"),
    buffer: byId("buffer-info"),
    encounter: byId("encounter-info"),
    recPair: byId("rec-pair"),
    pause: byId<HTMLButtonElement>("btn-pause"),
    start: byId<HTMLButtonElement>("btn-start"),
    savedN: byId("saved-n"),
    live: byId("btn-live"),
    liveBadge: byId("live-badge"),
    liveLabel: byId("live-label"),
    keep: byId<HTMLButtonElement>("btn-keep"),
    save: byId<HTMLButtonElement>("btn-save"),
  };
  private pauseLabel = "";

  /** Each status answer: the line, the chips, the record buttons, and what an answer (not a failed poll) tells. */
  private applyStatus(s: Status | null): void {
    this.applyLine(s);
    this.applyChips(s);
    this.applyRecordButtons(s);
    if (!s) return;
    this.applyKeyHints(s);
    this.applySavedCount(s);
  }

  applyLine(s: Status | null): void {
    const line = statusLine(s);
    this.el.status.dataset.state = line.state;
    this.el.text.textContent = line.text;
    this.el.text.title = line.text;
    this.el.detail.textContent = line.detail;
    this.el.detail.title = line.detail;
  }

  applyChips(s: Status | null): void {
    const chip = bufferChip(s);
    this.el.buffer.textContent = chip.text;
    this.el.buffer.title = chip.title;
    const since = s?.protectingSince;
    setShownText(this.el.encounter, typeof since === "number" ? `Keeping encounter since ${formatClock(since, false)}` : "");
    this.el.encounter.title = ENCOUNTER_TITLE;
  }

  applyRecordButtons(s: Status | null): void {
    const stopped = !!s?.stopped;
    this.el.recPair.hidden = stopped;
    this.el.start.hidden = !stopped;
    const paused = !!s?.paused;
    const label = paused ? "Resume" : "Pause";
    if (label === this.pauseLabel) return;
    this.pauseLabel = label;
    this.el.pause.replaceChildren(iconNode(paused ? "record" : "pause"), el("span", "", label));
    this.el.pause.title = paused ? "Resume recording" : "Pause recording until you resume it or RuneLite closes";
  }

  private isPaused(): boolean {
    return this.pauseLabel === "Resume";
  }

  applyKeyHints(s: Status): void {
    const hints = keyHints(s);
    for (const name of ["hotkey", "bookmark", "clip"] as const) {
      const h = hints[name];
      const wrap = byId(`${name}-wrap`);
      byId(`${name}-hint`).textContent = h.key;
      byId(`${name}-text`).textContent = h.text;
      wrap.classList.toggle("warn", h.warn);
      if (name === "clip") wrap.hidden = !h.shown;
    }
  }

  applySavedCount(s: Status): void {
    this.el.savedN.textContent = s.keptCount ? String(s.keptCount) : "";
  }

  applyOpenedReplay(kept: { kind?: unknown; imported?: unknown } | null): void {
    const words = replayButtons(kept);
    this.el.liveLabel.textContent = words.live;
    this.el.keep.disabled = words.keepDisabled;
    this.el.keep.title = words.keep;
    this.el.save.title = words.save;
  }

  applyLiveBadge(lagSecs: number | null): void {
    setShownText(this.el.liveBadge, liveBadgeText(lagSecs));
    const title = liveBadgeTitle(lagSecs);
    for (const e of [this.el.live, this.el.liveBadge]) {
      if (e.title !== title) e.title = title;
    }
  }
}
