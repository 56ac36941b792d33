// The page's state in one place: the replay open (its answer, model, saved entry, data source and a friend's
// data), the time mode, the selected marker and the clip points, the program's last status, and what the page
// knows of its window. Each setter tells the subscribers what changed; the components subscribe as they are
// made and read the rest from here when they need it.

import type { ShareStatus, TimelineAnswer } from "../api/answers";
import type { KeptEntry } from "../api/kept";
import type { Status } from "../api/status";
import { formatTimeAt, type TimeMode } from "../base/format";
import { loadTypedPref, savePref } from "../base/prefs";
import { rangeOfPoints, suggestionFor, type ClipPoints, type ClipRange } from "../model/clip_range";
import type { LiveStamp } from "../model/live_refresh";
import type { Marker } from "../model/markers";
import type { TimelineModel } from "../model/timeline_model";
import type { ShownSource } from "../sources/friend_source";

/**
 * What changed: the replay opened (its model is shown at once), the replay set up (its footage, sound and
 * points: the panels take it then), the time mode, the selected marker, the range to save, the status, the
 * window covered or shown, whether regular monsters' kills show, the side tab shown.
 */
export type PageChange = "replay" | "ready" | "mode" | "selected" | "range" | "status" | "covered" | "kills" | "tab";

export interface Replay extends ShownSource {
  answer: TimelineAnswer;
  model: TimelineModel;
  /** The saved replay open; null for the buffer. */
  entry: KeptEntry | null;
}

export type SideTab = "kills" | "saved" | "progress";

const NO_POINTS: ClipPoints = { begin: null, end: null };

export class PageStore {
  private replay: Replay | null = null;
  /** The time mode chosen for the user's own replays: it holds even when storage can't keep it. */
  private ownTimeMode: TimeMode = loadTypedPref("timeMode") === "video" ? "video" : "clock";
  private marker: Marker | null = null;
  private clipPoints: ClipPoints = NO_POINTS;
  private lastStatus: Status | null = null;
  private windowCovered = false;
  private killsShown = loadTypedPref("showKills");
  private tab: SideTab = (["kills", "saved", "progress"] as const).find((t) => t === loadTypedPref("sideTab")) ?? "kills";
  /** What the last refresh of the buffer watched saw of the status, and when. */
  liveStamp: LiveStamp | null = null;
  private readonly listeners: Array<(change: PageChange) => void> = [];
  private readonly holds: Array<() => boolean> = [];

  subscribe(listener: (change: PageChange) => void): void {
    this.listeners.push(listener);
  }

  /** `held` tells while a refresh of the replay would close what the user is doing (a question, a time typed). */
  holdRefreshWhile(held: () => boolean): void {
    this.holds.push(held);
  }

  get refreshHeld(): boolean {
    return this.holds.some((held) => held());
  }

  private changed(...changes: PageChange[]): void {
    for (const change of changes) for (const listener of this.listeners) listener(change);
  }

  get answer(): TimelineAnswer | null {
    return this.replay?.answer ?? null;
  }
  get model(): TimelineModel | null {
    return this.replay?.model ?? null;
  }
  /** The saved replay open; null for the buffer. */
  get entry(): KeptEntry | null {
    return this.replay?.entry ?? null;
  }
  /** The id of the saved replay open; null for the buffer. */
  get entryId(): string | null {
    const id = this.replay?.entry?.id;
    return typeof id === "string" ? id : null;
  }
  /** The data source of the footage shown: the panels ask it rather than the API. */
  get source(): ShownSource["source"] | null {
    return this.replay?.source ?? null;
  }
  /** While a friend's replay is open: its id, whether its replay data could be read, and its drawings. */
  get friend(): ShownSource["friend"] {
    return this.replay?.friend ?? null;
  }
  /** A friend's replay is open: it only has its own video time. */
  get friendReplay(): boolean {
    return this.replay?.entry?.imported === true;
  }
  get timeMode(): TimeMode {
    return this.friendReplay ? "video" : this.ownTimeMode;
  }
  /** A time of the open replay as the page shows it now. */
  timeText(t: number): string {
    return this.model ? formatTimeAt(this.model, t, this.timeMode) : "";
  }
  get selected(): Marker | null {
    return this.marker;
  }
  get points(): ClipPoints {
    return this.clipPoints;
  }
  get status(): Status | null {
    return this.lastStatus;
  }
  /** The share record of the last status. */
  get shareStatus(): ShareStatus | null {
    return (this.lastStatus?.share as ShareStatus | null | undefined) ?? null;
  }
  get covered(): boolean {
    return this.windowCovered;
  }
  get showKills(): boolean {
    return this.killsShown;
  }
  get sideTab(): SideTab {
    return this.tab;
  }

  /** The range loop, Save and Keep act on: the user's points, else the selected fight's suggestion. */
  range(): { range: ClipRange; suggested: boolean } | null {
    const model = this.model;
    if (!model) return null;
    const user = rangeOfPoints(this.clipPoints, model.duration);
    if (user) return { range: user, suggested: false };
    const none = this.clipPoints.begin === null && this.clipPoints.end === null;
    const s = none ? this.suggestion() : null;
    return s ? { range: s, suggested: true } : null;
  }

  /** The selected fight's suggested range. */
  suggestion(): ClipRange | null {
    const model = this.model;
    return this.marker && model ? suggestionFor(this.marker, model.duration) : null;
  }

  /** A replay opened: its model is shown at once, and `replayReady` tells the rest once its footage is set up. */
  setReplay(replay: Replay): void {
    this.replay = replay;
    this.changed("replay");
  }

  /** The opened replay is set up, with the points and selection a refresh found again in it, or none. */
  replayReady(carried?: { points: ClipPoints; selected: Marker | null }): void {
    this.clipPoints = carried?.points ?? NO_POINTS;
    this.marker = carried?.selected ?? null;
    this.changed("ready", "selected", "range");
  }

  setTimeMode(mode: TimeMode): void {
    if (this.friendReplay) return;
    savePref("timeMode", mode);
    this.ownTimeMode = mode;
    this.changed("mode");
  }

  setSelected(m: Marker | null): void {
    this.marker = m;
    this.changed("selected", "range");
  }

  setPoints(points: ClipPoints): void {
    this.clipPoints = points;
    this.changed("range");
  }

  /** Drops the clip points and the selected marker. */
  clearSelection(): void {
    this.clipPoints = NO_POINTS;
    this.setSelected(null);
  }

  setStatus(s: Status | null): void {
    this.lastStatus = s;
    this.changed("status");
  }

  setCovered(on: boolean): void {
    this.windowCovered = on;
    this.changed("covered");
  }

  setShowKills(on: boolean): void {
    this.killsShown = on;
    savePref("showKills", on);
    this.changed("kills");
  }

  setSideTab(tab: SideTab): void {
    this.tab = tab;
    this.changed("tab");
  }
}
