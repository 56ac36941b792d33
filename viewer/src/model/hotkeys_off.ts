import type { Status } from "../api/status";

/** Why the program tried no hotkey at all (it runs without a display), or null when it tried them. */
export function hotkeysOff(status: Status | null): string | null {
  const off = status?.hotkeysOff;
  return typeof off === "string" && off ? off : null;
}
