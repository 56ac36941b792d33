// One folder row of the Settings dialog (the clips folder, the recordings folder): inside the program the
// folder's path with "Browse…" through the desktop's folder picker, in a plain browser a text field; "Default"
// goes back to the default folder. A chosen folder is checked with the back end before it can be saved.

import { api } from "../api/api";
import { invoke, isHosted } from "../api/bridge";
import { button, el, statusLine } from "../base/dom";
import { errorMessage, samePath, shortenPath } from "../base/format";
import { infoButton } from "../base/info_tips";

const PATH_WIDTH = 44;
const TYPING_PAUSE_MS = 400;

export interface FolderSpec {
  key: "clipsDir" | "recordingsDir";
  /** Names its elements: set-<name>-path, -dir, -browse, -default, -info. */
  name: "clips" | "rec";
  title: string;
  hint?: string;
  tip: string;
}

export interface FolderCheck {
  freeBytes: number | null;
  sameDrive: boolean;
  problem: string;
}

export interface FolderRowDeps {
  /** A choice was made: the owner withdraws what depended on the old one and draws again. */
  chosen: () => void;
  /** The chosen folder's check came back: the owner draws again. */
  checked: () => void;
  /** The dialog's error line. */
  error: (text: string) => void;
  /** The folder a running move goes to: shown instead, with the controls off. */
  lockedTo?: () => string | null;
}

export class FolderRow {
  /** Not chosen (undefined), the default (null) or a path. */
  pending: string | null | undefined = undefined;
  check: FolderCheck | null = null;
  stored = "";
  fallback = "";
  readonly root: HTMLElement;
  readonly info: HTMLElement;
  private readonly hosted = isHosted();
  private readonly field: HTMLInputElement | null = null;
  private readonly path: HTMLElement | null = null;
  private readonly browse: HTMLButtonElement | null = null;
  private readonly reset: HTMLButtonElement;
  private checking = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly spec: FolderSpec, private readonly deps: FolderRowDeps) {
    const { name, title } = spec;
    this.root = el("div", { className: "set-row set-folder", id: `set-${name}-row` });
    const label = el("span", { className: "set-label", textContent: title });
    this.root.append(label, infoButton(title, spec.tip));
    if (this.hosted) {
      this.path = el("span", { className: "path", id: `set-${name}-path` });
      this.browse = button("Browse…", "btn", () => void this.pick(), { id: `set-${name}-browse` });
      this.root.append(this.path, this.browse);
    } else {
      this.field = el("input", { type: "text", id: `set-${name}-dir` });
      this.field.setAttribute("aria-label", title);
      this.field.addEventListener("input", () => this.choose(this.field!.value.trim() || null, false));
      this.root.append(this.field);
    }
    this.reset = button("Default", "btn", () => this.choose(null, true), { id: `set-${name}-default` });
    this.root.append(this.reset);
    if (spec.hint) this.root.append(el("p", { className: "hint", textContent: spec.hint }));
    this.info = statusLine(`set-${name}-info`);
    this.root.append(this.info);
  }

  /** Takes the folder in use and its default; forgets the choice, its free space and its problem. */
  load(stored: string, fallback: string): void {
    this.stored = stored;
    this.fallback = fallback;
    this.pending = undefined;
    this.check = null;
    this.checking += 1;
    if (this.timer) clearTimeout(this.timer);
    if (this.field) this.field.value = stored;
    this.render();
  }

  shown(): string {
    if (this.pending === undefined) return this.stored;
    return this.pending === null ? this.fallback : this.pending;
  }

  changed(): boolean {
    return this.pending !== undefined && !samePath(this.shown(), this.stored);
  }

  problem(): string {
    return this.changed() ? this.check?.problem ?? "" : "";
  }

  choose(folder: string | null, rewrite: boolean): void {
    this.pending = folder;
    this.check = null;
    this.checking += 1;
    if (rewrite && this.field) this.field.value = this.shown();
    this.deps.chosen();
    if (this.timer) clearTimeout(this.timer);
    if (!this.changed()) return;
    const path = this.shown();
    this.timer = setTimeout(() => void this.checkFolder(path), this.hosted ? 0 : TYPING_PAUSE_MS);
  }

  private async pick(): Promise<void> {
    let picked: string | null;
    try {
      picked = await invoke<string | null>("pick_folder", { title: this.spec.title, start: this.shown() });
    } catch (e) {
      this.deps.error(`Couldn't open the folder picker: ${errorMessage(e)}`);
      return;
    }
    if (typeof picked === "string" && picked) this.choose(picked, true);
  }

  private async checkFolder(path: string): Promise<void> {
    const n = ++this.checking;
    let check: FolderCheck;
    try {
      const info = await api.folderInfo(path);
      check = { freeBytes: info.freeBytes ?? null, sameDrive: info.sameDrive !== false, problem: "" };
    } catch (e) {
      check = { freeBytes: null, sameDrive: true, problem: errorMessage(e) };
    }
    if (n !== this.checking || path !== this.shown()) return;
    this.check = check;
    this.deps.checked();
  }

  /** Draws the controls; the info line is its owner's. */
  render(): void {
    const locked = this.deps.lockedTo?.() ?? null;
    const shown = locked ?? this.shown();
    const atDefault = !!this.fallback && samePath(shown, this.fallback);
    this.reset.disabled = locked !== null || atDefault;
    this.reset.title = `Back to ${this.fallback || "the default"}`;
    if (this.field) {
      this.field.disabled = locked !== null;
      this.field.placeholder = this.fallback;
      if (locked !== null) this.field.value = locked;
    }
    if (this.path && this.browse) {
      this.path.textContent = shortenPath(shown, PATH_WIDTH);
      this.path.title = shown;
      this.path.classList.toggle("changed", this.changed());
      this.browse.disabled = locked !== null;
    }
  }

  /** Shows a line under the row; an empty text hides it. */
  say(text: string, warn: boolean): void {
    this.info.textContent = text;
    this.info.hidden = !text;
    this.info.classList.toggle("warn", warn);
  }
}
