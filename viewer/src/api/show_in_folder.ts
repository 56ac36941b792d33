// "Show in folder" and the clips button: the desktop's file manager opened by the back end.

import { api } from "./api";

export const CANT_OPEN_FOLDER = "Couldn't open the folder";

/** Shows `path` in its folder, or opens the clips folder without one; a failure is told as a toast. */
export function showInFolder(toast: (text: string) => void, path?: string): Promise<void> {
  return api.reveal(path).then(() => {}, () => toast(CANT_OPEN_FOLDER));
}
