// The raid splits of the footage being watched: a "Splits" table of the selected raid's rooms (time, best,
// difference) above the Kills list, and the rooms as coloured bands on the timeline. The splits come from
// the current data source; room, raid and title texts come from outside and go in escaped.

import type { TimelineView } from "../timeline/timeline_view";
import type { PageStore } from "../page/page_store";
import type { DataSource } from "../sources/data_source";
import { el, replaceChanged } from "../base/dom";
import { formatCount, formatDuration } from "../base/format";
import type { RaidSplit, RoomSplit, SplitBest } from "../api/answers";

function fromText(room: RoomSplit): string {
  switch (room.from) {
    case "start": return "from the room's start (as the game's timer)";
    case "entered": return "from walking in";
    case "raid": return "from going into the raid";
    default: return room.after ? `from the end of ${room.after}` : "from the room boss before";
  }
}

function toText(room: RoomSplit, raid: RaidSplit): string {
  switch (room.to) {
    case "kill": return `to ${room.boss ?? "its boss"}'s death`;
    case "left":
      if (room.kind === "puzzle") return "to walking out";
      return raid.completed ? "to walking out (its boss’s death wasn’t logged)" : "to walking out (its boss didn’t die)";
    case "end": return "to the end (its boss’s death wasn’t logged, so no time)";
    default: return "you're still in it";
  }
}

/** A room row's title: what was timed, how it compares and what a click does, one per line. */
export function rowExplanation(room: RoomSplit, raid: RaidSplit, time: string, friend: boolean,
  when: (ts: number) => string): string {
  const compared = !raid.modeKnown
    ? "Not compared: the raid's mode isn't known until its kill count"
    : room.best
      ? `${friend ? "Their best" : "Your best"}: ${formatDuration(room.best.secs)} (${when(room.best.ts)})`
      : "No best yet: no other completed raid of this mode has it";
  return [`${room.name}: ${time} ${fromText(room)} ${toText(room, raid)}`, compared, "Click: go to the room"].join("\n");
}

/** The total row's title. */
export function totalExplanation(raid: RaidSplit, friend: boolean, when: (ts: number) => string): string {
  if (raid.totalFrom !== "game") return "From going in to the last boss's death (the game's time wasn't heard of)";
  const best = raid.totalBest;
  const line = best ? `\n${friend ? "Their best" : "Your best"}: ${formatDuration(best.secs)} (${when(best.ts)})` : "";
  return `The raid's time by the game's timer${line}`;
}

/** The "?" help of the table: how the rooms were cut, what "Best" means, and what isn't known. */
export function splitsHelp(raid: RaidSplit): string {
  const paras: string[] = [];
  if (raid.method === "regions") {
    paras.push(raid.raid === "Theatre of Blood"
      ? "Each room by the region you were in, timed from the room's start (as the game's timer, from Rivira Voveze) or from walking in, to its boss's death."
      : "Each room by the region you were in: a puzzle room from walking in to walking out, a boss room from walking in to its boss's death. The Nexus isn't timed.");
  } else {
    paras.push(raid.raid === "Chambers of Xeric"
      ? "The Chambers of Xeric builds every raid from room pieces that share regions, so its rooms can't be told apart by where you were: each segment runs from the room boss before (the first from going in) to this one's death, with the puzzles and walking in between. A segment is only compared with segments that came after the same room."
      : "Recorded before the app noted the raid's regions: each segment runs from the room boss before (the first from going in) to this one's death.");
  }
  paras.push("Best: your fastest of the same room, timed the same way, in your other completed raids of this mode (kill history, Saved replays and the buffer).");
  if (!raid.modeKnown) {
    paras.push("The raid's mode (Entry, Normal, Hard or Expert) isn't known until its kill count, so it isn't compared yet.");
  }
  if (raid.partial) paras.push("This replay starts after the raid did, so the first room's time may not be known.");
  return paras.join("\n\n");
}

export interface SplitsModel {
  segments: ReadonlyArray<{ pdt: number; dur: number }>;
  duration: number;
  tsToT(ts: number, clamp?: boolean): number | null;
}

interface SplitEventLike {
  type?: unknown;
  ts?: unknown;
  name?: unknown;
  encounter?: unknown;
}

export interface Band {
  start: number;
  end: number;
  kind: string;
  raid: string;
  label: string;
  detail: string;
}

const RAIDS = new Set(["Theatre of Blood", "Chambers of Xeric", "Tombs of Amascut"]);
const ALWAYS = new Set(["instance", "region", "room_start", "boss_kc", "chest"]);
const RETRY_MS = 60_000;
const BEFORE_MS = 5_000;
const AFTER_MS = 180_000;
const LEAD_MS = 2_000;
const KINDS = new Set(["boss", "puzzle", "hub", "segment"]);

/** Names as the back end compares them: trimmed, lower-cased, no leading "the ", only a-z and 0-9. */
export function nameKey(text: string): string {
  let t = text.trim().toLowerCase().replace(/\u00a0/g, " ");
  if (t.startsWith("the ")) t = t.slice(4);
  return t.replace(/[^a-z0-9]/g, "");
}

export function diffText(diff: number): string {
  const tenths = Math.round(diff * 10);
  if (tenths === 0) return "±0.0";
  const abs = Math.abs(tenths) / 10;
  const text = abs >= 60 ? formatDuration(abs) : abs.toFixed(1);
  return `${tenths < 0 ? "−" : "+"}${text}`;
}

function hasRaid(events: readonly SplitEventLike[]): boolean {
  return events.some((e) => (e.type === "instance" || e.type === "region") && typeof e.encounter === "string" && RAIDS.has(e.encounter));
}

/** "<source>:<count>:<latest ts>" over the events that can change the splits. */
export function splitsStamp(events: readonly SplitEventLike[], source: string, watch: ReadonlySet<string> | null): string {
  let count = 0;
  let latest = 0;
  for (const e of events) {
    const type = typeof e.type === "string" ? e.type : "";
    const npc = type === "npc_kill" || type === "npc_death";
    if (!ALWAYS.has(type) && !npc) continue;
    if (npc && watch && !(typeof e.name === "string" && watch.has(nameKey(e.name)))) continue;
    count++;
    if (typeof e.ts === "number") latest = Math.max(latest, e.ts);
  }
  return `${source}:${count}:${latest}`;
}

/** The raid whose window holds `ts`, the nearest when several do. */
export function raidAt(raids: readonly RaidSplit[], ts: number): RaidSplit | null {
  let best: RaidSplit | null = null;
  let bestGap = Infinity;
  for (const r of raids) {
    if (ts < r.startTs - BEFORE_MS || ts > r.endTs + AFTER_MS) continue;
    const gap = ts < r.startTs ? r.startTs - ts : ts > r.endTs ? ts - r.endTs : 0;
    if (gap < bestGap) {
      best = r;
      bestGap = gap;
    }
  }
  return best;
}

function roomLabel(room: RoomSplit): string {
  if (room.kind === "hub" || room.secs === null) return room.name;
  return `${room.name} ${formatDuration(room.secs)}`;
}

/** Each visit of each room as a band in video seconds, sorted by start. */
export function roomBands(raids: readonly RaidSplit[], model: SplitsModel): Band[] {
  const bands: Band[] = [];
  for (const raid of raids) {
    for (const room of raid.rooms) {
      const label = roomLabel(room);
      const detail = room.diff !== null ? `${label} (${diffText(room.diff)})` : label;
      for (const [from, to] of room.visits) {
        const start = model.tsToT(from, true);
        // Only a raid still going on at the end of the footage has a room that lasts to its end.
        const open = to >= raid.endTs && !raid.left && !raid.cut && !raid.completed;
        const end = open ? model.duration : model.tsToT(to, true);
        if (start === null || end === null || end <= start) continue;
        bands.push({ start, end, kind: KINDS.has(room.kind) ? room.kind : "segment", raid: raid.id, label, detail });
      }
    }
  }
  return bands.sort((a, b) => a.start - b.start);
}

export class RaidSplitsPanel {
  private raids: RaidSplit[] = [];
  private watch: Set<string> | null = null;
  private stamp: string | null = null;
  private againAt = 0;
  private loads = 0;
  private selected: { ts: number } | null = null;
  private bands: Band[] = [];
  private rows: RoomSplit[] = [];
  private markup = "";
  private bandKey = "";
  private view = { start: 0, end: 0 };
  private model: SplitsModel | null = null;
  private events: readonly SplitEventLike[] = [];
  private kept: { id: string; focusMs: number | null } | null = null;
  private readonly section: HTMLElement;
  private readonly layer: HTMLElement;

  constructor(
    before: HTMLElement,
    timelineRoot: HTMLElement,
    private readonly cb: { seek(ts: number): void; open(keptId: string): void; source(): DataSource },
    page: PageStore,
    timeline: Pick<TimelineView, "onView">,
  ) {
    timeline.onView((view) => this.setView(view));
    page.subscribe((change) => {
      if (change === "ready") {
        const id = page.entryId;
        const focusMs = page.entry && typeof page.entry.focusMs === "number" ? page.entry.focusMs : null;
        this.setReplay(page.model, page.answer?.events ?? [], id ? { id, focusMs } : null);
      } else if (change === "selected") {
        this.select(page.selected);
      }
    });
    this.section = document.createElement("section");
    this.section.className = "splits";
    this.section.setAttribute("aria-label", "Room splits of the selected raid");
    this.section.hidden = true;
    before.before(this.section);
    this.layer = document.createElement("div");
    this.layer.className = "tl-rooms";
    const bandsLayer = timelineRoot.querySelector(".tl-bands");
    if (bandsLayer) bandsLayer.after(this.layer);
    else timelineRoot.prepend(this.layer);
    this.section.addEventListener("click", (e) => this.onClick(e));
    this.section.addEventListener("keydown", (e) => {
      // A best's button takes Enter as its own click.
      if (e.key === "Enter" && !(e.target as Element).closest("button")) this.onClick(e);
    });
  }

  setReplay(model: SplitsModel | null, events: readonly SplitEventLike[], kept: { id: string; focusMs: number | null } | null): void {
    if ((kept?.id ?? null) !== (this.kept?.id ?? null)) this.forget();
    this.model = model;
    this.events = events;
    this.kept = kept;
    if (!model || !hasRaid(events)) {
      this.forget();
    } else {
      const stamp = splitsStamp(events, kept?.id ?? "buffer", this.watch);
      if (stamp !== this.stamp || (this.againAt && Date.now() >= this.againAt)) {
        this.stamp = stamp;
        void this.fetch(model, kept);
      }
    }
    this.draw();
  }

  setView(view: { start: number; end: number }): void {
    this.view = { ...view };
    this.drawBands();
  }

  select(marker: { ts: number } | null): void {
    this.selected = marker;
    this.draw();
  }

  roomAt(t: number): string | null {
    const band = this.bands.find((b) => b.start <= t && t < b.end);
    return band ? band.detail : null;
  }

  private forget(): void {
    this.raids = [];
    this.stamp = null;
    this.loads++;
  }

  private async fetch(model: SplitsModel, kept: { id: string } | null): Promise<void> {
    const n = ++this.loads;
    this.againAt = 0;
    const first = model.segments[0];
    const last = model.segments.at(-1);
    const query: Record<string, string | number> = kept
      ? { kept: kept.id }
      : { from: Math.floor(first?.pdt ?? 0), to: Math.ceil((last?.pdt ?? 0) + (last?.dur ?? 0) * 1000) + 1000 };
    try {
      const answer = await this.cb.source().pvm("splits", query);
      if (n !== this.loads) return;
      this.raids = Array.isArray(answer.raids) ? answer.raids : [];
      const hadWatch = this.watch !== null;
      this.watch = new Set(Array.isArray(answer.watch) ? answer.watch : []);
      if (!hadWatch) this.stamp = splitsStamp(this.events, kept?.id ?? "buffer", this.watch);
    } catch {
      if (n === this.loads) this.againAt = Date.now() + RETRY_MS;
    }
    this.draw();
  }

  private shownRaid(): RaidSplit | null {
    if (!this.model || !this.raids.length) return null;
    if (this.selected) return raidAt(this.raids, this.selected.ts);
    const focus = this.kept?.focusMs;
    const held = typeof focus === "number" ? raidAt(this.raids, focus) : null;
    return held ?? this.raids.find((r) => r.kcTs !== null) ?? this.raids.at(-1) ?? null;
  }

  private draw(): void {
    this.bands = this.model ? roomBands(this.raids, this.model) : [];
    this.drawBands();
    const raid = this.shownRaid();
    this.section.hidden = !raid;
    this.markup = replaceChanged(this.section, raid ? this.tableNodes(raid) : [], this.markup);
  }

  private drawBands(): void {
    const span = this.view.end - this.view.start;
    const shown = span > 0 ? this.bands.filter((b) => b.end > this.view.start && b.start < this.view.end) : [];
    let previous: string | null = null;
    let alt = false;
    const blocks = shown.map((b) => {
      alt = previous === b.raid ? !alt : false;
      previous = b.raid;
      const left = Math.max(b.start, this.view.start);
      const cls = `tl-room tr-${b.kind}${alt ? " tr-alt" : ""}${b.start < this.view.start ? " cut" : ""}`;
      const x = (((left - this.view.start) / span) * 100).toFixed(4);
      const w = (((Math.min(b.end, this.view.end) - left) / span) * 100).toFixed(4);
      const block = el("div", { className: cls, title: b.detail }, b.label);
      block.style.left = `${x}%`;
      block.style.width = `${w}%`;
      return block;
    });
    this.bandKey = replaceChanged(this.layer, blocks, this.bandKey);
  }

  private bestCell(best: SplitBest | null): Node | string {
    if (!best) return "–";
    if (best.keptId) {
      return el("button", { type: "button", className: "sp-best-link", title: "Watch that raid", dataset: { kept: best.keptId } }, formatDuration(best.secs));
    }
    return formatDuration(best.secs);
  }

  private diffCell(diff: number | null): HTMLTableCellElement {
    if (diff === null) return el("td");
    const cls = Math.round(diff * 10) === 0 ? "sp-even" : diff < 0 ? "sp-faster" : "sp-slower";
    return el("td", cls, diffText(diff));
  }

  private tableNodes(raid: RaidSplit): Node[] {
    const source = this.cb.source();
    const friend = source.friend;
    this.rows = raid.rooms.filter((r) => r.kind !== "hub");
    const line = `${raid.title}${raid.kc !== null ? ` · KC ${formatCount(raid.kc)}` : ""}`;
    const head = el("div", "sp-head", el("b", "", "Splits"), " ", el("span", "", line), " ",
      el("span", { className: "sp-help", tabIndex: 0, title: splitsHelp(raid) }, "?"));
    const heads = el("tr", "", el("th", "", "Room"), el("th", "", "Time"), el("th", "", "Best"), el("th", "", "±"));
    heads.lastElementChild!.setAttribute("aria-label", "Difference");
    const body = el("tbody");
    this.rows.forEach((room, i) => {
      const time = room.secs !== null ? formatDuration(room.secs) : room.to === null ? "…" : "–";
      const title = rowExplanation(room, raid, time, friend, (ts) => source.when(ts));
      body.append(el("tr", { className: `sp-row${room.complete ? "" : " sp-open"}`, tabIndex: 0, title, dataset: { row: String(i) } },
        el("td", "", room.name), el("td", "", time), el("td", "", this.bestCell(room.best)), this.diffCell(room.diff)));
    });
    if (!this.rows.length) {
      body.append(el("tr", "", el("td", { colSpan: 4 }, "No rooms found: Rivira Voveze has no regions or room boss kills for this raid.")));
    }
    if (raid.totalSecs !== null) {
      const title = totalExplanation(raid, friend, (ts) => source.when(ts));
      body.append(el("tr", { className: "sp-total", title },
        el("td", "", "Total"), el("td", "", formatDuration(raid.totalSecs)), el("td", "", this.bestCell(raid.totalBest)), this.diffCell(raid.totalDiff)));
    }
    const nodes: Node[] = [head, el("table", "sp-table", el("thead", "", heads), body)];
    const notes: string[] = [];
    if (raid.method === "kills") notes.push("Segments end at each room boss’s death.");
    if (raid.left || raid.cut) notes.push("Not completed.");
    else if (!raid.completed) notes.push("In progress.");
    if (!raid.modeKnown) notes.push(`Compared with ${friend ? "their bests" : "your bests"} once its kill count says the mode.`);
    if (notes.length) nodes.push(el("p", "note", notes.join(" ")));
    return nodes;
  }

  private onClick(e: Event): void {
    const target = e.target as Element;
    const link = target.closest<HTMLElement>("[data-kept]");
    if (link) {
      this.cb.open(link.dataset.kept ?? "");
      return;
    }
    const row = target.closest<HTMLElement>("[data-row]");
    const room = row ? this.rows[Number(row.dataset.row)] : undefined;
    if (room) this.cb.seek(Math.max(room.startTs, room.fromTs - LEAD_MS));
  }
}
