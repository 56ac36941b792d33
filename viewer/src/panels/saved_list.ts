// The sidebar's Saved tab: the saved replays with a filter, a search box, star and two-click delete per
// row, the boss summary while one boss is filtered, the way to open a share link while friends' replays are
// filtered, and the top bar's viewing, Previous, Next, Compare and Copy link chips of the saved replay being
// watched. Friends' titles and details go in as text, never as markup.

import type { PageStore } from "../page/page_store";
import type { TimelineAnswer } from "../api/answers";
import { api, apiUrl } from "../api/api";
export type { BossRow, KeptAnswer, KeptEntry } from "../api/kept";
import { copyToClipboard } from "../api/clipboard";
import { byId, el, replaceChanged, setShownText } from "../base/dom";
import { fightReportLink } from "./fight_report";
import { countWords, formatBytes, formatDay, formatDuration, formatFightStats, type FightStats } from "../base/format";
import type { BossRow, KeptAnswer, KeptEntry, UnreadableEntry } from "../api/kept";
import { iconNode } from "../base/icons";

export interface SavedQuery {
  boss?: string;
  kind?: string;
  q?: string;
}

export interface SavedListHooks {
  open(id: string): void;
  leave(): Promise<void>;
  toast(text: string): void;
  compare?: (entry: KeptEntry) => void;
  report?: (entry: KeptEntry) => void;
  openLink?: () => void;
}

const KINDS = ["boss", "death", "manual", "bookmark", "imported"];
const KIND_OPTIONS: Array<[string, string]> = [
  ["kind:boss", "Boss kills and raids"],
  ["kind:death", "Deaths"],
  ["kind:bookmark", "Marked moments"],
  ["kind:manual", "Kept by you"],
  ["kind:imported", "Friends' replays"],
];
const DISARM_MS = 4000;
const SEARCH_DELAY_MS = 200;

export function isFriend(e: { kind?: unknown; imported?: unknown }): boolean {
  return e.kind === "imported" || e.imported === true;
}

export function displayKind(e: KeptEntry): string {
  if (!isFriend(e)) return e.kind;
  return e.replayKind ?? (e.bossKey ? "boss" : "manual");
}

/** The query of a filter value ("", "kind:<k>", "boss:<key>") and a search text. */
export function queryOf(filter: string, search: string): SavedQuery {
  const query: SavedQuery = {};
  if (filter.startsWith("boss:") && filter.length > 5) query.boss = filter.slice(5);
  else if (filter.startsWith("kind:") && KINDS.includes(filter.slice(5))) query.kind = filter.slice(5);
  const q = search.trim();
  if (q) query.q = q;
  return query;
}

export function filterOf(query: SavedQuery): string {
  if (query.boss) return `boss:${query.boss}`;
  if (query.kind) return `kind:${query.kind}`;
  return "";
}

function lengthText(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

function importedDay(ms: number, now = Date.now()): string {
  const day = formatDay(ms, now);
  if (day.startsWith("Today")) return "today";
  if (day.startsWith("Yesterday")) return "yesterday";
  return day.replace(/ \d{1,2}:\d{2}.*$/, "");
}

/** The top bar's viewing chip for a saved replay on screen: a friend's replay by the library's friend line. */
export function viewingText(e: KeptEntry, now = Date.now()): string {
  if (isFriend(e)) return `Friend's replay · ${e.title} · imported ${importedDay(e.createdMs, now)}`;
  return `Saved · ${e.title} · ${formatDay(e.focusMs, now)}`;
}


function option(label: string, value: string): HTMLOptionElement {
  const o = document.createElement("option");
  o.textContent = label;
  o.value = value;
  return o;
}

export class SavedList {
  items: KeptEntry[] = [];
  unreadable: UnreadableEntry[] = [];
  bosses: BossRow[] = [];
  summary: BossRow | null = null;
  totalBytes = 0;
  query: SavedQuery = {};
  private bossStamp: string | null = null;
  private loads = 0;
  private fetching = 0;
  private stale = false;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  /** How the list and the summary read when last put in: an answer with nothing new leaves them alone. */
  private drawn = { list: "", summary: "" };
  private readonly el = {
    panel: byId("panel-saved"),
    list: byId("saved-list"),
    summaryLine: byId("saved-summary"),
    filter: byId<HTMLSelectElement>("saved-boss"),
    search: byId<HTMLInputElement>("saved-search"),
    nav: byId("saved-nav"),
    viewing: byId("viewing-info"),
    prev: byId<HTMLButtonElement>("saved-prev"),
    next: byId<HTMLButtonElement>("saved-next"),
    compare: byId<HTMLButtonElement>("btn-compare"),
    copyLink: document.createElement("button"),
    importRow: document.createElement("div"),
  };
  private neighbors: { prev: string | null; next: string | null } = { prev: null, next: null };
  private watched: KeptEntry | null = null;

  private linkButton: HTMLButtonElement | null = null;

  constructor(private readonly hooks: SavedListHooks, private readonly page: PageStore) {
    page.subscribe((change) => {
      if (change === "ready" && page.answer) this.setReplay(page.answer);
    });
    this.rebuildFilter(true);
    this.el.filter.addEventListener("change", () => this.requery());
    this.el.search.addEventListener("input", () => {
      if (this.searchTimer) clearTimeout(this.searchTimer);
      this.searchTimer = setTimeout(() => this.requery(), SEARCH_DELAY_MS);
    });
    this.el.search.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || this.el.search.value === "") return;
      e.preventDefault();
      e.stopPropagation();
      this.el.search.value = "";
      this.requery();
    });
    this.el.prev.replaceChildren(iconNode("prev"), el("span", "", "Previous"));
    this.el.next.replaceChildren(el("span", "", "Next"), iconNode("next"));
    this.el.prev.addEventListener("click", () => this.neighbors.prev && this.hooks.open(this.neighbors.prev));
    this.el.next.addEventListener("click", () => this.neighbors.next && this.hooks.open(this.neighbors.next));
    this.el.compare.replaceChildren(iconNode("compare"), el("span", "", "Compare…"));
    this.el.compare.addEventListener("click", () => this.watched && this.hooks.compare?.(this.watched));
    this.buildCopyLinkChip();
    this.buildImportRow();
  }

  /** The top bar's Copy link, right after Compare: a friend's replay's share page. */
  private buildCopyLinkChip(): void {
    const chip = this.el.copyLink;
    Object.assign(chip, { type: "button", id: "btn-copy-link", className: "chip chip-btn", hidden: true });
    chip.title = "Copy the link to your friend's share page (it works until that link expires)";
    chip.replaceChildren(iconNode("copy"), el("span", "", "Copy link"));
    chip.addEventListener("click", () => {
      if (this.watched?.shareUrl) void this.copyLink(this.watched.shareUrl);
    });
    this.el.compare.after(chip);
  }

  /** Above the list while friends' replays are filtered: the way to open another share link. */
  private buildImportRow(): void {
    const row = this.el.importRow;
    row.className = "sv-import";
    row.hidden = true;
    const open = el("button", "btn");
    open.type = "button";
    open.replaceChildren(iconNode("share"), el("span", "", "Open a share link…"));
    open.addEventListener("click", () => this.hooks.openLink?.());
    this.linkButton = open;
    const note = el("small", "", "Or ", el("b", "", "Open in Tickreel"), " on a friend's share page");
    row.append(open, note);
    this.el.summaryLine.before(row);
  }

  private async copyLink(url: string): Promise<void> {
    const copied = await copyToClipboard(url);
    this.hooks.toast(copied ? "Copied the link to your friend's share page" : "Couldn't copy the link");
  }

  private requery(): void {
    this.query = queryOf(this.el.filter.value, this.el.search.value);
    void this.refresh();
  }

  async refresh(): Promise<void> {
    const mine = ++this.loads;
    this.fetching++;
    let answer: KeptAnswer;
    try {
      answer = await api.kept({ ...this.query });
    } catch {
      if (this.stale && this.fetching === 1) this.render();
      return;
    } finally {
      this.fetching--;
    }
    if (mine !== this.loads) return;
    this.items = answer.items ?? [];
    this.unreadable = answer.unreadable ?? [];
    this.bosses = answer.bosses ?? [];
    this.summary = answer.summary ?? null;
    this.totalBytes = answer.totalBytes ?? 0;
    if (this.rebuildFilter(false)) {
      await this.refresh();
      return;
    }
    this.render();
    await this.checkWatchedStillThere();
  }

  shown(): void {
    if (this.stale && this.fetching === 0) this.render();
  }

  select(id: string | null): void {
    for (const row of this.el.list.querySelectorAll<HTMLElement>(".sv-item")) {
      const on = row.dataset.id === id;
      if (row.classList.contains("selected") !== on) row.classList.toggle("selected", on);
    }
  }

  setReplay(answer: Pick<TimelineAnswer, "kept" | "neighbors">): void {
    const kept = answer.kept && typeof answer.kept === "object" ? answer.kept : null;
    const n = answer.neighbors ?? {};
    this.neighbors = {
      prev: kept && typeof n.prev === "string" ? n.prev : null,
      next: kept && typeof n.next === "string" ? n.next : null,
    };
    this.el.prev.hidden = !this.neighbors.prev;
    this.el.next.hidden = !this.neighbors.next;
    if (kept) {
      this.el.prev.title = `Previous saved ${kept.title} kill`;
      this.el.next.title = `Next saved ${kept.title} kill`;
    }
    this.watched = kept;
    setShownText(this.el.viewing, kept ? viewingText(kept) : "");
    this.el.viewing.title = kept?.detail ?? "";
    this.showCompareChip(kept);
    this.el.copyLink.hidden = !kept || !isFriend(kept) || !kept.shareUrl;
    this.el.nav.hidden = !kept;
    this.select(kept ? kept.id : null);
  }

  /** The top bar's Compare chip: a friend's boss replay against one's own, or an own boss kill against another. */
  private showCompareChip(kept: KeptEntry | null): void {
    const chip = this.el.compare;
    const friend = !!kept && isFriend(kept);
    chip.hidden = !kept || !kept.bossKey || !this.hooks.compare || (!friend && kept.kind !== "boss");
    if (chip.hidden || !kept) return;
    chip.querySelector("span")!.textContent = friend ? "Compare with mine" : "Compare…";
    chip.title = friend
      ? `Compare this friend's replay side by side with your own ${kept.title} kill`
      : `Compare this kill side by side with another ${kept.title} kill`;
  }

  /** Rebuilds the select when the bosses changed; true when the chosen filter no longer exists. */
  private rebuildFilter(force: boolean): boolean {
    const stamp = this.bosses.map((b) => `${b.bossKey}:${b.count}`).join(",");
    if (!force && stamp === this.bossStamp && this.el.filter.options.length > 0) return false;
    this.bossStamp = stamp;
    const select = this.el.filter;
    select.replaceChildren(option("Everything", ""));
    const kinds = el("optgroup");
    kinds.label = "Kind";
    for (const [value, label] of KIND_OPTIONS) kinds.append(option(label, value));
    select.append(kinds);
    if (this.bosses.length) {
      const group = el("optgroup");
      group.label = "Boss";
      for (const b of this.bosses) group.append(option(`${b.title} (${b.count})`, `boss:${b.bossKey}`));
      select.append(group);
    }
    const wanted = filterOf(this.query);
    select.value = wanted;
    if (select.value === wanted) return false;
    select.value = "";
    this.query = queryOf("", this.el.search.value);
    return true;
  }

  private async checkWatchedStillThere(): Promise<void> {
    const watched = this.page.entry;
    const id = typeof watched?.id === "string" ? watched.id : null;
    if (!id || this.items.some((e) => e.id === id)) return;
    if (Object.keys(this.query).length > 0) {
      try {
        const all = await api.kept({});
        if (all.items.some((e) => e.id === id)) return;
      } catch {
        return;
      }
    }
    if (this.page.entry?.id !== id) return;
    this.hooks.toast("This saved replay was deleted to stay under the size limit");
    await this.hooks.leave();
  }

  render(): void {
    if (this.el.panel.hidden) {
      this.stale = true;
      return;
    }
    this.stale = false;
    this.el.importRow.hidden = this.query.kind !== "imported" || !this.hooks.openLink;
    const available = this.page.shareStatus?.available !== false;
    if (this.linkButton) {
      this.linkButton.disabled = !available;
      this.linkButton.title = available ? "" : "Opening share links isn't available in this build";
    }
    this.renderSummary();
    const rows = [...this.items.map((e) => this.row(e)), ...this.unreadable.map((u) => this.unreadableRow(u))];
    if (!rows.length) rows.push(this.emptyRow());
    this.drawn.list = replaceChanged(this.el.list, rows, this.drawn.list);
    const watched = this.page.entry;
    this.select(typeof watched?.id === "string" ? watched.id : null);
  }

  private renderSummary(): void {
    const parts: Node[] = [];
    if (this.query.boss && this.summary) parts.push(this.bossSummary(this.summary));
    if (this.items.length) {
      const filtered = Object.keys(this.query).length > 0;
      const n = this.items.length;
      parts.push(el("div", "sv-count", `${n} ${n === 1 ? "replay" : "replays"} · ${formatBytes(this.totalBytes)}${filtered ? " in all" : ""}`));
    }
    this.drawn.summary = replaceChanged(this.el.summaryLine, parts, this.drawn.summary);
  }

  private bossSummary(s: BossRow): HTMLElement {
    const box = el("div", "sv-boss");
    box.id = "saved-boss-summary";
    if (s.icon) {
      const img = el("img", "mi-boss");
      img.src = apiUrl(`/icons/boss/${encodeURIComponent(s.icon)}.png`);
      img.alt = "";
      box.append(img);
    }
    box.append(el("b", "", s.title));
    const parts = [countWords(s.count, "kill")];
    if (s.avgFightSecs != null) parts.push(`average ${formatDuration(s.avgFightSecs)}`);
    if (s.pbSecs != null) parts.push(`PB ${formatDuration(s.pbSecs)}`);
    box.append(el("span", "", ` ${parts.join(" · ")}`));
    return box;
  }

  private emptyRow(): HTMLElement {
    const li = el("li", "side-empty");
    if (this.query.kind === "imported" && !this.query.q) {
      li.append("No friends' replays yet. ", el("b", "", "Open in Tickreel"),
        " on a friend's share page brings theirs here, to watch with all its panels and compare with your own kill. They never count toward your PBs or progress.");
    } else if (Object.keys(this.query).length > 0) {
      li.textContent = "Nothing saved matches.";
    } else {
      li.append("Boss kills, raids and deaths are saved here automatically. ", el("b", "", "Keep"), " saves the moment you're watching.");
    }
    return li;
  }

  private icon(e: KeptEntry): HTMLElement {
    const kind = displayKind(e);
    const box = el("span", "sv-icon");
    if (kind === "death") box.replaceChildren(iconNode("grave"));
    else if (kind === "bookmark") box.replaceChildren(iconNode("flag"));
    else if (e.icon) {
      const img = el("img", kind === "boss" ? "mi-boss" : "mi-manual");
      img.alt = "";
      img.src = apiUrl(`/icons/boss/${encodeURIComponent(e.icon)}.png`);
      img.addEventListener("error", () => {
        box.replaceChildren(iconNode(kind === "boss" ? "crown" : "keep"));
      });
      box.append(img);
    } else box.replaceChildren(iconNode(kind === "boss" ? "crown" : "keep"));
    return box;
  }

  private metaLine(e: KeptEntry): HTMLElement {
    const meta = el("div", "sv-meta");
    const parts: string[] = [];
    if (isFriend(e)) {
      const tag = el("span", "tag", "Friend's replay");
      tag.title = "Opened from a friend's share link: it never counts as one of your kills";
      meta.append(tag, " ");
      parts.push(`imported ${importedDay(e.createdMs)}`);
    } else {
      parts.push(formatDay(e.focusMs));
    }
    parts.push(lengthText(e.durationSecs), formatBytes(e.sizeBytes));
    meta.append(parts.join(" · "));
    return meta;
  }

  private row(e: KeptEntry): HTMLElement {
    const friend = isFriend(e);
    const li = el("li", `kl-item sv-item sv-${friend ? "imported" : e.kind}`);
    li.tabIndex = 0;
    li.setAttribute("role", "button");
    li.dataset.id = e.id;
    const body = el("div", "sv-body");
    const title = el("b", "sv-title", e.title);
    body.append(title);
    const pb = !friend && this.bosses.some((b) => b.pbId === e.id);
    if (pb) {
      const tag = el("span", "tag tag-pb", "PB");
      tag.title = "Your fastest saved kill";
      title.append(" ", tag);
      if (this.query.boss) li.classList.add("sv-pb");
    }
    if (e.detail) body.append(el("div", "sv-detail", e.detail));
    if (e.stats && typeof e.stats === "object") body.append(this.stats(e, e.stats));
    body.append(this.metaLine(e));
    li.append(this.icon(e), body, this.actions(e));
    li.addEventListener("click", () => this.hooks.open(e.id));
    li.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && ev.target === li) this.hooks.open(e.id);
    });
    return li;
  }

  /** A saved replay whose meta.json doesn't read: why, and where its folder is; it can't be opened, only deleted. */
  private unreadableRow(u: UnreadableEntry): HTMLElement {
    const li = el("li", "kl-item sv-item sv-unreadable");
    li.dataset.id = u.id;
    li.title = "Its meta.json can't be read, so it can't be opened. Its folder is left as it is until you delete it.";
    const icon = el("span", "sv-icon");
    icon.replaceChildren(iconNode("keep"));
    const body = el("div", "sv-body");
    body.append(el("b", "sv-title", "A saved replay that can't be opened"));
    body.append(el("div", "sv-detail", `Its meta.json can't be read: ${u.reason}`));
    const actions = el("div", "kl-save");
    actions.append(this.deleteButton(u.id));
    body.append(el("div", "sv-meta", u.folder));
    li.append(icon, body, actions);
    return li;
  }

  /** A boss kill's statistics open its fight report; other kinds show them as plain text. */
  private stats(e: KeptEntry, stats: FightStats): HTMLElement {
    const report = this.hooks.report;
    if (displayKind(e) !== "boss" || !report) return el("div", "sv-stats", formatFightStats(stats));
    const link = fightReportLink(formatFightStats(stats), "sv-stats");
    link.addEventListener("click", (ev) => {
      ev.stopPropagation();
      report(e);
    });
    return link;
  }

  private actions(e: KeptEntry): HTMLElement {
    const box = el("div", "kl-save");
    const compare = this.compareButton(e);
    if (compare) box.append(compare);
    if (isFriend(e) && e.shareUrl) box.append(this.copyButton(e.shareUrl));
    box.append(this.starButton(e), this.deleteButton(e.id));
    return box;
  }

  /** Compare for a friend's boss replay, or an own boss kill whose boss has another saved kill. */
  private compareButton(e: KeptEntry): HTMLButtonElement | null {
    const compare = this.hooks.compare;
    const friend = isFriend(e);
    const others = this.bosses.find((b) => b.bossKey === e.bossKey)?.count ?? 0;
    if (!compare || !e.bossKey || (friend ? false : e.kind !== "boss" || others < 2)) return null;
    const b = el("button", "btn-icon sv-compare");
    b.type = "button";
    b.title = friend ? `Compare with mine: your own ${e.title} kill beside this one` : `Compare side by side with another ${e.title} kill`;
    b.replaceChildren(iconNode("compare"));
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      compare(e);
    });
    return b;
  }

  private copyButton(url: string): HTMLButtonElement {
    const b = el("button", "btn-icon sv-copy");
    b.type = "button";
    b.title = "Copy the link to your friend's share page";
    b.replaceChildren(iconNode("copy"));
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      void this.copyLink(url);
    });
    return b;
  }

  private starButton(e: KeptEntry): HTMLButtonElement {
    const b = el("button", "btn-icon sv-star");
    b.type = "button";
    const draw = (): void => {
      b.classList.toggle("on", e.starred);
      b.replaceChildren(iconNode(e.starred ? "star" : "starLine"));
      b.title = e.starred ? "Starred: kept whatever the size limit is (click to unstar)" : "Star: keep it whatever the size limit is";
      b.setAttribute("aria-pressed", String(e.starred));
    };
    draw();
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      b.disabled = true;
      void api
        .starKept(e.id, !e.starred)
        .then((answer) => {
          Object.assign(e, answer);
          // A list fetched before the star landed would draw the row unstarred again; a fresh fetch outranks it.
          return this.refresh();
        })
        .catch((err: Error) => this.hooks.toast(`Couldn't change it: ${err.message}`))
        .finally(() => {
          b.disabled = false;
          draw();
        });
    });
    return b;
  }

  private deleteButton(id: string): HTMLButtonElement {
    const b = el("button", "btn-icon sv-delete");
    b.type = "button";
    let disarm: ReturnType<typeof setTimeout> | null = null;
    const arm = (armed: boolean): void => {
      b.classList.toggle("armed", armed);
      b.replaceChildren(iconNode("trash"), armed ? el("span", "", "Delete") : "");
      b.title = armed ? "Click again to delete this saved replay" : "Delete";
    };
    arm(false);
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      if (!b.classList.contains("armed")) {
        arm(true);
        disarm = setTimeout(() => arm(false), DISARM_MS);
        return;
      }
      if (disarm) clearTimeout(disarm);
      arm(false);
      void this.delete(id);
    });
    return b;
  }

  private async delete(id: string): Promise<void> {
    if (this.page.entry?.id === id) await this.hooks.leave();
    try {
      await api.deleteKept(id);
    } catch (err) {
      this.hooks.toast(`Couldn't delete it: ${(err as Error).message}`);
      return;
    }
    await this.refresh();
  }
}
