// The attacks lane: a thin strip in the timeline with the NPC attacks on the player stacked by style, the
// bands of the protection prayer that was up, and a cross where attacks met the wrong prayer or none. While
// a fight goes on the back end can't give verdicts for it yet, so the lane loads the settled past once and
// afterwards only what came after it. NPC names come from outside: text only.

import type { PageStore } from "../page/page_store";
import type { AttackList, AttackRow, GameEvent, TimelineAnswer } from "../api/answers";
import { el } from "../base/dom";
import type { DataSource } from "../sources/data_source";
import { formatClock, formatVideoTime, protectionShort } from "../base/format";
import { firstAtOrAfter, SpanIndex } from "../base/sorted";
import type { TimelineModel } from "../model/timeline_model";
import type { View } from "./timeline_zoom";
import type { TimelineView } from "./timeline_view";

interface LaneData extends AttackList {
  kept: string | null;
}

export interface LaneHooks {
  seek(ts: number): void;
  hidePreview(): void;
  /** The data source of the footage shown: the local API, or a friend's replay's own data. */
  source(): DataSource;
}

const HEIGHT = 16;
const BUCKET_PX = 3;
const BAR_TOP = 13;
const BAR_MAX = 7;
const CROSS_GROUP_PX = 7;
const HOVER_PX = 6.5;
const TIP_ROWS = 6;
const TIP_HIDE_MS = 250;
const RETRY_MS = 60_000;
const LIVE_AGAIN_MS = 250;
const STYLES = ["melee", "ranged", "magic", "unknown"] as const;
const SVG = "http://www.w3.org/2000/svg";

export const isMiss = (a: AttackRow) => !a.live && !!a.style && (a.verdict === "wrong" || a.verdict === "none");

/** An attack's label in the lane's tip. */
export function attackLabel(a: AttackRow): string {
  const style = a.style ?? "style unknown";
  if (a.live) return `${a.name} · ${style}`;
  let prayer = "";
  if ((a.verdict === "right" || a.verdict === "wrong") && a.prayer) prayer = `prayed ${protectionShort(a.prayer)} (${a.verdict})`;
  else if (a.verdict === "none") prayer = "no protection prayer";
  else if (a.style && !a.verdict) prayer = "prayers not known";
  else if (a.prayer) prayer = `prayed ${protectionShort(a.prayer)}`;
  return [a.name, style, prayer].filter(Boolean).join(" · ");
}

export function attackSubLine(a: AttackRow): string {
  if (a.live) return "prayer shown once the fight is over";
  return a.damage === null || a.damage === undefined ? "no damage logged" : `hit ${a.damage}`;
}

export function attacksSummary(attacks: readonly AttackRow[]): string {
  const count = (style: string | null) => attacks.filter((a) => (a.style ?? null) === style).length;
  const styles = (["melee", "ranged", "magic"] as const).map((s) => [count(s), s] as const);
  const parts = [...styles, [count(null), "style unknown"] as const].filter(([n]) => n > 0).map(([n, s]) => `${n} ${s}`);
  const misses = attacks.filter(isMiss).length;
  return [`${attacks.length} attacks`, parts.join(", "), misses ? `${misses} wrong or no prayer` : ""].filter(Boolean).join(" · ");
}

/** The change stamp: what of the events and states after `settled` (up to `limit`) could change the answer. */
export function changeStamp(events: readonly GameEvent[], states: TimelineAnswer["states"], settled: number, limit: number): string {
  const after = (ts: unknown): ts is number => typeof ts === "number" && ts > settled && ts <= limit;
  const countLatest = (times: number[]) => [times.length, times.length ? Math.max(...times) : 0];
  const eventTimes = (types: string[]) => events.filter((e) => types.includes(e.type as string) && after(e.ts)).map((e) => e.ts as number);
  const rowTimes = (rows: unknown[][] | undefined) => (rows ?? []).map((r) => r[0]).filter(after);
  const attackTs = events.filter((e) => e.type === "npc_attack" && typeof e.ts === "number" && e.ts <= limit).map((e) => e.ts as number);
  const u = attackTs.length ? Math.round(Math.min(limit, Math.max(...attackTs) + 10_000)) : 0;
  return [
    ...countLatest(eventTimes(["npc_attack"])), ...countLatest(rowTimes(states?.prayers)),
    ...countLatest(rowTimes(states?.damageTaken)), u,
    ...countLatest(eventTimes(["npc_kill", "npc_death", "player_death", "instance"])),
  ].join(",");
}

/** A load after `settled` joined to what was known: the older attacks and bands before the answer's start. */
export function mergeAfter(old: AttackList, answer: AttackList): AttackList {
  const from = answer.from!;
  const bands = old.prayers.filter((b) => b.from < from).map((b) => ({ ...b, to: Math.min(b.to, from) }));
  const first = answer.prayers[0];
  const last = bands.at(-1);
  const rest = [...answer.prayers];
  if (last && first && last.to >= first.from && last.style === first.style) {
    last.to = Math.max(last.to, first.to);
    rest.shift();
  }
  return { ...answer, attacks: [...old.attacks.filter((a) => a.ts < from), ...answer.attacks], prayers: [...bands, ...rest] };
}

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>, parent: Element): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  parent.append(node);
  return node;
}

interface Bucket {
  x: number;
  attacks: AttackRow[];
}

interface Band {
  t1: number;
  t2: number;
  style: string;
}

/** The attacks and prayer bands in replay time, placed once per answer and model so a new view walks only its own. */
interface Placed {
  from: [AttackRow[], LaneData["prayers"], TimelineModel];
  attacks: Array<{ t: number; a: AttackRow }>;
  bands: SpanIndex<Band>;
}

function place(data: LaneData, model: TimelineModel): Placed {
  const attacks: Placed["attacks"] = [];
  for (const a of data.attacks) {
    const t = model.tsToT(a.ts);
    if (t !== null) attacks.push({ t, a });
  }
  attacks.sort((x, y) => x.t - y.t);
  const at = (ts: number) => model.tsToT(ts, true) ?? 0;
  const bands = data.prayers.map((b) => ({ t1: at(b.from), t2: at(b.to), style: b.style }));
  return { from: [data.attacks, data.prayers, model], attacks, bands: new SpanIndex(bands, (b) => b.t1, (b) => b.t2) };
}

export class AttacksLane {
  private answer: TimelineAnswer | null = null;
  private model: TimelineModel | null = null;
  private kept: string | null = null;
  private attackTimes: number[] = [];
  private data: LaneData | null = null;
  private stamp = "";
  private loading = false;
  private loads = 0;
  private retryAt = 0;
  private liveTimer = 0;
  private show = true;
  private view: View | null = null;
  private placed: Placed | null = null;
  private buckets: Bucket[] = [];
  private tipTimer = 0;
  private readonly strip: HTMLElement;
  private readonly picture: SVGSVGElement;
  private readonly hit: HTMLButtonElement;
  private readonly tip: HTMLElement;

  constructor(private readonly root: HTMLElement, private readonly hooks: LaneHooks, private readonly page: PageStore, timeline?: Pick<TimelineView, "onView">) {
    timeline?.onView((view) => this.setView(view));
    page.subscribe((change) => {
      if (change === "ready" && page.answer && page.model) this.setReplay(page.answer, page.model, page.entryId);
    });
    this.strip = document.createElement("div");
    this.strip.className = "tl-atk";
    this.strip.hidden = true;
    this.picture = document.createElementNS(SVG, "svg");
    this.picture.setAttribute("height", String(HEIGHT));
    this.hit = document.createElement("button");
    this.hit.type = "button";
    this.hit.className = "mk atk-hit";
    this.hit.hidden = true;
    this.tip = document.createElement("div");
    this.tip.className = "atk-tip";
    this.tip.hidden = true;
    this.strip.append(this.picture, this.hit);
    root.append(this.strip, this.tip);
    this.strip.addEventListener("pointermove", (e) => this.hover(e));
    this.strip.addEventListener("pointerleave", () => this.hideTipSoon());
    this.tip.addEventListener("pointerenter", () => clearTimeout(this.tipTimer));
    this.tip.addEventListener("pointerleave", () => this.hideTipSoon());
    // Drawn again for a new width: the picture's width is set in pixels, and a narrowed window would otherwise
    // leave it reaching past the timeline.
    new ResizeObserver(() => {
      if (!this.strip.hidden && this.picture.getAttribute("width") !== String(this.drawnWidth())) this.render();
    }).observe(root);
  }

  setReplay(answer: TimelineAnswer, model: TimelineModel, kept: string | null): void {
    this.answer = answer;
    this.model = model;
    this.kept = kept;
    const span = this.span();
    this.attackTimes = (answer.events ?? [])
      .filter((e) => e.type === "npc_attack" && typeof e.tick === "number" && typeof e.ts === "number" && span !== null && e.ts >= span.start && e.ts <= span.end)
      .map((e) => e.ts as number)
      .sort((a, b) => a - b);
    if (this.data && span && this.data.attacks[0] && this.data.attacks[0].ts < span.start) {
      this.data.attacks = this.data.attacks.filter((a) => a.ts >= span.start);
      this.data.prayers = this.data.prayers.filter((b) => b.to > span.start);
    }
    this.decide();
    this.render();
  }

  reset(): void {
    this.data = null;
    this.stamp = "";
    this.loads += 1;
    this.loading = false;
    clearTimeout(this.liveTimer);
    this.render();
  }

  setView(view: View): void {
    this.view = view;
    this.render();
  }

  setShow(on: boolean): void {
    this.show = on;
    this.decide();
    this.render();
  }

  /** The replay's wall-clock span: the first segment's start to the last one's end plus a second. */
  private span(): { start: number; end: number } | null {
    const segs = this.model?.segments ?? [];
    const first = segs[0];
    const last = segs.at(-1);
    return first && last ? { start: first.pdt, end: last.pdt + last.dur * 1000 + 1000 } : null;
  }

  private liveMovedOn(): boolean {
    const data = this.data;
    const live = data?.attacks.find((a) => a.live);
    if (!data || !live) return false;
    return !data.live || live.ts < data.live.since || Date.now() >= data.live.until;
  }

  private decide(): void {
    if (!this.show || !this.model || this.loading || Date.now() < this.retryAt) return;
    const span = this.span();
    if (!this.attackTimes.length || !span) return;
    const data = this.data;
    if (!data || data.kept !== this.kept) return void this.load(false);
    if (data.settled === null) {
      if (this.liveMovedOn()) void this.load(false);
      return;
    }
    const n = Math.min(data.settled, span.end);
    const inStretch = (ts: number) => ts >= span.start && ts <= n;
    if (this.attackTimes.filter(inStretch).length !== data.attacks.filter((a) => inStretch(a.ts)).length || this.liveMovedOn()) {
      return void this.load(false);
    }
    if (this.currentStamp() !== this.stamp) void this.load(true);
  }

  private currentStamp(): string {
    const span = this.span();
    if (!this.answer || !span) return "";
    return changeStamp(this.answer.events ?? [], this.answer.states, this.data?.settled ?? -Infinity, span.end);
  }

  private async load(after: boolean): Promise<void> {
    const span = this.span();
    if (!span) return;
    const mine = ++this.loads;
    const kept = this.kept;
    const query: Record<string, string | number> = kept ? { kept } : { from: Math.floor(span.start), to: Math.ceil(span.end) };
    if (after && this.data?.settled !== null && this.data?.settled !== undefined) query.after = Math.floor(this.data.settled);
    this.loading = true;
    let answer: AttackList;
    try {
      answer = await this.hooks.source().pvm("attacks", query);
    } catch {
      if (mine !== this.loads) return;
      this.loading = false;
      this.retryAt = Date.now() + RETRY_MS;
      this.render();
      return;
    }
    if (mine !== this.loads) return;
    this.loading = false;
    const old = this.data;
    const merged = after && old && old.kept === kept && answer.from !== null ? mergeAfter(old, answer) : answer;
    this.data = { ...merged, kept };
    this.stamp = this.currentStamp();
    this.retryAt = 0;
    clearTimeout(this.liveTimer);
    if (this.data.live && this.data.attacks.some((a) => a.live)) {
      this.liveTimer = window.setTimeout(() => this.decide(), Math.max(0, this.data.live.until + LIVE_AGAIN_MS - Date.now()));
    }
    this.render();
    this.decide();
  }

  // ---- Drawing

  private placement(data: LaneData, model: TimelineModel): Placed {
    const [attacks, prayers, placedFor] = this.placed?.from ?? [];
    if (!this.placed || attacks !== data.attacks || prayers !== data.prayers || placedFor !== model) this.placed = place(data, model);
    return this.placed;
  }

  private render(): void {
    const model = this.model;
    const data = this.data;
    const placed = model && data ? this.placement(data, model) : null;
    const shown = this.show && !!model?.segments.length && this.attackTimes.length > 0 && !!data && data.kept === this.kept &&
      !!placed?.attacks.length;
    this.strip.hidden = !shown;
    this.root.classList.toggle("has-attacks", shown);
    this.picture.replaceChildren();
    this.buckets = [];
    if (!shown || !model || !placed) return;
    const width = this.drawnWidth();
    const whole = { start: 0, end: model.duration };
    const view = this.view && this.view.start >= 0 && this.view.end <= model.duration + 0.001 ? this.view : whole;
    this.picture.setAttribute("width", String(width));
    this.drawBands(placed, view, width);
    this.buckets = this.bucketsOf(placed, view, width);
    this.drawBars();
    this.drawCrosses();
  }

  private drawnWidth(): number {
    return Math.max(1, this.strip.clientWidth || this.root.clientWidth);
  }

  private bucketsOf(placed: Placed, view: View, width: number): Bucket[] {
    const out: Array<{ cell: number; xs: number[]; attacks: AttackRow[] }> = [];
    const secsPerPx = Math.max(1e-9, view.end - view.start) / width;
    const list = placed.attacks;
    const stop = view.end + BUCKET_PX * secsPerPx;
    for (let i = firstAtOrAfter(list, view.start - BUCKET_PX * secsPerPx, (p) => p.t); i < list.length && list[i]!.t <= stop; i++) {
      const { t, a } = list[i]!;
      const x = (t - view.start) / secsPerPx;
      const cell = Math.floor(x / BUCKET_PX);
      const last = out.at(-1);
      if (last && last.cell === cell) {
        last.xs.push(x);
        last.attacks.push(a);
      } else {
        out.push({ cell, xs: [x], attacks: [a] });
      }
    }
    return out.map((b) => ({ x: b.xs.reduce((s, x) => s + x, 0) / b.xs.length, attacks: b.attacks }));
  }

  private drawBands(placed: Placed, view: View, width: number): void {
    const bands: Array<{ x1: number; x2: number; style: string }> = [];
    const xOf = (t: number) => Math.min(width + 2, Math.max(-2, ((t - view.start) / Math.max(1e-9, view.end - view.start)) * width));
    for (const b of placed.bands.overlapping(view.start, view.end)) {
      const x1 = xOf(b.t1);
      const x2 = xOf(b.t2);
      const last = bands.at(-1);
      if (last && last.style === b.style && x1 - last.x2 < 1) last.x2 = Math.max(last.x2, x2);
      else bands.push({ x1, x2, style: b.style });
    }
    for (const b of bands) {
      svg("rect", { x: b.x1, y: BAR_TOP, width: Math.max(1, b.x2 - b.x1), height: 3, fill: `var(--atk-band-${b.style})`, class: `atk-band st-${b.style}` }, this.picture);
    }
  }

  private drawBars(): void {
    for (const b of this.buckets) {
      let top = BAR_TOP;
      for (const style of STYLES) {
        const n = b.attacks.filter((a) => (a.style ?? "unknown") === style).length;
        if (!n) continue;
        const h = BAR_MAX * (n / b.attacks.length);
        top -= h;
        svg("rect", { x: Math.round(b.x) - 1, y: top, width: 2, height: h, fill: `var(--atk-${style})`, class: `atk-bar st-${style}` }, this.picture);
      }
    }
  }

  private drawCrosses(): void {
    const groups: Bucket[][] = [];
    for (const b of this.buckets.filter((x) => x.attacks.some(isMiss))) {
      const group = groups.at(-1);
      if (group && b.x - group.at(-1)!.x < CROSS_GROUP_PX) group.push(b);
      else groups.push([b]);
    }
    for (const g of groups) {
      const x = (g[0]!.x + g.at(-1)!.x) / 2;
      const attrs = { stroke: "var(--atk-miss, #a39479)", "stroke-width": 1.5, "stroke-linecap": "round", class: "atk-miss" };
      svg("line", { x1: x - 2.5, y1: 0.5, x2: x + 2.5, y2: 5.5, ...attrs }, this.picture);
      svg("line", { x1: x - 2.5, y1: 5.5, x2: x + 2.5, y2: 0.5, ...attrs }, this.picture);
    }
  }

  // ---- Hover and tip

  private hover(e: PointerEvent): void {
    const x = e.clientX - this.strip.getBoundingClientRect().left;
    let best: Bucket | null = null;
    for (const b of this.buckets) if (Math.abs(b.x - x) <= HOVER_PX && (!best || Math.abs(b.x - x) < Math.abs(best.x - x))) best = b;
    if (!best) {
      this.hit.hidden = true;
      return;
    }
    e.stopPropagation();
    this.hooks.hidePreview();
    clearTimeout(this.tipTimer);
    const bucket = best;
    this.hit.hidden = false;
    this.hit.style.left = `${bucket.x - 4}px`;
    this.hit.setAttribute("aria-label", bucket.attacks.length === 1 ? attackLabel(bucket.attacks[0]!) : attacksSummary(bucket.attacks));
    this.hit.onclick = () => this.hooks.seek((bucket.attacks.find(isMiss) ?? bucket.attacks[0]!).ts);
    this.showTip(bucket);
  }

  private showTip(bucket: Bucket): void {
    const tip = this.tip;
    tip.replaceChildren();
    const attacks = bucket.attacks;
    if (attacks.length > 1) tip.append(el("div", { className: "atk-sum", textContent: attacksSummary(attacks) }));
    const misses = attacks.filter(isMiss);
    const chosen = [...misses, ...attacks.filter((a) => !isMiss(a))].slice(0, TIP_ROWS).sort((a, b) => a.ts - b.ts);
    for (const a of chosen) tip.append(this.tipRow(a));
    if (attacks.length > TIP_ROWS) tip.append(el("div", { className: "tip-more", textContent: `+${attacks.length - TIP_ROWS} more` }));
    let hint = "Click: go to this attack";
    if (attacks.length > 1) hint = misses.length ? "Click: the first wrong prayer · a row: that attack" : "Click: the first of them · a row: that attack";
    tip.append(el("div", { className: "tip-hint", textContent: hint }));
    tip.hidden = false;
    tip.style.left = `${Math.max(0, bucket.x - 80)}px`;
  }

  private tipRow(a: AttackRow): HTMLElement {
    const row = document.createElement("div");
    row.className = isMiss(a) ? "tip-row atk-row miss" : "tip-row atk-row";
    const dot = document.createElement("span");
    dot.className = `atk-dot st-${a.style ?? "unknown"}`;
    const label = document.createElement("b");
    label.textContent = attackLabel(a);
    const sub = document.createElement("span");
    sub.className = "tip-detail";
    sub.textContent = attackSubLine(a);
    const time = document.createElement("time");
    const t = this.model?.tsToT(a.ts) ?? null;
    time.textContent = this.page.timeMode === "video" ? (t === null ? "" : formatVideoTime(t)) : formatClock(a.ts);
    row.append(dot, label, sub, time);
    row.addEventListener("click", () => this.hooks.seek(a.ts));
    return row;
  }

  private hideTipSoon(): void {
    clearTimeout(this.tipTimer);
    this.tipTimer = window.setTimeout(() => {
      this.tip.hidden = true;
      this.hit.hidden = true;
    }, TIP_HIDE_MS);
  }
}
