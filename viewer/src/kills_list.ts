// The Kills tab: the summary of the open replay's markers and the list of them, newest first. A redraw
// keeps every row whose markup didn't change, so a status poll that brings nothing new leaves the list's
// elements alone.

import { countWords, markerTimeText, type TimeMode } from "./format";
import { fallBackOnBrokenGlyphs, markerRow, type Marker } from "./markers";

const SUMMARY_KINDS: Array<[Marker["kind"], string]> = [
  ["boss", "boss kill"],
  ["kill", "kill"],
  ["death", "death"],
  ["highlight", "highlight"],
  ["bookmark", "marked moment"],
];

export function killsSummary(markers: readonly Marker[]): string {
  return SUMMARY_KINDS.map(([kind, word]) => countWords(markers.filter((m) => m.kind === kind).length, word))
    .filter(Boolean)
    .join(" · ");
}

/** The empty list's sentence: a saved replay, the buffer, or no footage at all. */
export function emptyKillsText(saved: boolean, footage: boolean): string {
  if (!footage) return "Kills show up here once you play.";
  return saved ? "No kills in this replay." : "No kills in the buffer yet.";
}

interface Row {
  marker: Marker;
  html: string;
  el: HTMLElement;
  time: string;
}

export class KillsList {
  private rows: Row[] = [];
  private emptyText: string | null = null;

  constructor(private readonly summary: HTMLElement, private readonly list: HTMLElement) {}

  /** The shown markers (kills only with `showKills`), newest first. */
  render(markers: readonly Marker[], showKills: boolean, mode: TimeMode, empty: string, selectedTs: number | null): void {
    const summary = killsSummary(markers);
    if (this.summary.textContent !== summary) this.summary.textContent = summary;
    const shown = markers.filter((m) => showKills || m.kind !== "kill").reverse();
    if (!shown.length) return this.renderEmpty(empty);
    this.emptyText = null;
    const wanted = shown.map((m) => ({ marker: m, html: markerRow(m, null, mode), time: markerTimeText(m, mode) }));
    const free = [...this.rows];
    const matched = wanted.map((w) => {
      const i = free.findIndex((r) => r.html === w.html);
      return i < 0 ? null : free.splice(i, 1)[0];
    });
    if (matched.every((m) => m === null)) {
      this.list.innerHTML = wanted.map((w) => w.html).join("");
      fallBackOnBrokenGlyphs(this.list);
      this.rows = wanted.map((w, i) => ({ ...w, el: this.list.children[i] as HTMLElement }));
    } else {
      for (const r of free) r.el.remove();
      this.rows = wanted.map((w, i) => {
        const reused = matched[i];
        if (reused) return { ...reused, marker: w.marker };
        const holder = document.createElement("template");
        holder.innerHTML = w.html;
        const el = holder.content.firstElementChild as HTMLElement;
        fallBackOnBrokenGlyphs(holder.content);
        return { ...w, el };
      });
      this.rows.forEach((r, i) => {
        if (this.list.children[i] !== r.el) this.list.insertBefore(r.el, this.list.children[i] ?? null);
      });
    }
    for (const [i, r] of this.rows.entries()) {
      const time = wanted[i]?.time ?? r.time;
      if (r.time !== time) {
        const el = r.el.querySelector("time");
        if (el) el.textContent = time;
        r.time = time;
      }
    }
    this.highlight(selectedTs);
  }

  highlight(selectedTs: number | null): void {
    for (const r of this.rows) r.el.classList.toggle("selected", selectedTs !== null && r.marker.ts === selectedTs);
  }

  /** The marker of a row element, when `target` is inside one. */
  markerAt(target: EventTarget | null): Marker | null {
    const li = (target as Element | null)?.closest?.(".kl-item");
    return this.rows.find((r) => r.el === li)?.marker ?? null;
  }

  private renderEmpty(text: string): void {
    this.rows = [];
    if (this.emptyText === text) return;
    this.emptyText = text;
    this.list.innerHTML = "";
    const li = document.createElement("li");
    li.className = "side-empty";
    li.textContent = text;
    this.list.append(li);
  }
}
