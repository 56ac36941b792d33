// The main view's keyboard shortcuts: one key-down handler that calls the same operations as the player's
// buttons. Keys typed into a text field stay with the field.

export interface KeyActions {
  /** A dialog that takes the keyboard is open (settings, delete, report, compare, ...). */
  dialogOpen(): boolean;
  /** Closes the Sources popover, the save menu or the delete menu, the first that is open; false when none was. */
  closeMenu(): boolean;
  playOrPause(): void;
  stepTick(direction: 1 | -1): void;
  seekBy(secs: number): void;
  stepMarker(direction: 1 | -1): void;
  setPoint(which: "begin" | "end"): void;
  toggleLoop(): void;
  keep(): void;
  toggleMute(): void;
  live(): void;
  zoomIn(): void;
  zoomOut(): void;
  /** Zooms to the clip range, back to the whole replay, or to a minute around the playhead. */
  toggleZoom(): void;
  deleteFootage(): void;
  clearSelection(): void;
  saveRange(): void;
  share(): void;
}

const TOGGLE_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset"]);

/** Whether the focused element keeps this key for itself. */
export function fieldTakes(target: EventTarget | null, key: string): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  if (el.tagName === "SELECT" || el.tagName === "TEXTAREA" || el.isContentEditable) return true;
  if (el.tagName !== "INPUT") return false;
  const type = (el as HTMLInputElement).type;
  if (type === "range") return key.startsWith("Arrow");
  return !TOGGLE_INPUTS.has(type);
}

function plainKey(e: KeyboardEvent, a: KeyActions): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  switch (key) {
    case " ": a.playOrPause(); return true;
    case "ArrowLeft": if (e.shiftKey) a.seekBy(-5); else a.stepTick(-1); return true;
    case "ArrowRight": if (e.shiftKey) a.seekBy(5); else a.stepTick(1); return true;
    case "[": a.stepMarker(-1); return true;
    case "]": a.stepMarker(1); return true;
    case "b": case "i": a.setPoint("begin"); return true;
    case "e": case "o": a.setPoint("end"); return true;
    case "r": a.toggleLoop(); return true;
    case "k": a.keep(); return true;
    case "m": a.toggleMute(); return true;
    case "l": a.live(); return true;
    case "+": case "=": a.zoomIn(); return true;
    case "-": case "_": a.zoomOut(); return true;
    case "z": a.toggleZoom(); return true;
    case "Delete": a.deleteFootage(); return true;
    case "Escape": a.clearSelection(); return true;
    default: return false;
  }
}

/** Handles one key-down; true (with the default prevented) when it acted. */
export function handleMainKey(e: KeyboardEvent, a: KeyActions): boolean {
  if (a.dialogOpen() || fieldTakes(e.target, e.key) || e.altKey || e.metaKey) return false;
  let acted: boolean;
  if (e.key === "Escape" && a.closeMenu()) {
    acted = true;
  } else if (e.ctrlKey) {
    acted = e.key.toLowerCase() === "s";
    if (acted && e.shiftKey) a.share();
    else if (acted) a.saveRange();
  } else {
    acted = plainKey(e, a);
  }
  if (acted) e.preventDefault();
  return acted;
}
