// Settings → About & diagnostics: the diagnostics report copied for a bug report or saved as a .txt file.
// One of its two actions runs at a time; the status line under them tells how the last one went.

import { el } from "../base/dom";
import { api } from "../api/api";
import { copyToClipboard } from "../api/clipboard";
import { errorMessage } from "../base/format";
import { invoke, isHosted } from "../api/bridge";
import { infoButton } from "../base/info_tips";

const TIP =
  "The report holds the app's and FFmpeg's versions, the system, the graphics card, how recording is going, what " +
  "the RuneLite plugins sent and the recent log. Character names, webhook addresses, the user name, the PC's name " +
  "and audio device ids are taken out. With My microphone on it names your microphones, with a person's name in " +
  "one replaced by <name>. The tray menu has Copy diagnostics too.";

export interface DiagnosticsDeps {
  /** Copies a text; true when it reached the clipboard. The default tries the program, the page, then a text area. */
  copy?: (text: string) => Promise<boolean>;
  /** The local time the proposed file name is made from. */
  now?: () => Date;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "tickreel-diagnostics-YYYY-MM-DD-HHmm.txt" in local time. */
export function proposedFileName(when: Date): string {
  const day = `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`;
  return `tickreel-diagnostics-${day}-${pad(when.getHours())}${pad(when.getMinutes())}.txt`;
}

/** The last part of a path. */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export class DiagnosticsRow {
  private readonly status: HTMLElement;
  private readonly buttons: HTMLButtonElement[];
  private busy = false;

  constructor(
    root: HTMLElement,
    private readonly deps: DiagnosticsDeps = {},
  ) {
    root.innerHTML = `<div class="set-row"><label>Diagnostics </label>
      <p class="hint">For a bug report. What's personal is taken out</p>
      <div class="set-actions"><button type="button" class="btn" id="diag-copy">Copy diagnostics</button>
      <button type="button" class="btn" id="diag-save">Save as .txt…</button></div>
      <p id="diag-status" class="hint" role="status" hidden></p></div>`;
    const tip = infoButton("What the diagnostics hold", TIP);
    tip.id = "diag-tip";
    root.querySelector("label")!.append(tip);
    this.status = root.querySelector<HTMLElement>("#diag-status")!;
    const copy = root.querySelector<HTMLButtonElement>("#diag-copy")!;
    const save = root.querySelector<HTMLButtonElement>("#diag-save")!;
    this.buttons = [copy, save];
    copy.addEventListener("click", () => void this.run(() => this.copy()));
    save.addEventListener("click", () => void this.run(() => this.save()));
    root.closest("dialog")?.addEventListener("close", () => this.hideStatus());
  }

  hideStatus(): void {
    this.status.hidden = true;
  }

  private show(text: string, warn = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("warn", warn);
    this.status.hidden = false;
  }

  private async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    for (const b of this.buttons) b.disabled = true;
    try {
      await action();
    } finally {
      this.busy = false;
      for (const b of this.buttons) b.disabled = false;
    }
  }

  private async report(): Promise<string | null> {
    try {
      const answer = await api.diagnostics();
      return typeof answer.text === "string" ? answer.text : "";
    } catch (e) {
      this.show(`Couldn't make the report: ${errorMessage(e)}`, true);
      return null;
    }
  }

  private async copy(): Promise<void> {
    this.show("Making the report…");
    const text = await this.report();
    if (text === null) return;
    if (await (this.deps.copy ?? copyToClipboard)(text)) {
      this.show("Copied: paste it into your bug report or message.");
    } else {
      this.show("Couldn't copy to the clipboard: use Save as .txt… instead", true);
    }
  }

  private async save(): Promise<void> {
    const name = proposedFileName((this.deps.now ?? (() => new Date()))());
    if (!isHosted()) return this.download(name);
    let path: unknown;
    try {
      path = await invoke("save_file", { defaultName: name, filterName: "Text", extension: "txt" });
    } catch (e) {
      return this.show(`Couldn't save it: ${errorMessage(e)}`, true);
    }
    if (typeof path !== "string" || !path) return;
    this.show("Saving…");
    try {
      const saved = await api.saveDiagnostics(path);
      this.show(`Saved as ${fileNameOf(saved.path ?? path)}`);
    } catch (e) {
      this.show(`Couldn't save it: ${errorMessage(e)}`, true);
    }
  }

  // A plain browser has no save dialog: the report is downloaded under the proposed name.
  private async download(name: string): Promise<void> {
    this.show("Making the report…");
    const text = await this.report();
    if (text === null) return;
    const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
    const link = el("a", { href: url, download: name });
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    this.show(`Downloaded as ${name}`);
  }
}
