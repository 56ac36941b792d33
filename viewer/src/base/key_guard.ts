// Switches off the web view's own shortcuts, context menu and mouse navigation, so the viewer
// behaves like a desktop program. Default actions are cancelled in the capture phase without
// stopping the events, so the viewer's own key handlers still see every key.

const ALWAYS_BLOCKED = new Set([
  "F3", "F5", "F7",
  "BrowserBack", "BrowserForward", "BrowserRefresh", "BrowserStop", "BrowserSearch", "BrowserHome", "BrowserFavorites",
]);
const CTRL_BLOCKED = new Set(["r", "p", "s", "f", "g", "u", "+", "=", "-", "_", "0"]);
const DEVELOPER_LETTERS = new Set(["i", "j", "c"]);
const ALT_BLOCKED = new Set(["ArrowLeft", "ArrowRight", "Home"]);
const EDITABLE_INPUTS = new Set(["", "text", "search", "number", "url", "email", "tel", "password"]);
const NAV_BUTTONS = new Set([3, 4]);

/** The letter a Ctrl shortcut means: the key itself when a letter, else the physical key's letter. */
function shortcutLetter(e: KeyboardEvent): string {
  if (/^[a-zA-Z]$/.test(e.key)) return e.key.toLowerCase();
  const m = /^Key([A-Z])$/.exec(e.code ?? "");
  return m ? m[1]!.toLowerCase() : e.key;
}

/** Whether the browser's own action for this key press must be cancelled. */
export function blocksKey(e: KeyboardEvent, developer = false): boolean {
  if (e.metaKey) return false;
  if (ALWAYS_BLOCKED.has(e.key)) return true;
  if (e.key === "F12") return !developer;
  if (e.altKey && !e.ctrlKey && ALT_BLOCKED.has(e.key)) return true;
  if (!e.ctrlKey || e.altKey) return false;
  const letter = shortcutLetter(e);
  if (e.shiftKey && DEVELOPER_LETTERS.has(letter)) return !developer;
  return CTRL_BLOCKED.has(letter);
}

export function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea") return true;
  if (tag !== "input") return false;
  return EDITABLE_INPUTS.has((el.getAttribute("type") ?? "").toLowerCase());
}

export function installBrowserKeyGuard(target: Window = window, developer = false): void {
  target.addEventListener("keydown", (e) => {
    if (blocksKey(e, developer)) e.preventDefault();
  }, true);
  target.addEventListener("contextmenu", (e) => {
    if (!isEditable(e.target)) e.preventDefault();
  }, true);
  for (const type of ["mousedown", "mouseup", "auxclick"] as const) {
    target.addEventListener(type, (e) => {
      if (NAV_BUTTONS.has(e.button)) e.preventDefault();
    }, true);
  }
}
