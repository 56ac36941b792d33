// The sidebar's Progress tab: every boss and raid from the kill history with its KC, PB and average; one
// boss's statistics, a chart of its kill times and its kills, each opening its footage when it's still there.
// Boss names come from outside (anything local can post to Dink), so they go in as text only.

import type { PageStore } from "../page/page_store";
import { api, apiUrl } from "../api/api";
import { el, svgEl } from "../base/dom";
import { formatCount, formatDay, formatDuration, formatSeconds } from "../base/format";
import { iconNode } from "../base/icons";
import { loadPref, savePref } from "../base/prefs";
import type { BossProgress, ProgressList, HistoryKill, BossAnswer } from "../api/answers";

export interface ProgressHooks {
  openSaved(id: string): void;
  openBuffer(kill: HistoryKill): Promise<boolean>;
  toast(text: string): void;
}

const SHOWN_KILLS = 30;
const PLOTTED = 60;
const CHART_HEIGHT = 136;
const MARGIN = { left: 40, right: 10, top: 12, bottom: 20 };
const GONE = "This kill's footage has just gone from the buffer: its numbers are all that's left";

function dayWord(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const midnight = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((midnight(new Date(now)) - midnight(d)) / 86_400_000);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const opts: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (d.getFullYear() !== new Date(now).getFullYear()) opts.year = "numeric";
  return new Intl.DateTimeFormat("en-US", opts).format(d);
}

function plural(n: number, word: string): string {
  return `${formatCount(n)} ${word}${n === 1 ? "" : "s"}`;
}

function bossPicture(b: BossProgress): HTMLElement {
  if (b.icon) return el("img", { className: "pg-icon", alt: "", src: apiUrl(`/icons/boss/${encodeURIComponent(b.icon)}.png`) });
  return el("span", "pg-icon pg-glyph", iconNode(b.raid ? "chest" : "crown"));
}

function countsLine(b: BossProgress): string {
  const parts = [b.kc !== null ? `KC ${formatCount(b.kc)}` : "", b.kills ? plural(b.kills, "kill") : "No kills yet"];
  if (b.deaths) parts.push(plural(b.deaths, "death"));
  return parts.filter(Boolean).join(" · ");
}

function timesLine(b: BossProgress): string {
  if (b.pbSecs === null) return b.kills ? "No fight times" : "";
  const parts = [`PB ${formatDuration(b.pbSecs)}`];
  if (b.avgSecs !== null) parts.push(`avg ${formatDuration(b.avgSecs)}`);
  return parts.join(" · ");
}

function footageWord(k: HistoryKill): string {
  return k.footage === "saved" ? "Saved" : k.footage === "buffer" ? "In the buffer" : "No footage";
}

export function killSummary(k: HistoryKill): string {
  const parts: string[] = [];
  if (k.kc !== null) parts.push(`KC ${formatCount(k.kc)}`);
  if (k.secs === null) parts.push("No fight time");
  else if (k.source === "game") parts.push(`${formatDuration(k.secs)} by the game's timer`);
  else if (k.source === "combatlogger") parts.push(`${formatDuration(k.secs)} from your first hit`);
  else parts.push(formatDuration(k.secs));
  if (k.deaths) parts.push(plural(k.deaths, "death"));
  return parts.join(" · ");
}

export interface ChartPoint {
  x: number;
  y: number;
  kill: HistoryKill;
  best: boolean;
}

/** The chart's geometry: the newest 60 timed kills, the PB over time and the y range. */
export function chartPoints(kills: HistoryKill[], width: number): { points: ChartPoint[]; pbPath: string; min: number; max: number; hidden: number } {
  const timed = kills.filter((k) => k.secs !== null);
  const plotted = timed.slice(-PLOTTED);
  const hidden = timed.slice(0, timed.length - plotted.length);
  const hiddenBest = hidden.length ? Math.min(...hidden.map((k) => k.secs as number)) : null;
  const values = plotted.map((k) => k.secs as number);
  let min = Math.min(...values, ...(hiddenBest !== null ? [hiddenBest] : []));
  let max = Math.max(...values);
  if (max - min < 1) {
    min -= 5;
    max += 5;
  }
  const pad = (max - min) * 0.12;
  min = Math.max(0, min - pad);
  max += pad;
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = CHART_HEIGHT - MARGIN.top - MARGIN.bottom;
  const yOf = (v: number) => MARGIN.top + ((max - v) / (max - min)) * plotH;
  const xOf = (i: number) => (plotted.length === 1 ? MARGIN.left + plotW / 2 : MARGIN.left + (i / (plotted.length - 1)) * plotW);
  const r1 = (v: number) => Math.round(v * 10) / 10;
  let best = hiddenBest;
  const points: ChartPoint[] = [];
  let path = best !== null ? `M${MARGIN.left} ${r1(yOf(best))}` : "";
  plotted.forEach((k, i) => {
    const v = k.secs as number;
    const isBest = best === null || v < best;
    const x = r1(xOf(i));
    const y = r1(yOf(v));
    if (isBest) {
      path += path ? ` H${x} V${y}` : `M${x} ${y}`;
      best = v;
    }
    points.push({ x, y, kill: k, best: isBest });
  });
  if (path) path += ` H${r1(width - MARGIN.right)}`;
  return { points, pbPath: path, min, max, hidden: hidden.length };
}

export class ProgressPanel {
  private list: ProgressList | null = null;
  private boss: BossAnswer | null = null;
  private chosen: string | null = loadPref<string | null>("progressBoss", null);
  private picked: string | null = null;
  private showAll = false;
  private stamp: string | null = null;
  private requests = 0;
  private gone = new Set<string>();

  constructor(
    private readonly summary: HTMLElement,
    private readonly body: HTMLElement,
    private readonly panel: HTMLElement,
    private readonly hooks: ProgressHooks,
    page: PageStore,
  ) {
    page.subscribe((change) => {
      const s = page.status;
      if (change === "status" && s) this.setStamp(`${s.historyStamp ?? 0}/${s.keptCount ?? 0}`);
    });
    body.addEventListener("click", (e) => this.onClick(e));
    body.addEventListener("mouseover", (e) => this.lightPoint(e, true));
    body.addEventListener("mouseout", (e) => this.lightPoint(e, false));
    body.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.target as HTMLElement).closest("[data-boss],[data-kill]")) this.onClick(e);
    });
    let resize = 0;
    window.addEventListener("resize", () => {
      clearTimeout(resize);
      resize = window.setTimeout(() => this.chosen && this.render(), 150);
    });
  }

  /** A kill row under the pointer lights its point on the chart. */
  private lightPoint(e: Event, on: boolean): void {
    const row = (e.target as Element).closest?.("li [data-kill]");
    if (!row) return;
    const id = row.getAttribute("data-kill");
    for (const point of this.body.querySelectorAll(".pg-point[data-kill]")) {
      if (point.getAttribute("data-kill") === id) point.classList.toggle("hover", on);
    }
  }

  setStamp(stamp: string): void {
    if (stamp === this.stamp) return;
    this.stamp = stamp;
    void this.refresh();
  }

  shown(): void {
    if (this.stamp !== null) void this.refresh();
  }

  async refresh(): Promise<void> {
    if (this.panel.hidden) return;
    const n = ++this.requests;
    const chosen = this.chosen;
    const [list, boss] = await Promise.all([
      api.progress().catch(() => null),
      chosen ? api.progressBoss(chosen).catch(() => null) : null,
    ]);
    if (n !== this.requests) return;
    if (!list) {
      if (!this.list) {
        this.summary.textContent = "";
        this.body.replaceChildren(el("p", "side-empty", "Can't reach the recorder."));
      }
      return;
    }
    this.list = list;
    this.boss = boss;
    if (this.chosen && !boss) this.choose(null);
    this.render();
  }

  private choose(key: string | null): void {
    this.chosen = key;
    this.picked = null;
    this.showAll = false;
    savePref("progressBoss", key);
  }

  private render(): void {
    if (!this.list) return;
    this.renderSummary(this.list);
    if (this.chosen) this.renderBoss();
    else this.renderList(this.list);
  }

  private renderSummary(list: ProgressList): void {
    if (!list.bosses.length) {
      this.summary.textContent = "";
      return;
    }
    const n = list.bosses.length;
    const parts = [`${formatCount(n)} ${n === 1 ? "boss" : "bosses"}`, plural(list.kills, "kill")];
    if (list.deaths) parts.push(plural(list.deaths, "death"));
    if (list.since !== null) parts.push(`since ${dayWord(list.since)}`);
    this.summary.textContent = parts.join(" · ");
  }

  private renderList(list: ProgressList): void {
    if (!list.bosses.length) {
      this.body.replaceChildren(el("p", "side-empty",
        "Your boss kills, raids and deaths are kept here for good, with your PB, average and how your times go. They come from ",
        el("b", "", "Dink"), " and ", el("b", "", "Rivira Voveze"), "."));
      return;
    }
    this.body.replaceChildren(el("ul", "list pg-list", ...list.bosses.map((b) => el("li", "",
      el("button", { type: "button", className: "pg-row", title: `${b.name}: its kill times and kills`, dataset: { boss: b.bossKey } },
        bossPicture(b),
        el("span", "pg-text", el("b", "", b.name), el("small", "", countsLine(b)), el("small", "", timesLine(b))),
        el("span", "pg-chevron", "›"))))));
  }

  private cardRow(): BossProgress | null {
    return this.boss?.boss ?? this.list?.bosses.find((b) => b.bossKey === this.chosen) ?? null;
  }

  private renderBoss(): void {
    const b = this.cardRow();
    if (!b) return;
    const nodes: Node[] = [
      el("button", { type: "button", className: "link pg-back", dataset: { back: "1" } }, "All bosses"),
      el("div", "pg-card", bossPicture(b), el("span", "pg-text", el("b", "", b.name), el("small", "", countsLine(b)))),
    ];
    if (b.kills) nodes.push(...this.statsNodes(b));
    const answer = this.boss;
    let chart: HTMLElement | null = null;
    if (answer) {
      const last = answer.deaths.at(-1);
      if (!b.kills && last !== undefined) {
        nodes.push(el("p", "note", `${plural(answer.deaths.length, "death")} here, the last ${formatDay(last)}. Kills will show up here.`));
      }
      if (answer.kills.some((k) => k.secs !== null)) nodes.push((chart = el("div", "pg-chart")));
      nodes.push(el("p", "pg-picked", ...this.pickedNodes(answer)));
      nodes.push(...this.killsNodes(answer));
    }
    this.body.replaceChildren(...nodes);
    if (chart && answer) chart.append(...this.chartNodes(answer, chart.clientWidth || 288));
  }

  private statsNodes(b: BossProgress): Node[] {
    const pb =
      b.pbSecs !== null
        ? [el("b", "", formatDuration(b.pbSecs)), el("small", "", b.pbTs !== null ? formatDay(b.pbTs) : "")]
        : [el("b", "", "–"), el("small", "", "No fight times")];
    const avg =
      b.avgSecs !== null
        ? [el("b", "", formatDuration(b.avgSecs)), el("small", "", b.recentAvgSecs !== null ? `last 10: ${formatDuration(b.recentAvgSecs)}` : `of ${b.timed} timed`)]
        : [el("b", "", "–")];
    const nodes: Node[] = [el("div", "pg-stats",
      el("div", { title: "Your fastest recorded kill, and when" }, el("span", "", "PB"), ...pb),
      el("div", { title: "Over every kill with a fight time" }, el("span", "", "Average"), ...avg))];
    if (b.gamePbSecs !== null) {
      nodes.push(el("p", "note", `The game says your PB is ${formatDuration(b.gamePbSecs)}: set before Tickreel kept your kills.`));
    }
    return nodes;
  }

  private footage(k: HistoryKill): HistoryKill["footage"] {
    return this.gone.has(k.id) ? null : k.footage;
  }

  private pickedNodes(answer: BossAnswer): Array<Node | string> {
    const kill = answer.kills.find((k) => k.id === this.picked);
    if (!kill) {
      if (!answer.kills.length) return [];
      return [answer.kills.some((k) => this.footage(k))
        ? "Click a kill to watch it, if its footage is still there."
        : "Click a kill for its numbers: none of these kills' footage is left."];
    }
    const when = new Date(kill.ts).toLocaleString("en-US");
    const footage = this.footage(kill);
    let text = ` ${when} · ${footage ? `${footageWord({ ...kill, footage })}: opened` : "Its footage is gone: only its numbers are kept"}`;
    const rooms = (kill.splits?.rooms ?? []).filter((r): r is { name: string; secs: number } => typeof r.name === "string" && typeof r.secs === "number");
    if (rooms.length) text += ` ${rooms.map((r) => `${r.name} ${formatDuration(r.secs)}`).join(" · ")}`;
    return [el("b", "", killSummary(kill)), text];
  }

  private killsNodes(answer: BossAnswer): Node[] {
    const newest = [...answer.kills].reverse();
    const shown = this.showAll ? newest : newest.slice(0, SHOWN_KILLS);
    const list = el("ul", "list pg-kills");
    for (const k of shown) {
      const isPb = k.id === answer.boss.pbId;
      const cls = ["pg-kill", k.id === this.picked ? "selected" : "", isPb ? "sv-pb" : ""].filter(Boolean).join(" ");
      const tag = isPb
        ? el("span", { className: "tag", title: "Your fastest recorded kill" }, "PB")
        : k.pb
          ? el("span", { className: "tag", title: "The game said it was a new personal best" }, "new PB")
          : null;
      const small = [k.kc !== null ? `KC ${formatCount(k.kc)}` : "", formatDay(k.ts), k.deaths ? plural(k.deaths, "death") : ""]
        .filter(Boolean)
        .join(" · ");
      const footage = this.footage(k);
      const badge =
        footage === "saved"
          ? el("span", { className: "pg-footage", title: "Watch its saved replay" }, iconNode("play"), " Saved")
          : footage === "buffer"
            ? el("span", { className: "pg-footage", title: "Watch it in the buffer" }, iconNode("play"), " Buffer")
            : el("span", { className: "pg-footage", title: "Its footage is gone: only its numbers are kept" }, "–");
      list.append(el("li", "", el("button", { type: "button", className: cls, dataset: { kill: k.id } },
        el("span", "", el("b", "", k.secs !== null ? formatDuration(k.secs) : "No time"), tag ? " " : null, tag, el("small", "", small)),
        badge)));
    }
    const nodes: Node[] = [el("h4", "pg-head", "Kills ", el("span", "", String(answer.kills.length))), list];
    if (!this.showAll && newest.length > SHOWN_KILLS) {
      nodes.push(el("button", { type: "button", className: "link", dataset: { all: "1" } }, `Show all ${newest.length}`));
    }
    return nodes;
  }

  private chartNodes(answer: BossAnswer, boxWidth: number): Node[] {
    const width = Math.max(160, boxWidth);
    const { points, pbPath, min, max, hidden } = chartPoints(answer.kills, width);
    const b = answer.boss;
    const plotH = CHART_HEIGHT - MARGIN.top - MARGIN.bottom;
    const yOf = (v: number) => Math.round((MARGIN.top + ((max - v) / (max - min)) * plotH) * 10) / 10;
    const label = `${b.name} kill times, newest on the right${b.pbSecs !== null ? `; PB ${formatDuration(b.pbSecs)}` : ""}`;
    const svg = svgEl("svg", { class: "pg-svg", width, height: CHART_HEIGHT, role: "img", "aria-label": label });
    const values = points.map((p) => p.kill.secs as number);
    const lo = Math.min(...values);
    const hi = Math.max(...values);
    const labels = hi - lo < 1 ? [lo] : [lo, hi];
    for (const v of labels) {
      svg.append(
        svgEl("line", { class: "pg-grid", x1: MARGIN.left, x2: width - MARGIN.right, y1: yOf(v), y2: yOf(v) }),
        svgEl("text", { class: "pg-label", x: MARGIN.left - 4, y: yOf(v) + 3, "text-anchor": "end" }, formatSeconds(v)),
      );
    }
    const first = dayWord(points[0]?.kill.ts ?? 0);
    const last = dayWord(points.at(-1)?.kill.ts ?? 0);
    if (points.length === 1 || first === last) {
      svg.append(svgEl("text", { class: "pg-label", x: width / 2, y: CHART_HEIGHT - 4, "text-anchor": "middle" }, first));
    } else {
      svg.append(
        svgEl("text", { class: "pg-label", x: MARGIN.left, y: CHART_HEIGHT - 4 }, first),
        svgEl("text", { class: "pg-label", x: width - MARGIN.right, y: CHART_HEIGHT - 4, "text-anchor": "end" }, last),
      );
    }
    const avgShown = b.avgSecs !== null && b.avgSecs >= min && b.avgSecs <= max;
    if (avgShown) {
      const y = yOf(b.avgSecs as number);
      svg.append(svgEl("line", { class: "pg-avg", x1: MARGIN.left, x2: width - MARGIN.right, y1: y, y2: y }));
    }
    if (pbPath) svg.append(svgEl("path", { class: "pg-pb", d: pbPath, fill: "none" }));
    for (const p of points) {
      const k = p.kill;
      const isPb = k.id === b.pbId;
      const cls = ["pg-point", isPb ? "pb" : "", p.best ? "best" : "", this.footage(k) ? "" : "no-footage", k.id === this.picked ? "picked" : ""]
        .filter(Boolean)
        .join(" ");
      const tip = [isPb ? "PB" : "", killSummary(k), formatDay(k.ts), footageWord({ ...k, footage: this.footage(k) })].filter(Boolean).join(" · ");
      svg.append(svgEl("g", { class: cls, "data-kill": k.id },
        svgEl("title", {}, tip),
        svgEl("circle", { class: "pg-hit", cx: p.x, cy: p.y, r: 8, fill: "transparent" }),
        svgEl("circle", { cx: p.x, cy: p.y, r: isPb ? 4.5 : 3.2 })));
    }
    const timed = answer.kills.filter((k) => k.secs !== null).length;
    const untimed = answer.kills.length - timed;
    const notes: string[] = [];
    if (hidden) notes.push(`The newest ${points.length} of ${timed} timed kills`);
    if (untimed) notes.push(`${untimed} without a time not shown`);
    const nodes: Node[] = [svg];
    if (notes.length) nodes.push(el("p", "pg-note", notes.join(" · ")));
    const legend = ["PB", "PB over time", avgShown ? "average" : "", points.some((p) => !this.footage(p.kill)) ? "no footage" : ""];
    nodes.push(el("p", "pg-legend", ...legend.filter(Boolean).map((l) => el("span", "", l))));
    return nodes;
  }

  private onClick(e: Event): void {
    const target = e.target as Element;
    if (target.closest("[data-back]")) {
      this.choose(null);
      this.render();
      void this.refresh();
      return;
    }
    if (target.closest("[data-all]")) {
      this.showAll = true;
      this.render();
      return;
    }
    const row = target.closest<HTMLElement>("[data-boss]");
    if (row) {
      this.choose(row.dataset.boss ?? null);
      this.boss = null;
      this.render();
      this.body.scrollTop = 0;
      void this.refresh();
      return;
    }
    const kill = target.closest<Element>("[data-kill]");
    if (kill && this.boss) void this.pick(kill.getAttribute("data-kill") ?? "");
  }

  private async pick(id: string): Promise<void> {
    const kill = this.boss?.kills.find((k) => k.id === id);
    if (!kill) return;
    this.picked = id;
    this.render();
    const footage = this.footage(kill);
    if (footage === "saved" && kill.keptId) this.hooks.openSaved(kill.keptId);
    if (footage === "buffer" && !(await this.hooks.openBuffer(kill))) {
      this.gone.add(kill.id);
      this.hooks.toast(GONE);
      this.render();
    }
  }
}
