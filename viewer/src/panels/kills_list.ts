// The Kills tab: the summary of the open replay's markers and the list of them, newest first. A day's
// buffer holds thousands of markers, so the list draws only the rows in and near its visible part: every
// row's height follows from its marker (a label line, then one line each for the detail and the stats,
// none of them wrapping), which places any row without drawing the ones above it. Rows are matched to
// their marker by its identity, and a row whose markup didn't change keeps its element, so a status poll
// that brings nothing new leaves the list's elements alone and a new kill adds one row at the top.

import { countWords, type TimeMode } from "../base/format";
import type { Marker } from "../model/markers";
import { markerRow, markerRowLines } from "./marker_row";
import { firstAfter } from "../base/sorted";
import { setText } from "../base/dom";

const SUMMARY_KINDS: Array<[Marker["kind"], string]> = [
  ["boss", "boss kill"],
  ["kill", "kill"],
  ["death", "death"],
  ["highlight", "highlight"],
  ["bookmark", "marked moment"],
];

/** A row's height with its label line only, and what each further line adds (CSS px; the style sheet agrees). */
export const ROW_PX = 34;
export const LINE_PX = 17;
/** How far beyond the visible part rows are drawn, so that a short scroll or Tab finds them there. */
const OVERSCAN_PX = 240;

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

export function killRowHeight(m: Marker): number {
  return ROW_PX + LINE_PX * markerRowLines(m);
}

/** Where each row begins, and after the last one the list's whole height. */
export function rowOffsets(heights: readonly number[]): number[] {
  const out = [0];
  for (const h of heights) out.push(out.at(-1)! + h);
  return out;
}

/** The rows [first, end) that overlap the span [from, to] of the list (px from its top). */
export function rowsOverlapping(offsets: readonly number[], from: number, to: number): [number, number] {
  const rows = offsets.length - 1;
  if (rows <= 0 || to < from) return [0, 0];
  const first = Math.min(rows, Math.max(0, firstAfter(offsets, from, (o) => o) - 1));
  const end = Math.min(rows, firstAfter(offsets, to, (o) => o));
  return [first, Math.max(first, end)];
}

/**
 * One key per shown marker that stays the same across rebuilds of the model: kind, time, kill id and label,
 * with a count for the rare markers that share all four.
 */
export function markerKeys(markers: readonly Marker[]): string[] {
  const seen = new Map<string, number>();
  return markers.map((m) => {
    const base = `${m.kind}|${m.ts}|${m.killId ?? ""}|${m.label}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n ? `${base}#${n}` : base;
  });
}

interface Row {
  key: string;
  marker: Marker;
  /** How the row read when it was built: a redraw that reads the same keeps the element. */
  html: string;
  el: HTMLElement;
}

export class KillsList {
  private shown: Marker[] = [];
  private keys: string[] = [];
  private offsets: number[] = [0];
  private mode: TimeMode = "clock";
  private rows: Row[] = [];
  private selectedTs: number | null = null;
  private emptyText: string | null = null;
  private pads = { top: "", bottom: "" };
  private readonly scroller: HTMLElement;
  private pointerOver = false;
  /** Where the list was scrolled to keep its top rows under the pointer while new ones came in above them. */
  private heldAt: number | null = null;

  constructor(private readonly summary: HTMLElement, private readonly list: HTMLElement) {
    this.scroller = list.closest<HTMLElement>(".panel") ?? list;
    this.scroller.addEventListener("scroll", () => this.drawRows(), { passive: true });
    this.scroller.addEventListener("pointerenter", () => { this.pointerOver = true; });
    this.scroller.addEventListener("pointerleave", () => this.letGo());
    // Also when the panel is shown again: a hidden panel has no visible part to draw.
    new ResizeObserver(() => this.drawRows()).observe(this.scroller);
  }

  /** The shown markers (kills only with `showKills`), newest first. */
  render(markers: readonly Marker[], showKills: boolean, mode: TimeMode, empty: string, selectedTs: number | null): void {
    const summary = killsSummary(markers);
    setText(this.summary, summary);
    const was = { keys: this.keys, offsets: this.offsets };
    this.shown = markers.filter((m) => showKills || m.kind !== "kill").reverse();
    this.keys = markerKeys(this.shown);
    this.offsets = rowOffsets(this.shown.map(killRowHeight));
    const shift = this.shiftOfSight(was.keys, was.offsets);
    this.mode = mode;
    this.selectedTs = selectedTs;
    if (!this.shown.length) return this.renderEmpty(empty);
    if (this.emptyText !== null) {
      this.emptyText = null;
      this.list.replaceChildren();
    }
    this.drawRows();
    if (!shift) return;
    const top = this.scroller.scrollTop;
    const held = this.visibleSpan()[0] <= 0 || (this.heldAt !== null && Math.abs(top - this.heldAt) < 1);
    this.scroller.scrollTop = top + shift;
    this.heldAt = held ? this.scroller.scrollTop : null;
  }

  highlight(selectedTs: number | null): void {
    this.selectedTs = selectedTs;
    for (const r of this.rows) this.mark(r);
  }

  /** The marker of a row element, when `target` is inside one. */
  markerAt(target: EventTarget | null): Marker | null {
    const li = (target as Element | null)?.closest?.(".kl-item");
    return this.rows.find((r) => r.el === li)?.marker ?? null;
  }

  /**
   * Scrolled down the list, or with the pointer over it, the rows in sight stay where they were when rows come
   * or go above them, so that a click lands on the row it was aimed at; at the top, new kills come into sight.
   */
  private shiftOfSight(keys: readonly string[], offsets: readonly number[]): number {
    const anchor = this.rows[0];
    if (!anchor || (this.visibleSpan()[0] <= 0 && !this.pointerOver)) return 0;
    const was = keys.indexOf(anchor.key);
    const now = this.keys.indexOf(anchor.key);
    return was < 0 || now < 0 ? 0 : this.offsets[now]! - offsets[was]!;
  }

  /** The pointer left: a list held only for it goes back to its top, where the new kills are. */
  private letGo(): void {
    this.pointerOver = false;
    const held = this.heldAt;
    this.heldAt = null;
    if (held !== null && Math.abs(this.scroller.scrollTop - held) < 1) this.scroller.scrollTop = 0;
  }

  /** The part of the list inside the panel's visible box, in px from the list's top. */
  private visibleSpan(): [number, number] {
    const box = this.scroller.getBoundingClientRect();
    const top = this.list.getBoundingClientRect().top;
    return [box.top - top, box.bottom - top];
  }

  private drawRows(): void {
    if (!this.shown.length) return;
    const [from, to] = this.visibleSpan();
    const [first, end] = rowsOverlapping(this.offsets, from - OVERSCAN_PX, to + OVERSCAN_PX);
    const old = new Map(this.rows.map((r) => [r.key, r]));
    const rows: Row[] = [];
    for (let i = first; i < end; i++) {
      const marker = this.shown[i]!;
      const key = this.keys[i]!;
      const row = markerRow(marker, null, this.mode);
      const html = row.outerHTML;
      const kept = old.get(key);
      if (kept && kept.html === html) {
        old.delete(key);
        kept.marker = marker;
        rows.push(kept);
      } else {
        row.style.height = `${killRowHeight(marker)}px`;
        rows.push({ key, marker, html, el: row });
      }
    }
    for (const r of old.values()) r.el.remove();
    rows.forEach((r, i) => {
      if (this.list.children[i] !== r.el) this.list.insertBefore(r.el, this.list.children[i] ?? null);
    });
    this.rows = rows;
    this.pad(this.offsets[first]!, this.offsets.at(-1)! - this.offsets[end]!);
    this.highlight(this.selectedTs);
  }

  /** The room of the rows not drawn, above and below, as the list's padding; written only when it changed. */
  private pad(top: number, bottom: number): void {
    const next = { top: `${top}px`, bottom: `${bottom}px` };
    if (next.top !== this.pads.top) this.list.style.paddingTop = next.top;
    if (next.bottom !== this.pads.bottom) this.list.style.paddingBottom = next.bottom;
    this.pads = next;
  }

  private mark(r: Row): void {
    const on = this.selectedTs !== null && r.marker.ts === this.selectedTs;
    if (r.el.classList.contains("selected") !== on) r.el.classList.toggle("selected", on);
  }

  private renderEmpty(text: string): void {
    this.rows = [];
    this.pad(0, 0);
    if (this.emptyText === text) return;
    this.emptyText = text;
    this.list.replaceChildren();
    const li = document.createElement("li");
    li.className = "side-empty";
    li.textContent = text;
    this.list.append(li);
  }
}
