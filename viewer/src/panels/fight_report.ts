// The fight report: one kill's fight time, attack uptime, damage, prayer switches, food and potions, each
// beside the PB and the average of earlier kills of the same boss, with a line under every figure saying how
// it was measured. Asked of the current data source, so a friend's replay shows the friend's own figures.
// Names in it come from the game or a friend's data: they go in as text only.

import type { DataSource } from "../sources/data_source";
import { counted, formatDuration, supplyText } from "../base/format";
import { dialog, el, showModal } from "../base/dom";
import { svgNode } from "../base/icons";
import type { FightAnswer, FightReport, Summary, WeaponUse } from "../api/answers";
import { TICK_SECS } from "../model/timeline_model";

export interface FightTarget {
  ts?: number;
  kill?: string | number | null;
  kept?: string | null;
  boss?: string | null;
}

export interface FightRow {
  label: string;
  value: string;
  detail: string;
  pb: string;
  average: string;
  basis: string;
}

const DASH = "–";
const TITLE = "Fight report: fight time, attack uptime, damage, prayer switches, food and potions, beside your PB";
const BARS = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="currentColor"><path d="M4 13h4v7H4zm6-9h4v16h-4zm6 5h4v11h-4z"/></svg>';
const ATTACKED_ON = "Ticks you attacked on, from the attack before your first hit to the kill";

const known = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

/** A plain figure to `decimals` places: a locale integer when whole, else with that many decimals. */
export function figure(v: number | null | undefined, decimals = 0): string {
  if (!known(v)) return DASH;
  const rounded = Number(v.toFixed(decimals));
  const whole = Number.isInteger(rounded);
  const digits = whole ? 0 : decimals;
  return rounded.toLocaleString(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

type Form = (v: number | null | undefined) => string;
const whole: Form = (v) => figure(v, 0);
const tenths: Form = (v) => figure(v, 1);
const time = (v: number | null | undefined) => (known(v) ? formatDuration(v) : DASH);
const percent = (v: number | null | undefined) => (known(v) ? `${Math.round(v)}%` : DASH);

function weaponText(w: WeaponUse): string {
  let text = w.name ?? (known(w.id) ? `Item ${w.id}` : "No weapon known");
  if (w.spells) text += ", spells";
  if (!known(w.speed)) return `${text} (speed unknown)`;
  return `${text} (${counted(w.speed, "tick")}${w.rapid ? ", on Rapid" : ""})`;
}

function uptimeBasis(u: FightReport["uptime"]): string {
  const weapons = u.weapons.map(weaponText).join(", ");
  if (u.basis === "weapon") {
    const spells = u.weapons.some((w) => w.spells) ? "; a spell's own speed for spells" : "";
    const lost = counted(u.ticksLost ?? 0, "tick");
    return `${ATTACKED_ON}, against what your weapon's attack speed allows (RuneLite's item stats${spells}): ${weapons}. ${lost} lost.`;
  }
  let why = weapons;
  if (u.attacks < 2) why = "fewer than two attacks";
  else if (u.weapons.some((w) => !known(w.id))) why = "what you wielded isn't known";
  return `${ATTACKED_ON}. Not against your weapon's speed: ${why}.`;
}

function fightTimeBasis(r: FightReport): string {
  const ticks = counted(r.ticks, "game tick");
  return known(r.gameSecs)
    ? `The game's own timer, from Dink's kill count message. Rivira Voveze: ${ticks} from your first hit to the kill.`
    : `From your first hit to the kill: ${ticks} of 0.6 s (Rivira Voveze).`;
}

/** One row per figure: this kill's value and detail, the PB's and the average's, and how it was measured. */
export function fightReportRows(answer: FightAnswer): FightRow[] {
  const r = answer.report;
  const c = answer.compare ?? null;
  const u = r.uptime;
  const compared = (key: keyof Summary, pbForm: Form, averageForm: Form = pbForm) => ({
    pb: c ? pbForm(c.pb[key]) : "",
    average: c ? averageForm(c.average[key]) : "",
  });
  const items = r.supplies?.items ?? [];
  return [
    {
      label: "Fight time",
      value: time(known(r.gameSecs) ? r.gameSecs : r.ticks * TICK_SECS),
      detail: counted(r.ticks, "tick"),
      ...compared("fightSecs", time),
      basis: fightTimeBasis(r),
    },
    {
      label: "Attack uptime",
      value: u.basis === "weapon" ? percent(u.percent) : `${u.attacks} of ${u.ticks} ticks`,
      detail: u.basis === "weapon" && known(u.possible) ? `${u.attacks} of ${figure(u.possible, 1)} possible attacks` : "",
      ...compared("uptime", percent),
      basis: uptimeBasis(u),
    },
    {
      label: "Damage dealt",
      value: figure(r.damage?.dealt),
      detail: r.damage ? `${figure(r.damage.dps, 1)} DPS · max hit ${figure(r.damage.maxHit)}` : "",
      ...compared("dealt", whole),
      basis: "Your hitsplats on it, all its forms (Rivira Voveze).",
    },
    {
      label: "Damage taken",
      value: figure(r.damage?.taken),
      detail: "",
      ...compared("taken", whole, tenths),
      basis: "Hits on you from your first hit to the kill, from anything (Rivira Voveze).",
    },
    {
      label: "Prayer switches",
      value: figure(r.prayerSwitches),
      detail: "",
      ...compared("prayerSwitches", whole, tenths),
      basis: "Times your overhead prayer changed to another one; switching it off and on again doesn't count.",
    },
    {
      label: "Food",
      value: figure(r.supplies?.food),
      detail: items.filter((i) => i.kind !== "potion").map(supplyText).join(", "),
      ...compared("food", whole, tenths),
      basis: "What left your inventory as your HP went up: one to a slot, and not put on.",
    },
    {
      label: "Potions",
      value: r.supplies ? counted(r.supplies.doses, "dose") : DASH,
      detail: items.filter((i) => i.kind === "potion").map((i) => i.name).join(", "),
      ...compared("doses", whole, tenths),
      basis: "Doses drunk: a potion one dose lower in your inventory.",
    },
  ];
}

/** The sentence under the table, followed by what "–" means. */
export function fightReportNote(answer: FightAnswer, friend: boolean): string {
  const name = answer.boss || answer.report.name;
  const c = answer.compare;
  let note: string;
  if (!friend && !c) note = `No earlier ${name} kill with a report to compare with yet (saved, or still in the buffer).`;
  else if (!friend && c) {
    note = `Your PB is your fastest earlier ${name} kill with a report, saved or still in the buffer; the average is of the ${c.earlier} earlier ones, each number over those that have it.`;
  } else if (!c) note = `Their app had no earlier ${name} kill with a report to compare this one with.`;
  else {
    note = `Their PB is their fastest earlier ${name} kill with a report, as their app had it when they shared this replay; the average is of their ${c.earlier} earlier ones, each number over those that have it.`;
  }
  return `${note} "${DASH}" isn't known.`;
}

export function fightReportTitle(answer: FightAnswer): string {
  const name = answer.report.name;
  return answer.boss ? `Fight report · ${answer.boss} (${name})` : `Fight report · ${name}`;
}

/** The link that opens a kill's fight report, labelled with its statistics or else "Fight report". */
export function fightReportLink(label: string | null, hostClasses: string): HTMLButtonElement {
  return el("button", { type: "button", className: `${hostClasses} fr-link`, title: TITLE }, svgNode(BARS), el("span", "", label || "Fight report"));
}

export interface FightReportHooks {
  toast(text: string): void;
  open(keptId: string): void;
  /** The data source of the footage shown: the local API, or a friend's replay's own data. */
  source(): DataSource;
}

export class FightReportDialog {
  private readonly dialog: HTMLDialogElement;
  private readonly title: HTMLElement;
  private readonly body: HTMLElement;
  private readonly pbButton: HTMLButtonElement;
  private readonly closeButton: HTMLButtonElement;
  private requests = 0;
  private pbKeptId: string | null = null;

  constructor(private readonly hooks: FightReportHooks) {
    const d = dialog({
      className: "dialog fr",
      labelledBy: "fr-title",
      content:
        '<header class="dialog-head"><h2 id="fr-title">Fight report</h2>' +
        '<button type="button" class="btn icon-btn fr-x" title="Close (Esc)" aria-label="Close (Esc)">×</button></header>' +
        '<div id="fr-body" class="fr-body"></div>' +
        '<div class="buttons"><button type="button" id="fr-pb" class="btn" hidden>Watch your PB</button>' +
        '<button type="button" class="btn primary fr-close">Close</button></div>',
    });
    document.body.append(d);
    this.dialog = d;
    this.title = d.querySelector("#fr-title")!;
    this.body = d.querySelector("#fr-body")!;
    this.pbButton = d.querySelector("#fr-pb")!;
    this.closeButton = d.querySelector(".fr-close")!;
    for (const b of [d.querySelector(".fr-x")!, this.closeButton]) b.addEventListener("click", () => this.close());
    this.pbButton.addEventListener("click", () => {
      const id = this.pbKeptId;
      this.close();
      if (id) this.hooks.open(id);
    });
    d.addEventListener("keydown", (e) => e.stopPropagation());
  }

  close(): void {
    if (this.dialog.open) this.dialog.close();
  }

  async open(target: FightTarget, source: DataSource = this.hooks.source()): Promise<void> {
    const mine = ++this.requests;
    const query: Record<string, string | number> = {};
    if (known(target.ts)) query.ts = Math.round(target.ts);
    if (target.kill !== undefined && target.kill !== null && target.kill !== "") query.kill = target.kill;
    if (target.kept) query.kept = target.kept;
    if (target.boss) query.boss = target.boss;
    let answer: FightAnswer;
    try {
      answer = await source.pvm("fight", query);
    } catch (e) {
      if (mine === this.requests) this.hooks.toast(`No fight report for this kill: ${(e as Error).message}`);
      return;
    }
    if (mine !== this.requests) return;
    this.render(answer, source);
    if (this.dialog.open) return;
    showModal(this.dialog);
    this.closeButton.focus();
  }

  private render(answer: FightAnswer, source: DataSource): void {
    const r = answer.report;
    const c = answer.compare ?? null;
    this.title.textContent = fightReportTitle(answer);
    const sub = [known(r.kc) ? `KC ${r.kc.toLocaleString()}` : "", known(r.ts) ? source.when(r.ts) : ""].filter(Boolean);
    const table = el("table", c ? "fr-table" : "fr-table single");
    table.append(this.head(answer, source));
    const tbody = el("tbody");
    for (const row of fightReportRows(answer)) {
      const tr = el("tr", "fr-row");
      tr.append(el("th", "", row.label));
      const cell = el("td", "fr-this");
      cell.append(el("b", "", row.value));
      if (row.detail) cell.append(el("small", "", row.detail));
      tr.append(cell);
      if (c) tr.append(el("td", "fr-pb", row.pb), el("td", "fr-avg", row.average));
      const basis = el("tr", "fr-basis");
      const td = el("td", "", row.basis);
      td.colSpan = c ? 4 : 2;
      basis.append(td);
      tbody.append(tr, basis);
    }
    table.append(tbody);
    this.body.replaceChildren(el("div", "fr-sub", sub.join(" · ")), table, el("p", "fr-note", fightReportNote(answer, source.friend)));
    this.pbKeptId = c?.pbKeptId && c.pbKeptId !== (r.keptId ?? null) ? c.pbKeptId : null;
    this.pbButton.hidden = this.pbKeptId === null;
  }

  private head(answer: FightAnswer, source: DataSource): HTMLElement {
    const c = answer.compare ?? null;
    const tr = el("tr");
    tr.append(el("th"), el("th", "", "This kill"));
    if (c) {
      const pb = el("th", "", source.friend ? "Their PB" : "Your PB");
      const pbLine = [known(c.pbKc) ? `KC ${c.pbKc.toLocaleString()}` : "", known(c.pbTs) ? source.when(c.pbTs) : ""].filter(Boolean);
      pb.append(el("small", "", pbLine.join(" · ")));
      const average = el("th", "", "Average");
      average.append(el("small", "", `of ${c.earlier} earlier`));
      tr.append(pb, average);
    }
    const thead = el("thead");
    thead.append(tr);
    return thead;
  }
}
