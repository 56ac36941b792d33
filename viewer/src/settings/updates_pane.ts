// Settings → Updates: the program's version, Check now and the one-line update status under it, with a
// link to the update dialog while there is something to see there.

import { api } from "../api/api";
import { errorMessage } from "../base/format";
import type { Status } from "../api/status";
import { updateChipView, updateStatusLine } from "../model/update_views";

export interface UpdatesPaneDeps {
  /** Polls the status at once; the answer comes back through `render`. */
  refresh: () => Promise<void> | void;
  /** Opens the update dialog. */
  open: () => void;
  now?: () => number;
}

const PORTABLE_NOTE = "Portable copy: download new versions from the site and replace tickreel; your recordings and settings stay.";
const CHECK_OFF: ReadonlySet<string> = new Set(["checking", "downloading", "installing", "unavailable"]);


export class UpdatesPane {
  private checking = false;
  private checkError = "";
  private status: Status | null = null;
  private readonly version: HTMLElement;
  private readonly check: HTMLButtonElement;
  private readonly line: HTMLElement;
  private readonly lineText: HTMLElement;
  private readonly more: HTMLAnchorElement;
  private readonly note: HTMLElement;

  constructor(private readonly root: HTMLElement, private readonly deps: UpdatesPaneDeps) {
    root.innerHTML = `<div class="set-row"><span class="set-label" id="set-version">Tickreel</span>
      <button type="button" class="btn" id="set-update-check">Check now</button></div>
      <p id="set-update-state" class="hint" role="status"><span></span> <a href="#" class="link" id="set-update-more" hidden></a></p>
      <p id="set-update-portable" class="hint" hidden></p>`;
    const $ = <T extends HTMLElement>(id: string) => root.querySelector<T>(`#${id}`)!;
    this.version = $("set-version");
    this.check = $<HTMLButtonElement>("set-update-check");
    this.line = $("set-update-state");
    this.lineText = this.line.querySelector("span")!;
    this.more = $<HTMLAnchorElement>("set-update-more");
    this.note = $("set-update-portable");
    this.note.textContent = PORTABLE_NOTE;
    this.check.addEventListener("click", () => void this.checkNow());
    this.more.addEventListener("click", (e) => {
      e.preventDefault();
      this.deps.open();
    });
    root.closest("dialog")?.addEventListener("close", () => {
      this.checkError = "";
    });
  }

  render(s: Status | null): void {
    if (s) this.status = s;
    const own = typeof this.status?.version === "string" ? this.status.version : "";
    const u = this.status?.update ?? null;
    this.version.textContent = own ? `Tickreel ${own}` : "Tickreel";
    const installRow = this.root.closest("dialog")?.querySelector("#set-install-updates")?.closest<HTMLElement>(".set-row");
    if (installRow) installRow.hidden = !!u?.portable;
    this.note.hidden = !u?.portable;
    const checking = this.checking || u?.state === "checking";
    this.check.disabled = checking || CHECK_OFF.has(u?.state ?? "");
    const text = this.checkError
      ? `Couldn't check for updates: ${this.checkError}`
      : checking ? "Checking for updates…" : updateStatusLine(u, own, (this.deps.now ?? Date.now)());
    this.lineText.textContent = text;
    this.line.classList.toggle("warn", !checking && (!!this.checkError || u?.state === "failed"));
    const linked = !checking && !this.checkError && !!updateChipView(u);
    this.more.hidden = !linked;
    this.more.textContent = u?.state === "available" ? "See what's new…" : "Details…";
  }

  private async checkNow(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.checkError = "";
    this.render(null);
    try {
      await api.checkUpdate();
    } catch (e) {
      this.checkError = errorMessage(e);
    }
    this.checking = false;
    await this.deps.refresh();
    this.render(null);
  }
}
