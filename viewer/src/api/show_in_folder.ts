// "Show in folder" and the clips button: the desktop's file manager opened by the back end.

import { api } from "./api";
import type { Status } from "./status";

export const CANT_OPEN_FOLDER = "Couldn't open the folder";

/** Shows `path` in its folder, or opens the clips folder without one; a failure is told as a toast. */
export function showInFolder(toast: (text: string) => void, path?: string): Promise<void> {
  return api.reveal(path).then(() => {}, () => toast(CANT_OPEN_FOLDER));
}

/**
 * An opener can fail after the back end has judged it to have opened the folder (its answer doesn't wait for
 * that): the status counts those failures with the last one's sentence, told here once each. The first
 * status only notes the count, as what failed before the page was there was never the page's to tell.
 */
export class LateOpenFailures {
  private seen: number | null = null;

  apply(s: Status | null, toast: (text: string) => void): void {
    const late = s?.lateOpenFailures;
    if (!late || typeof late.count !== "number") return;
    if (this.seen !== null && late.count > this.seen && late.last) toast(late.last);
    this.seen = late.count;
  }
}
