// The Sources chip and its popover: where game events come from and when each was last heard.

import { byId, el } from "../base/dom";
import { countWords, formatAgo } from "../base/format";
import type { Status } from "../api/status";
import { CANT_REACH } from "./topbar";

export interface SourceRow {
  name: string;
  gives: string;
  when: string;
  ok: boolean;
  detail: string;
  warning: string;
}

const DAY_MS = 86_400_000;
const TICK_SNAPPING = "Tick snapping";

type Folder = { via?: string; valid?: boolean } | null | undefined;

const HOW_FOUND: Readonly<Record<string, string>> = {
  setting: "picked by you",
  runningClient: "found via the running RuneLite",
  lastClient: "found via RuneLite when it last ran",
  launcher: "found via RuneLite's launcher settings",
  vmArgs: "found via the RUNELITE_VMARGS variable",
  javaOptions: "found via a Java options variable",
  default: "found via your home folder",
};

/** How the RuneLite folder was found, in words. */
export function runeliteFolderHow(folder: Folder): string {
  if (folder && folder.valid === false) return "no RuneLite settings there yet";
  const via = folder?.via ?? "";
  return Object.prototype.hasOwnProperty.call(HOW_FOUND, via) ? HOW_FOUND[via]! : "found automatically";
}

export function sourceRows(s: Status, now: number = Date.now()): SourceRow[] {
  const src = s.sources ?? {};
  const recent = (ms: number | null | undefined) => typeof ms === "number" && Math.abs(now - ms) <= DAY_MS;
  const when = (ms: number | null | undefined) => (typeof ms === "number" ? formatAgo(ms, now) : "nothing yet");
  const active = !!s.sourcesActive;
  const fileWhen = (ms: number | null | undefined) => (active ? when(ms) : "not reading RuneLite's files");
  const fileRow = (name: string, gives: string, ms: number | null | undefined, detail = "", warning = ""): SourceRow => ({
    name, gives, when: fileWhen(ms), ok: active && recent(ms), detail, warning,
  });

  const dink = src.dink ?? {};
  const log = src.combatLog ?? {};
  const runs = src.tickButton?.calibratedRuns ?? 0;
  return [
    {
      name: "Dink",
      gives: "Boss kill counts, fight times, deaths and who killed you",
      when: when(dink.lastMs),
      ok: recent(dink.lastMs),
      detail: typeof dink.lastMs === "number" ? `Kill count ${when(dink.killCountMs)} · death ${when(dink.deathMs)}` : "",
      warning: "",
    },
    fileRow(
      "Rivira Voveze",
      "Every kill, HP and prayer, game ticks, raids",
      log.lastLineMs,
      log.file ? `${log.file} · ${countWords(log.linesParsed ?? 0, "line")}` : "",
      log.parseErrors ? `${countWords(log.parseErrors, "line")} not understood` : "",
    ),
    fileRow("Screenshots", "Boss kills, deaths, raid chests, pets and drops", src.screenshots?.lastMs),
    fileRow("Loot Logger", "Loot and what it was worth", src.lootLogger?.lastMs),
    {
      name: TICK_SNAPPING,
      gives: 'Frame-exact ← → from the Report Button set to "Game Ticks"',
      when: runs > 0 ? "on" : "not found yet",
      ok: runs > 0,
      detail: runs > 0 ? `Found in ${countWords(runs, "recording")}` : "Looked for when you step through ticks",
      warning: "",
    },
  ];
}

/** Whether any source of game events (tick snapping aside) has been heard recently. */
export function anySourceOk(rows: SourceRow[]): boolean {
  return rows.some((r) => r.name !== TICK_SNAPPING && r.ok);
}

function rowItem(r: SourceRow): HTMLLIElement {
  const opt = (cls: string, text: string) => (text ? el("span", cls, text) : null);
  return el("li", r.ok ? "ok" : "", el("span", "dot"), el("b", "", r.name), el("span", "src-when", r.when),
    opt("src-gives", r.gives), opt("src-detail", r.detail), opt("src-warn", r.warning));
}

export class SourcesPopover {
  private readonly wrap = byId("sources");
  private readonly chip = byId<HTMLButtonElement>("sources-info");
  private readonly pop = byId("sources-pop");
  private readonly list = byId("sources-list");
  private status: Status | null = null;

  constructor(private readonly openSetup: () => void) {
    this.chip.addEventListener("click", () => this.setOpen(this.pop.hidden));
    document.addEventListener("pointerdown", (e) => {
      if (!this.pop.hidden && !this.wrap.contains(e.target as Node)) this.setOpen(false);
    }, true);
    document.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !this.pop.hidden) this.setOpen(false);
    });
    for (const id of ["sources-setup", "sources-note-setup"]) {
      byId(id).addEventListener("click", (e) => {
        e.preventDefault();
        this.setOpen(false);
        this.openSetup();
      });
    }
  }

  isOpen(): boolean {
    return !this.pop.hidden;
  }

  setOpen(open: boolean): void {
    this.pop.hidden = !open;
    this.chip.setAttribute("aria-expanded", String(open));
    if (open) this.render();
  }

  /** Draws the chip (and the open list) from a status; gives whether any source is ok. */
  apply(s: Status | null): boolean {
    this.status = s;
    const ok = s ? anySourceOk(sourceRows(s)) : false;
    this.chip.className = `chip chip-btn ${ok ? "ok" : "off"}`;
    if (this.isOpen()) this.render();
    return ok;
  }

  private render(): void {
    const s = this.status;
    if (!s) {
      this.list.replaceChildren(el("li", "", el("span", "dot"), el("b", "", CANT_REACH)));
      return;
    }
    const rows = sourceRows(s).map(rowItem);
    const dir = s.sources?.runeliteDir;
    if (s.sourcesActive && dir?.dir) {
      rows.push(el("li", "src-files-line", el("span", "src-files", `Files from ${dir.dir} ${runeliteFolderHow(dir)}`)));
    }
    this.list.replaceChildren(...rows);
  }
}
