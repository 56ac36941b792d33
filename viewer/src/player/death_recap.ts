// The death recap laid over the top left of the video: one row per game tick before a death and the tick
// of the death itself, with the hits taken, who hit, HP after the tick, the prayers that were on and whether
// the protection prayer matched, and what was eaten or drunk. Names come from outside: text only.

import type { Player } from "./playback";
import type { PageStore } from "../page/page_store";
import type { DataSource } from "../sources/data_source";
import { protectionShort, supplyText } from "../base/format";
import { prayerChip } from "../base/prayer_chip";
import { el } from "../base/dom";
import type { RecapAnswer, RecapRow } from "../api/answers";

export interface DeathTarget {
  ts: number;
  killer: string | null;
  kept: string | null;
}

const SETTLED_AFTER_MS = 15_000;
const LIT_REACH_MS = 5_000;
const HEADS = ["Tick", "Hit", "From", "HP", "Prayer", "Ate / drank"];
const EXPLANATION =
  "Rivira Voveze's hits (over 0), HP after each tick, prayers, food and potion doses. What hit you: an NPC attack it logged on you (Theatre of Blood, Inferno, Colosseum, Doom), the hitsplat (venom, poison), else who was after you. ✓ or ✗ only where the attack's style is known. Click a tick to go there.";

const keyOf = (t: DeathTarget) => `${t.kept ?? ""}|${t.ts}`;
const plainHits = (row: RecapRow) => row.hits.filter((h) => !h.overTime);
const known = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

/** The row's tooltip: which tick, how much damage, what a click does. */
export function recapRowTitle(row: RecapRow): string {
  const sum = row.hits.reduce((a, h) => a + h.amount, 0);
  const parts = [row.before === 0 ? `Game tick ${row.tick}, when you died` : `Game tick ${row.tick}, ${row.before} before you died`];
  if (sum > 0) parts.push(`${sum} damage`);
  parts.push("Click to go there");
  return parts.join(" · ");
}

function hitCell(row: RecapRow): HTMLElement {
  const cell = el("span", "dr-hit");
  const plain = plainHits(row);
  if (plain.length) cell.append(el("b", "", plain.map((h) => h.amount).join(" + ")));
  const over = row.hits.filter((h) => h.overTime).map((h) => `${h.overTime} ${h.amount}`);
  if (over.length) cell.append(el("small", "", over.join(", ")));
  return cell;
}

function fromCell(row: RecapRow): HTMLElement {
  const cell = el("span", "dr-from");
  const from = row.from;
  if (!from) {
    if (plainHits(row).length) {
      cell.textContent = "–";
      cell.title = "Rivira Voveze doesn't say who hits you, and no NPC's attack or target was logged";
    }
  } else if (from.basis === "targeting") {
    cell.append(el("span", "", from.names.join(" or ")));
    cell.title = `No attack on you was logged; ${from.names.length > 1 ? "these were" : "it was"} after you`;
  } else {
    cell.append(el("span", "", from.names.join(" or ") + (row.style ? ` (${row.style})` : "")));
    cell.title = `Its attack on you was logged in the ticks before${row.style ? "" : " (its style is only known for some NPCs)"}`;
  }
  if (row.attacks.length) {
    const small = el("small", "", row.attacks.map((a) => `${a.name}: ${a.style ? `${a.style} attack` : "an attack"}`).join(", "));
    small.title = "NPC attacks on you that started on this tick";
    cell.append(small);
  }
  return cell;
}

function hpCell(row: RecapRow): HTMLElement {
  if (!known(row.hp) || !known(row.maxHp)) return el("span", "dr-hp", "–");
  return el("span", row.hp <= row.maxHp / 4 ? "dr-hp low" : "dr-hp", `${row.hp}/${row.maxHp}`);
}

function prayerCell(row: RecapRow): HTMLElement {
  const cell = el("span", "dr-pray");
  if (!Array.isArray(row.prayers)) {
    cell.textContent = "–";
    cell.title = "Rivira Voveze hadn't said yet which prayers you had on";
    return cell;
  }
  const all = row.prayers.length ? row.prayers.join(", ") : "No prayers";
  let chip = false;
  if (row.overhead) {
    const c = prayerChip(row.overhead, protectionShort(row.overhead));
    c.title = all;
    cell.append(c);
    chip = true;
  } else if (row.protection !== "none") {
    const plain = el("span", "", row.prayers.length ? "No overhead" : "None");
    plain.title = all;
    cell.append(plain);
  }
  const mark = verdictMark(row, chip ? "" : ` (${all})`);
  if (mark) cell.append(mark);
  return cell;
}

function verdictMark(row: RecapRow, prayersAfterNone: string): HTMLElement | null {
  const style = row.style ?? "";
  if (row.protection === "right") return titled(el("span", "dr-ok", "✓"), `Right prayer for a ${style} attack`);
  if (row.protection === "wrong") return titled(el("span", "dr-bad", "✗"), `Wrong prayer for a ${style} attack`);
  if (row.protection === "none") return titled(el("span", "dr-bad", "No protection"), `No protection prayer up${prayersAfterNone}`);
  if (plainHits(row).length) return titled(el("span", "dr-unknown", "–"), "The attack's style isn't known");
  return null;
}

function titled(node: HTMLElement, title: string): HTMLElement {
  node.title = title;
  return node;
}

export class DeathRecap {
  private readonly panel: HTMLElement;
  private key: string | null = null;
  private closedKey: string | null = null;
  private target: DeathTarget | null = null;
  private answer: RecapAnswer | null = null;
  private arrivedAt = 0;
  private message = "";
  private requests = 0;
  private rows: Array<{ el: HTMLElement; row: RecapRow }> = [];
  private lit: HTMLElement | null = null;

  constructor(
    stage: HTMLElement,
    private readonly hooks: { seek(ts: number): void },
    private readonly source: () => DataSource,
    page: PageStore,
    player?: Pick<Player, "onReadout">,
  ) {
    player?.onReadout((t, tick) => this.update(tick?.tick ?? null, page.model?.tToTs(t) ?? null));
    // The death the recap explains: the selected death, else a death replay's own.
    page.subscribe((change) => {
      if (change !== "ready" && change !== "selected") return;
      const deaths = (page.model?.markers ?? []).filter((m) => m.kind === "death");
      this.show(recapTarget(page.selected, deaths, page.entry));
    });
    this.panel = el("section", "dr");
    this.panel.setAttribute("aria-label", "Death recap");
    this.panel.hidden = true;
    stage.append(this.panel);
  }

  show(target: DeathTarget | null): void {
    if (!target) {
      this.key = null;
      this.closedKey = null;
      this.target = null;
      this.panel.hidden = true;
      return;
    }
    const key = keyOf(target);
    if (key === this.closedKey) return;
    this.closedKey = null;
    this.target = target;
    if (key === this.key && this.answer && this.arrivedAt > target.ts + SETTLED_AFTER_MS) {
      this.panel.hidden = false;
      return;
    }
    if (key !== this.key) {
      this.key = key;
      this.answer = null;
      this.message = "Loading…";
      this.render();
    }
    this.panel.hidden = false;
    void this.request(target, key);
  }

  private async request(target: DeathTarget, key: string): Promise<void> {
    const mine = ++this.requests;
    const query: Record<string, string | number> = { ts: Math.round(target.ts) };
    if (target.kept) query.kept = target.kept;
    const current = () => mine === this.requests && key === this.key && key !== this.closedKey;
    try {
      const answer = await this.source().pvm("death", query);
      if (!current()) return;
      this.answer = answer;
      this.arrivedAt = Date.now();
    } catch (e) {
      if (!current()) return;
      this.answer = null;
      this.message = (e as Error).message;
    }
    this.render();
  }

  update(tick: number | null, ts: number | null): void {
    if (this.panel.hidden || !this.answer) return;
    const hit = tick === null || ts === null
      ? undefined
      : this.rows.find((r) => r.row.tick === tick && Math.abs(r.row.ts - ts) <= LIT_REACH_MS);
    const next = hit?.el ?? null;
    if (next === this.lit) return;
    this.lit?.classList.remove("now");
    next?.classList.add("now");
    this.lit = next;
  }

  private close(): void {
    this.closedKey = this.key;
    this.requests += 1;
    this.panel.hidden = true;
  }

  private render(): void {
    this.rows = [];
    this.lit = null;
    const head = el("header", "dr-head");
    const title = el("b", "", "Death recap");
    title.title = EXPLANATION;
    const line = [this.target?.killer ? `Killed by ${this.target.killer}` : ""];
    if (this.answer) {
      const d = this.answer.death;
      line.push(d.basis === "nearest" ? `tick ${d.tick} (nearest to its time)` : `tick ${d.tick}`);
    }
    const close = el("button", "btn icon-btn dr-close", "×");
    close.type = "button";
    close.title = "Close the recap";
    close.setAttribute("aria-label", "Close the recap");
    close.addEventListener("click", () => this.close());
    head.append(title, el("small", "dr-sub", line.filter(Boolean).join(" · ")), close);
    this.panel.replaceChildren(head);
    if (!this.answer) {
      this.panel.append(el("p", "dr-msg", this.message));
      return;
    }
    const grid = el("div", "dr-grid");
    grid.setAttribute("role", "table");
    grid.setAttribute("aria-label", "The last game ticks before you died");
    const heads = el("div", "dr-heads");
    heads.setAttribute("role", "row");
    for (const h of HEADS) heads.append(el("span", "", h));
    grid.append(heads);
    for (const row of this.answer.rows) grid.append(this.rowButton(row));
    this.panel.append(grid, el("p", "dr-explain", EXPLANATION));
  }

  private rowButton(row: RecapRow): HTMLElement {
    const b = el("button", row.before === 0 ? "dr-row died" : "dr-row");
    b.type = "button";
    b.setAttribute("role", "row");
    b.dataset.ts = String(row.ts);
    b.title = recapRowTitle(row);
    b.append(
      el("span", "dr-tick", row.before === 0 ? "Died" : `−${row.before}`),
      hitCell(row),
      fromCell(row),
      hpCell(row),
      prayerCell(row),
      el("span", "dr-ate", row.consumed.map(supplyText).join(", ")),
    );
    b.addEventListener("click", () => this.hooks.seek(row.ts));
    this.rows.push({ el: b, row });
    return b;
  }
}

/** The death the recap explains: the selected death marker, else a death replay's own death. */
export function recapTarget(
  selected: { kind: string; ts: number; detail: string } | null,
  deaths: ReadonlyArray<{ ts: number; detail: string }>,
  kept: { id?: unknown; kind?: unknown; replayKind?: unknown; focusMs?: unknown; detail?: unknown } | null,
): DeathTarget | null {
  const keptId = typeof kept?.id === "string" ? kept.id : null;
  const killer = (detail: string) => (detail.startsWith("Killed by ") ? detail.slice("Killed by ".length) : null);
  if (selected) return selected.kind === "death" ? { ts: selected.ts, killer: killer(selected.detail), kept: keptId } : null;
  const deathReplay = kept && (kept.kind === "death" || kept.replayKind === "death");
  if (!deathReplay || typeof kept.focusMs !== "number") return null;
  const focus = kept.focusMs;
  let best: { ts: number; detail: string } | null = null;
  for (const d of deaths) {
    if (Math.abs(d.ts - focus) <= 10_000 && (!best || Math.abs(d.ts - focus) < Math.abs(best.ts - focus))) best = d;
  }
  if (best) return { ts: best.ts, killer: killer(best.detail), kept: keptId };
  return { ts: focus, killer: killer(typeof kept.detail === "string" ? kept.detail : ""), kept: keptId };
}
