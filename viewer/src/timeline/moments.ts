// Worst moments: for every fight in the open replay the back end picks the biggest hits taken, the close
// calls and the gaps in attacking. The panel lists the selected fight's moments in the Kills tab and hands
// every fight's moments to the timeline as marks; it follows a fight still going on. Names come from
// outside: escaped or set as text.

import type { PageStore } from "../page/page_store";
import type { DataSource } from "../sources/data_source";
import { el, replaceChanged } from "../base/dom";
import { formatClock, formatVideoTime } from "../base/format";
import type { Marker } from "../model/markers";
import type { TimelineModel } from "../model/timeline_model";
import { momentIcon } from "./moment_icon";
import type { MomentMark } from "./timeline_view";
import type { Moment, MomentFight, MomentsAnswer, Rules } from "../api/answers";

export interface MomentsHooks {
  marks(marks: MomentMark[]): void;
  /** Moves the playhead to a wall-clock time, selecting the fight's marker when it isn't the selected one. */
  jump(ts: number, marker: Marker): void;
  /** The data source of the footage shown: the local API, or a friend's replay's own data. */
  source(): DataSource;
}

const FIGHT_MATCH_MS = 2000;
const ASK_AFTER_KILL_MS = 15_000;
const LIVE_AGAIN_MS = 250;
const RETRY_MS = 60_000;

const kindOf = (m: Moment) => (m.kind === "close" || m.kind === "gap" ? m.kind : "hit");
const ticksWord = (n: number) => `${n.toLocaleString()} ${n === 1 ? "tick" : "ticks"}`;
const known = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);
export const fightId = (f: { killId?: string | null; ts: number }) => f.killId ?? `@${f.ts}`;

/** The time a moment is shown at: a close call's lowest HP, else its own time. */
export const momentTime = (m: Moment) => (kindOf(m) === "close" && known(m.lowTs) ? m.lowTs : m.ts);

/** Where a click on a moment goes: just before it, or the moment itself with Shift. */
export function momentJumpTs(m: Moment, exact: boolean): number {
  if (exact) return momentTime(m);
  return m.ts - (kindOf(m) === "gap" ? 1000 : 3000);
}

export function momentText(m: Moment, closePercent = 20): { label: string; detail: string } {
  const kind = kindOf(m);
  if (kind === "close") {
    const label = `Close call: HP ${m.hp}/${m.maxHp}`;
    if (!known(m.endTick)) return { label, detail: `Under ${closePercent} % until the kill` };
    const n = m.endTick - m.tick;
    return { label, detail: `Under ${closePercent} % for ${ticksWord(n)} (${(n * 0.6).toFixed(1)} s)` };
  }
  if (kind === "gap") {
    const weapon = (m.weapon || "Your weapon") + (m.spells ? " spells" : "");
    const each = m.spells ? "a cast" : "an attack";
    const detail = `${ticksWord(m.lost ?? 0)} lost (${weapon}, ${ticksWord(m.speed ?? 0)} ${each})`;
    return { label: `No attack for ${ticksWord(m.ticks ?? 0)}`, detail: m.last ? `After your last attack · ${detail}` : detail };
  }
  const parts: string[] = [];
  if ((m.hits?.length ?? 0) > 1) parts.push(`${m.hits!.join(" + ")} in one tick`);
  const names = m.from?.names ?? [];
  if (names.length) parts.push(names.join(" or ") + (m.style ? ` (${m.style})` : ""));
  else if (m.style) parts.push(m.style);
  if (m.live) parts.push("prayer shown once the fight is over");
  else if (m.protection === "right") parts.push("right prayer");
  else if (m.protection === "wrong") parts.push("wrong prayer");
  else if (m.protection === "none") parts.push("no protection prayer");
  if (known(m.hp) && known(m.maxHp)) parts.push(`HP ${m.hp}/${m.maxHp} after`);
  return { label: `Big hit: ${m.amount}`, detail: parts.join(" · ") };
}

const isFightMarker = (m: Marker) => (m.kind === "boss" || m.kind === "kill") && m.startTick !== null;

/** The fight marker of an analysed fight: the same kill id, else the nearest within 2 s (never when both have ids). */
export function markerOfFight(fight: MomentFight, markers: readonly Marker[]): Marker | null {
  const fights = markers.filter(isFightMarker);
  if (fight.killId) {
    const same = fights.find((m) => m.killId !== null && String(m.killId) === fight.killId);
    if (same) return same;
  }
  let best: Marker | null = null;
  for (const m of fights) {
    if (fight.killId && m.killId !== null) continue;
    const d = Math.abs(m.ts - fight.ts);
    if (d <= FIGHT_MATCH_MS && (!best || d < Math.abs(best.ts - fight.ts))) best = m;
  }
  return best;
}

export interface MarkInfo {
  moment: Moment;
  fight: MomentFight;
  marker: Marker;
}

/** Every fight's moments as timeline marks; a moment two fights share is one mark naming both. */
export function momentMarks(
  fights: readonly MomentFight[], model: TimelineModel, showKills: boolean, closePercent = 20,
): Array<{ mark: MomentMark; info: MarkInfo }> {
  const byKey = new Map<string, { mark: MomentMark; info: MarkInfo; fights: string[] }>();
  for (const fight of fights) {
    const marker = markerOfFight(fight, model.markers);
    if (!marker || (marker.kind === "kill" && !showKills)) continue;
    for (const moment of fight.moments) {
      const t = model.tsToT(momentTime(moment));
      if (t === null) continue;
      const key = `${moment.kind}:${moment.tick}:${moment.ts}`;
      const there = byKey.get(key);
      if (there) {
        there.fights.push(fightId(fight));
        there.mark.fight = there.fights.join(" ");
        if (moment.rank < there.info.moment.rank) there.info = { moment, fight, marker };
        continue;
      }
      const { label, detail } = momentText(moment, closePercent);
      const mark: MomentMark = { t, ts: momentTime(moment), kind: kindOf(moment), label, detail, fight: fightId(fight), fightName: fight.name };
      byKey.set(key, { mark, info: { moment, fight, marker }, fights: [fightId(fight)] });
    }
  }
  return [...byKey.values()].sort((a, b) => a.mark.t - b.mark.t).map(({ mark, info }) => ({ mark, info }));
}

export class MomentsPanel {
  private readonly section: HTMLElement;
  private model: TimelineModel | null = null;
  private kept: string | null = null;
  private lastKey: string | null = null;
  private fights: MomentFight[] = [];
  private rules: Rules | null = null;
  private askAgainAt: number | null = null;
  private notBefore = 0;
  private held: { since: number; until: number; deaths: number } | null = null;
  private timer = 0;
  private requests = 0;
  private show: boolean;
  private showKills: boolean;
  private selected: Marker | null = null;
  private listed: MomentFight | null = null;
  private markup = "";
  private markInfo = new Map<MomentMark, MarkInfo>();

  constructor(before: HTMLElement, private readonly hooks: MomentsHooks, show: boolean, showKills: boolean, private readonly page: PageStore) {
    page.subscribe((change) => {
      if (change === "ready") this.setModel(page.model, page.entryId);
      else if (change === "selected") this.select(page.selected);
      else if (change === "mode") this.render();
      else if (change === "kills") this.setShowKills(page.showKills);
    });
    this.show = show;
    this.showKills = showKills;
    this.section = document.createElement("section");
    this.section.className = "moments";
    this.section.setAttribute("aria-label", "Worst moments of the selected fight");
    this.section.hidden = true;
    before.before(this.section);
    this.section.addEventListener("click", (e) => this.clicked(e));
  }

  setModel(model: TimelineModel | null, kept: string | null): void {
    if (kept !== this.kept) {
      this.fights = [];
      this.rules = null;
      this.held = null;
    }
    this.model = model;
    this.kept = kept;
    this.consider();
    this.pushMarks();
    this.render();
  }

  setShow(on: boolean): void {
    this.show = on;
    this.consider();
    this.pushMarks();
    this.render();
  }

  setShowKills(on: boolean): void {
    this.showKills = on;
    this.pushMarks();
  }

  select(marker: Marker | null): void {
    this.selected = marker;
    this.render();
  }

  /** Jumps to the moment a timeline mark stands for. */
  jumpToMark(mark: MomentMark, exact: boolean): void {
    const info = this.markInfo.get(mark);
    if (info) this.hooks.jump(momentJumpTs(info.moment, exact), info.marker);
  }

  private fightMarkers(): Marker[] {
    return (this.model?.markers ?? []).filter(isFightMarker);
  }

  private key(): string {
    return `${this.kept ?? ""}|${this.fightMarkers().map((m) => `${m.killId ?? ""}@${m.ts}`).join(",")}`;
  }

  private deathsSince(since: number): number {
    return (this.model?.markers ?? []).filter((m) => m.kind === "death" && m.ts >= since).length;
  }

  private consider(): void {
    if (!this.show || !this.model || Date.now() < this.notBefore) return;
    const key = this.key();
    const due = this.askAgainAt !== null && Date.now() >= this.askAgainAt;
    const died = this.held !== null && this.deathsSince(this.held.since) > this.held.deaths;
    if (key !== this.lastKey || due || died) void this.ask(key);
  }

  private async ask(key: string): Promise<void> {
    const mine = ++this.requests;
    this.lastKey = key;
    this.askAgainAt = null;
    this.held = null;
    clearTimeout(this.timer);
    const model = this.model!;
    const markers = this.fightMarkers();
    const segs = model.segments;
    if (!markers.length || !segs.length) {
      this.fights = [];
      this.pushMarks();
      this.render();
      return;
    }
    const last = segs.at(-1)!;
    const query: Record<string, string | number> = this.kept
      ? { kept: this.kept }
      : { from: Math.floor(segs[0]!.pdt), to: Math.ceil(last.pdt + last.dur * 1000) + 1000 };
    let answer: MomentsAnswer;
    try {
      answer = await this.hooks.source().pvm("moments", query);
    } catch {
      // The same replay is asked for again at the next occasion, a minute on at the soonest.
      if (mine === this.requests) {
        this.notBefore = Date.now() + RETRY_MS;
        this.lastKey = null;
      }
      return;
    }
    if (mine !== this.requests) return;
    this.fights = answer.fights ?? [];
    this.rules = answer.rules ?? null;
    this.planAgain(answer, markers);
    this.pushMarks();
    this.render();
  }

  private planAgain(answer: MomentsAnswer, markers: Marker[]): void {
    const now = Date.now();
    const times: number[] = [];
    const newest = Math.max(...markers.map((m) => m.ts));
    if (newest + ASK_AFTER_KILL_MS > now) times.push(newest + ASK_AFTER_KILL_MS);
    const liveHit = this.fights.some((f) => f.moments.some((m) => kindOf(m) === "hit" && m.live));
    if (liveHit && answer.live) times.push(answer.live.until + LIVE_AGAIN_MS);
    this.askAgainAt = times.length ? Math.min(...times) : null;
    if (answer.live) {
      this.held = { ...answer.live, deaths: this.deathsSince(answer.live.since) };
      if (this.askAgainAt !== null) this.timer = window.setTimeout(() => this.consider(), Math.max(0, this.askAgainAt - now));
    }
  }

  private pushMarks(): void {
    this.markInfo.clear();
    if (!this.show || !this.model?.segments.length) return this.hooks.marks([]);
    const marks = momentMarks(this.fights, this.model, this.showKills, this.rules?.closeCallPercent);
    for (const { mark, info } of marks) this.markInfo.set(mark, info);
    this.hooks.marks(marks.map((m) => m.mark));
  }

  render(): void {
    const marker = this.selected && isFightMarker(this.selected) ? this.selected : null;
    const fight = marker ? this.fights.find((f) => markerOfFight(f, this.model?.markers ?? []) === marker) ?? null : null;
    this.listed = this.show ? fight : null;
    this.section.hidden = !this.listed;
    if (!this.listed) return;
    this.markup = replaceChanged(this.section, this.nodesOf(this.listed), this.markup);
  }

  private nodesOf(fight: MomentFight): Node[] {
    const r = this.rules;
    const help = r
      ? el("span", {
          className: "info mo-help",
          tabIndex: 0,
          title: `From Rivira Voveze, the worst ${r.perKind} of each kind per fight: big hits (one tick's hits taking ${r.bigHitPercent} % of your max HP or more), close calls (HP under ${r.closeCallPercent} %, not a death) and attack gaps (a whole attack or more lost by your weapon's speed, at least ${r.minGapTicks} ticks, as the fight report counts them). Click one to go just before it, Shift+click for the moment itself.`,
        }, "?")
      : null;
    const nodes: Node[] = [el("header", "mo-head", el("b", "", "Moments"), " ", el("span", "mo-fight", fight.name), help)];
    if (!fight.moments.length) nodes.push(el("p", "note", "Nothing stood out in this fight."));
    else nodes.push(el("ul", "mo-list", ...fight.moments.map((m, i) => this.row(m, i))));
    const missing: string[] = [];
    if (!known(fight.maxHp)) missing.push("close calls (Rivira Voveze had no HP)");
    if (fight.gapsKnown !== true && fight.gapsMissing !== "attacks") missing.push("attack gaps (a weapon's speed isn't known)");
    if (missing.length) nodes.push(el("p", "note mo-missing", `Not looked for: ${missing.join(", ")}.`));
    return nodes;
  }

  private row(m: Moment, i: number): HTMLLIElement {
    const { label, detail } = momentText(m, this.rules?.closeCallPercent);
    const t = this.model?.tsToT(momentTime(m)) ?? null;
    const time = this.page.timeMode === "video" ? (t === null ? "" : formatVideoTime(t)) : formatClock(momentTime(m));
    const before = t === null;
    const title = `${label} · ${detail}\n${before ? "Before this replay's footage" : "Click: just before it · Shift+click: the moment"}`;
    const kind = kindOf(m);
    const button = el("button", { type: "button", className: `mo-row mo-${kind}`, title, disabled: before, dataset: { i: String(i) } },
      momentIcon(kind),
      el("span", "mo-text", el("b", "", label), el("small", "", detail)),
      el("time", "", time));
    return el("li", "", button);
  }

  private clicked(e: MouseEvent): void {
    const row = (e.target as Element).closest<HTMLButtonElement>(".mo-row");
    const fight = this.listed;
    const marker = this.selected;
    if (!row || row.disabled || !fight || !marker) return;
    const moment = fight.moments[Number(row.dataset.i)];
    if (moment) this.hooks.jump(momentJumpTs(moment, e.shiftKey), marker);
  }
}
