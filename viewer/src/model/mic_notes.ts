// What is wrong with the microphone, worded for the status line or for the Sound settings.

import type { AudioSource } from "../api/status";

export type NotesFor = "status" | "settings";

const SILENT_ENDING: Record<NotesFor, string> = {
  status: " If that's not the mic you talk into, pick yours in Settings → Sound.",
  settings: " If that's not the mic you talk into, pick yours below; if it is, it may be muted, or muted in the system's sound settings.",
};

export function micNotes(mic: AudioSource | null | undefined, forWhere: NotesFor): string[] {
  if (!mic || mic.state !== "on") return [];
  const notes: string[] = [];
  if (mic.missing) notes.push(`Microphone: ${mic.missing} isn't connected; recording the System default`);
  if (mic.silent) notes.push(`Microphone: no sound at all from ${mic.device || "it"}.${SILENT_ENDING[forWhere]}`);
  return notes;
}
