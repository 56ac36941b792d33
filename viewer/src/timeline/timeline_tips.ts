// The timeline's hover tips: the list under a marker or moment cluster, the range tip while the clip
// range is edited, and the preview (time, place, HP and prayer, a thumbnail) that follows the pointer.

import { el } from "../base/dom";
import {
  clamp, formatClock, formatDuration, formatFightStats, formatTimeAt, formatVideoTime, markerTimeText, type TimeMode,
} from "../base/format";
import type { Marker } from "../model/markers";
import type { TimelineModel } from "../model/timeline_model";
import { markerGlyph } from "./marker_glyph";
import { momentIcon } from "./moment_icon";
import type { MomentMark } from "./timeline_render";
import type { TimelineState } from "./timeline_state";

export interface TipHooks {
  select(marker: Marker, shift: boolean): void;
  moment(mark: MomentMark, shift: boolean): void;
  /** The marker tip went away after the pointer left: its fight is no longer the hovered one. */
  hidden(): void;
}

const TIP_ROWS = 8;
const TIP_HIDE_MS = 250;
const THUMB_WAIT_MS = 5000;
const EDGE_SLACK_PX = 8;

/** The left of a box `w` wide placed at `left`, kept (nearly) within the timeline's `width`. */
export function keepInside(left: number, w: number, width: number): number {
  return clamp(left, -EDGE_SLACK_PX, width + EDGE_SLACK_PX - w);
}

/** The preview's lines at `t`: the time and what is left, the encounter, the room and, over the graph, HP and prayer. */
export function previewText(model: TimelineModel, t: number, mode: TimeMode, room: string | null, overGraph: boolean): string {
  const lines = [`${formatTimeAt(model, t, mode)}  ·  −${formatDuration(model.duration - t)}`];
  const encounter = model.encounterAt(t);
  if (encounter) lines.push(encounter.name);
  if (room) lines.push(room);
  if (overGraph) {
    const k = model.tickAt(t);
    const parts = [];
    if (k && (k.maxHp ?? 0) > 0) parts.push(`HP ${k.hp}/${k.maxHp}`);
    if (k && (k.maxPrayer ?? 0) > 0) parts.push(`Prayer ${k.prayer}/${k.maxPrayer}`);
    if (parts.length) lines.push(parts.join(" · "));
  }
  return lines.join("\n");
}

export class TimelineTips {
  private readonly preview: HTMLElement;
  private readonly previewImg: HTMLImageElement;
  private readonly previewText: HTMLElement;
  private readonly tip: HTMLElement;
  private readonly rtip: HTMLElement;
  private tipTimer = 0;
  private thumb = { want: "", pending: false, since: 0 };

  constructor(root: HTMLElement, private readonly state: TimelineState, private readonly hooks: TipHooks) {
    this.preview = root.appendChild(el("div", "tl-preview"));
    this.preview.hidden = true;
    this.previewImg = this.preview.appendChild(el("img"));
    this.previewImg.alt = "";
    this.previewImg.hidden = true;
    this.previewText = this.preview.appendChild(el("span"));
    this.tip = root.appendChild(el("div", "tl-tip"));
    this.tip.hidden = true;
    this.rtip = root.appendChild(el("div", "tl-rtip"));
    this.rtip.hidden = true;
    this.tip.addEventListener("pointerenter", () => clearTimeout(this.tipTimer));
    this.tip.addEventListener("pointerleave", () => this.hideSoon());
    this.previewImg.addEventListener("load", () => {
      this.previewImg.hidden = false;
      this.thumbSettled();
    });
    this.previewImg.addEventListener("error", () => {
      this.previewImg.hidden = true;
      this.thumbSettled();
    });
  }

  // ---- Marker and moment tips

  /** Keeps a tip that is about to hide: the pointer came onto another mark. */
  keep(): void {
    clearTimeout(this.tipTimer);
  }

  hideSoon(): void {
    clearTimeout(this.tipTimer);
    this.tipTimer = window.setTimeout(() => {
      this.tip.hidden = true;
      this.hooks.hidden();
    }, TIP_HIDE_MS);
  }

  hide(): void {
    this.tip.hidden = true;
  }

  private place(anchor: HTMLElement): void {
    this.tip.hidden = false;
    const x = anchor.offsetLeft;
    this.tip.style.left = `${keepInside(x - this.tip.offsetWidth / 2, this.tip.offsetWidth, this.state.width)}px`;
  }

  markers(items: Marker[], anchor: HTMLElement): void {
    this.tip.replaceChildren();
    const newest = [...items].reverse();
    for (const m of newest.slice(0, TIP_ROWS)) {
      const row = this.tip.appendChild(el("div", "tip-row"));
      row.append(markerGlyph(m));
      row.appendChild(el("b")).textContent = m.label;
      if (m.detail) row.appendChild(el("span", "tip-detail")).textContent = m.detail;
      if (m.stats) row.appendChild(el("span", "tip-stats")).textContent = formatFightStats(m.stats);
      row.appendChild(el("time")).textContent = markerTimeText(m, this.state.page.timeMode);
      row.addEventListener("click", (e) => this.hooks.select(m, e.shiftKey));
    }
    if (items.length > TIP_ROWS) this.tip.appendChild(el("div", "tip-more")).textContent = `+${items.length - TIP_ROWS} more in the list`;
    const single = items.length === 1 ? items[0]! : null;
    let hint: string;
    if (single?.kind === "bookmark") hint = "Click: what led up to it · Shift+click: the moment";
    else hint = `${items.length > 1 ? "Click a row to watch that fight" : "Click: watch the fight"} · Shift+click: the kill`;
    this.tip.appendChild(el("div", "tip-hint")).textContent = hint;
    this.place(anchor);
  }

  moments(items: MomentMark[], anchor: HTMLElement): void {
    this.tip.replaceChildren();
    const mode = this.state.page.timeMode;
    for (const m of items.slice(0, TIP_ROWS)) {
      const row = this.tip.appendChild(el("div", `tip-row mo-${m.kind}`));
      row.appendChild(momentIcon(m.kind));
      row.appendChild(el("b")).textContent = m.label;
      if (m.detail) row.appendChild(el("span", "tip-detail")).textContent = m.detail;
      if (m.fightName) row.appendChild(el("span", "tip-detail")).textContent = m.fightName;
      row.appendChild(el("time")).textContent = mode === "video" ? formatVideoTime(m.t) : formatClock(m.ts);
      row.addEventListener("click", (e) => this.hooks.moment(m, e.shiftKey));
    }
    if (items.length > TIP_ROWS) this.tip.appendChild(el("div", "tip-more")).textContent = `+${items.length - TIP_ROWS} more`;
    this.tip.appendChild(el("div", "tip-hint")).textContent = "Click: just before it · Shift+click: the moment";
    this.place(anchor);
  }

  // ---- The clip range's tip

  /** The range tip centred on `x`: the edge's name in bold when one edge moves, the times, the length and the snap. */
  range(x: number, edge: string | null, times: string, length: string, snap: string | null): void {
    this.rtip.replaceChildren();
    if (edge) this.rtip.append(el("b", "", edge), " ");
    this.rtip.append(`${times} · ${length} long`);
    if (snap) this.rtip.append(" ", el("span", "rt-snap", `Snapped to ${snap}`));
    this.rtip.hidden = false;
    this.rtip.style.left = `${keepInside(x - this.rtip.offsetWidth / 2, this.rtip.offsetWidth, this.state.width)}px`;
  }

  hideRange(): void {
    this.rtip.hidden = true;
  }

  // ---- The preview under the pointer

  get previewShown(): boolean {
    return !this.preview.hidden;
  }

  showPreview(x: number, text: string, thumb: string | null): void {
    this.previewText.textContent = text;
    this.loadThumb(thumb);
    this.preview.hidden = false;
    this.preview.style.left = `${keepInside(x - this.preview.offsetWidth / 2, this.preview.offsetWidth, this.state.width)}px`;
  }

  hidePreview(): void {
    this.preview.hidden = true;
  }

  /** Forgets the last thumbnail: a new replay's pictures are other pictures. */
  forgetThumb(): void {
    this.thumb = { want: "", pending: false, since: 0 };
    this.previewImg.removeAttribute("src");
  }

  private loadThumb(src: string | null): void {
    this.thumb.want = src ?? "";
    if (!src) {
      this.previewImg.hidden = true;
      return;
    }
    const now = performance.now();
    if (this.thumb.pending && now - this.thumb.since < THUMB_WAIT_MS) return;
    if (this.previewImg.getAttribute("src") === src) return;
    this.thumb.pending = true;
    this.thumb.since = now;
    this.previewImg.src = src;
  }

  private thumbSettled(): void {
    this.thumb.pending = false;
    if (this.thumb.want && this.previewImg.getAttribute("src") !== this.thumb.want) this.loadThumb(this.thumb.want);
  }
}
