// The one-word recording state and the words of "not recording", shared by the status line,
// the empty player, the close question and the setup wizard.

import type { Status } from "../api/status";

export type RecordingState = "stopped" | "paused" | "recording";

export function recordingState(s: Status | null | undefined): RecordingState | null {
  if (!s) return null;
  if (s.stopped) return "stopped";
  if (s.paused) return "paused";
  return "recording";
}

export const NOT_RECORDING = "Not recording";

/** "libx264 · 1280×720 · 30 fps": how the recorder encodes, each part left out while unknown. */
export function encoderDetail(s: Status): string {
  const size = s.width && s.height ? `${s.width}×${s.height}` : "";
  const fps = s.fps ? `${s.fps} fps` : "";
  return [s.encoder, size, fps].filter((p) => p).join(" · ");
}

export function notRecordingDetail(s: Status): string {
  return (s.bufferSecs ?? 0) > 0
    ? "Nothing new is kept until you start it again"
    : "Nothing is recorded until you start it";
}

/** After the replay hotkey opened the viewer: say so when the replay predates a stop of the recording. */
export function notRecordingNotice(
  s: Status | null,
  bufferReplayWithFootage: boolean,
  showToast: (text: string, label?: string, action?: () => void) => void,
  startRecording: () => void,
): void {
  if (recordingState(s) === "stopped" && bufferReplayWithFootage) {
    showToast("Not recording: this replay is from before recording was stopped", "Start recording", startRecording);
  }
}
