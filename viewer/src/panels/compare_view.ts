// Two kills of the same boss side by side, each from the start of its own fight, on one clock that reads
// so many seconds before or into the fight: the picker of the other kill (fastest first, the PB
// preselected), two players kept in step, a scrub bar with both kill moments, per-side meters, the fight
// time against the PB, and which side is heard. Titles come from friends' data too: text only.

import Hls from "hls.js";
import { api, apiUrl } from "../api/api";
import { clamp, formatDay, formatDelta, formatDuration, formatFightStats, formatOffset, niceStep, type FightStats } from "../base/format";
import { iconNode } from "../base/icons";
import { normalizeName, type Marker } from "../model/markers";
import { recoverOrTell } from "../player/media";
import { buildParts, partIndex } from "../player/parts";
import { loadTypedPref } from "../base/prefs";
import type { KeptAnswer, KeptEntry } from "../api/kept";
import { TimelineModel } from "../model/timeline_model";
import type { VolumeControl } from "../player/volume";
import { replayHasSound } from "../player/volume";
import { el, showModal } from "../base/dom";

export type CompareStart =
  | { kept: KeptEntry }
  | { model: TimelineModel; marker: Marker; audible: boolean; friend: boolean };

export interface CompareHooks {
  toast: (text: string) => void;
  pauseMain(): void;
  sound: VolumeControl;
  replay(): { model: TimelineModel | null; openSaved: { id?: unknown } | null; audible: boolean };
  reload(): void;
  bossIcon(slug: string): string | null;
}

interface Side {
  model: TimelineModel;
  t0: number;
  from: number;
  duration: number;
  id: string | null;
  friend: boolean;
  title: string;
  iconSrc: string | null;
  kc: number | null;
  fightSecs: number | null;
  stats: FightStats | null;
  when: number;
  rKill: number | null;
  audible: boolean;
  el: HTMLElement;
  video: HTMLVideoElement;
  hls: Hls | null;
  captionKey: string;
  parsed: boolean;
}

const START_BEFORE = -3;
const END_GUARD = 0.05;
const DRIFT_JUMP = 0.35;
const DRIFT_FINE = 0.02;
const DRIFT_MAX = 0.08;
const FRAME_WAKE_MS = 25;
const SNAPSHOTS_BEFORE_RELOAD = 6;
const SAVED_MARKER_MS = 60_000;
const KILLS_LIST_SAME_MS = 20_000;
const FALLBACK_SECS = 180;
const ENCOUNTER_MAX_SECS = 3600;
const FALLBACK_EXTRA_SECS = 10;
const FUTURE_DATA = 3;

const isKeptStart = (s: CompareStart): s is { kept: KeptEntry } => "kept" in s;
const isFriendEntry = (e: KeptEntry) => e.kind === "imported" || e.imported === true;
const known = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

/** The entries offered to compare with, and which one is preselected. */
export function compareOffer(start: CompareStart, answer: KeptAnswer): { offered: KeptEntry[]; chosen: KeptEntry | null } {
  const items = answer.items.filter((e) => !isFriendEntry(e));
  let offered: KeptEntry[];
  if (isKeptStart(start) && isFriendEntry(start.kept)) {
    const key = start.kept.bossKey;
    offered = key ? items.filter((e) => e.kind === "boss" && e.id !== start.kept.id && e.bossKey === key) : [];
  } else if (isKeptStart(start)) {
    offered = items.filter((e) => e.id !== start.kept.id);
  } else {
    offered = items.filter((e) => Math.abs(e.focusMs - start.marker.ts) > KILLS_LIST_SAME_MS);
  }
  offered.sort((a, b) => (a.fightSecs ?? Infinity) - (b.fightSecs ?? Infinity) || b.focusMs - a.focusMs);
  const pb = offered.find((e) => e.id === answer.summary?.pbId);
  const timed = offered.filter((e) => known(e.fightSecs)).sort((a, b) => a.fightSecs! - b.fightSecs! || a.focusMs - b.focusMs);
  const newest = [...offered].sort((a, b) => b.focusMs - a.focusMs)[0];
  return { offered, chosen: pb ?? timed[0] ?? newest ?? null };
}

/** Where a kill from the Kills list starts: its fight start, else a fallback before the kill. */
export function killsListStart(model: TimelineModel, marker: Marker): number {
  if (marker.tStart !== null) return marker.tStart;
  const encounter = model.encounters.filter((e) => e.t <= marker.t).at(-1);
  const raidLike = marker.chest || (encounter && encounter.tEnd >= marker.t && encounter.kind !== "boss");
  let start = marker.t - FALLBACK_SECS;
  if (raidLike) start = encounter && encounter.tEnd >= marker.t ? Math.max(encounter.t, marker.t - ENCOUNTER_MAX_SECS) : marker.t - ENCOUNTER_MAX_SECS;
  return Math.max(0, start - FALLBACK_EXTRA_SECS);
}

const GONE = "This kill's footage has gone from the buffer";

/**
 * A kill of the Kills list found again in the replay open now: the page goes on refreshing the buffer while
 * the picker is open, and the snapshot the kill was picked in may be one the back end has since forgotten.
 * Null when the kill has no footage there any more.
 */
export function killInReplay<T extends { model: TimelineModel; marker: Marker }>(start: T, now: TimelineModel | null): T | null {
  const model = now ?? start.model;
  const was = start.marker;
  const marker = model.markers.find((m) => m.ts === was.ts && m.kind === was.kind && m.label === was.label);
  return marker ? { ...start, model, marker } : null;
}

const kcOfDetail = (detail: string) => {
  const m = /^KC ([\d,]+)/.exec(detail);
  return m ? Number(m[1]!.replace(/,/g, "")) : null;
};

export class CompareView {
  private readonly view: HTMLElement;
  private readonly picker: HTMLDialogElement;
  private sides: Side[] = [];
  private r = 0;
  private spanStart = 0;
  private spanEnd = 0;
  private playing = false;
  private rate = 1;
  private scrubbing = false;
  private heard = 0;
  private pbId: string | null = null;
  private pbSecs: number | null = null;
  private lastStart: CompareStart | null = null;
  private offered: KeptEntry[] = [];
  private generation = 0;
  private loadedTimelines = 0;
  private countedFor: unknown = null;
  private framing = false;
  private pendingScrub: number | null = null;

  constructor(view: HTMLElement, picker: HTMLDialogElement, private readonly hooks: CompareHooks) {
    this.view = view;
    this.picker = picker;
    this.buildView();
    this.buildPicker();
    hooks.sound.onChange(() => this.drawSound());
    document.addEventListener("visibilitychange", () => this.runFrames());
  }

  isOpen(): boolean {
    return !this.view.hidden || this.picker.open;
  }

  private byId<T extends HTMLElement>(id: string): T {
    return (this.view.querySelector(`#${id}`) ?? this.picker.querySelector(`#${id}`)) as T;
  }

  // ---- Markup

  private buildView(): void {
    const v = this.view;
    v.setAttribute("aria-label", "Two kills side by side");
    v.innerHTML =
      '<header class="cmp-head"><h2 id="cmp-title"></h2><button type="button" id="cmp-exit" class="btn" title="Back to the replay (Esc)">Exit compare</button></header>' +
      '<div class="cmp-sides">' +
      ["a", "b"].map((s) => `<figure id="cmp-${s}" class="cmp-side"><div class="cmp-video"><video muted playsinline disablepictureinpicture></video><span class="cmp-state"></span></div><figcaption class="cmp-cap"></figcaption></figure>`).join("") +
      "</div>" +
      '<div id="cmp-bar" class="cmp-bar"><div id="cmp-played" class="cmp-played"></div><div id="cmp-marks" class="cmp-marks"></div><div id="cmp-head" class="cmp-headline"></div><div id="cmp-axis" class="cmp-axis"></div></div>' +
      '<div class="cmp-controls"><button type="button" id="cmp-back" class="btn icon-btn" title="Previous game tick (←)"></button>' +
      '<button type="button" id="cmp-play" class="btn icon-btn"></button>' +
      '<button type="button" id="cmp-fwd" class="btn icon-btn" title="Next game tick (→)"></button>' +
      '<select id="cmp-speed" title="Playback speed" aria-label="Playback speed">' +
      ["0.25", "0.5", "1", "2", "4"].map((x) => `<option value="${x}">${x}×</option>`).join("") + "</select>" +
      '<span id="cmp-clock" class="mono"></span>' +
      '<span class="keys"><span><kbd>Space</kbd> play both</span><span><kbd>←</kbd><kbd>→</kbd> game tick</span><span><kbd>Shift</kbd>+<kbd>←</kbd><kbd>→</kbd> 5 s</span><span><kbd>M</kbd> mute</span><span><kbd>Esc</kbd> back</span></span></div>';
    this.byId("cmp-back").replaceChildren(iconNode("tickBack"));
    this.byId("cmp-fwd").replaceChildren(iconNode("tickForward"));
    this.byId("cmp-exit").addEventListener("click", () => this.close());
    this.byId("cmp-play").addEventListener("click", () => this.toggle());
    this.byId("cmp-back").addEventListener("click", () => this.stepTick(-1));
    this.byId("cmp-fwd").addEventListener("click", () => this.stepTick(1));
    const speed = this.byId<HTMLSelectElement>("cmp-speed");
    speed.addEventListener("change", () => {
      this.rate = Number(speed.value) || 1;
      for (const s of this.sides) s.video.playbackRate = this.rate;
    });
    for (const v2 of this.view.querySelectorAll("video")) v2.addEventListener("click", () => this.toggle());
    this.wireBar();
  }

  private buildPicker(): void {
    const p = this.picker;
    p.innerHTML =
      '<form id="cmp-pick-form" method="dialog"><header class="dialog-head"><h2 id="cmp-pick-title"></h2>' +
      '<button type="button" id="cmp-pick-close" class="btn icon-btn" title="Close (Esc)" aria-label="Close (Esc)">×</button></header>' +
      '<p class="hint">Side by side, each from the start of its fight. Fastest first.</p><ul id="cmp-pick-list" class="cmp-pick-list"></ul>' +
      '<div class="buttons"><button type="button" id="cmp-pick-cancel" class="btn">Cancel</button><button type="submit" class="btn primary">Compare</button></div></form>';
    p.setAttribute("aria-labelledby", "cmp-pick-title");
    for (const id of ["cmp-pick-close", "cmp-pick-cancel"]) this.byId(id).addEventListener("click", () => p.close());
    this.byId<HTMLFormElement>("cmp-pick-form").addEventListener("submit", (e) => {
      e.preventDefault();
      const checked = p.querySelector<HTMLInputElement>("input[name=cmp-with]:checked");
      p.close();
      if (checked && this.lastStart) void this.open(this.lastStart, checked.value);
    });
    p.addEventListener("keydown", (e) => e.stopPropagation());
  }

  // ---- Picking

  async choose(start: CompareStart): Promise<void> {
    const gen = this.generation;
    const name = isKeptStart(start) ? start.kept.title : start.marker.label;
    const friend = isKeptStart(start) ? isFriendEntry(start.kept) : start.friend;
    const key = (isKeptStart(start) ? start.kept.bossKey : null) || normalizeName(name);
    let answer: KeptAnswer;
    try {
      answer = await api.kept({ boss: key });
    } catch {
      this.hooks.toast("Can't reach the recorder");
      return;
    }
    if (gen !== this.generation) return;
    const { offered, chosen } = compareOffer(start, answer);
    if (!offered.length) {
      this.hooks.toast(friend ? `You have no saved ${name} kill to compare with yet` : `There's no other saved ${name} kill to compare with yet`);
      return;
    }
    this.lastStart = start;
    this.offered = offered;
    this.byId("cmp-pick-title").textContent = friend ? `Compare with your ${name} kill` : `Compare with another ${name} kill`;
    this.fillPicker(offered, chosen, answer.summary?.pbId ?? null);
    showModal(this.picker);
    this.picker.querySelector<HTMLInputElement>("input:checked")?.scrollIntoView?.({ block: "nearest" });
  }

  private fillPicker(offered: KeptEntry[], chosen: KeptEntry | null, pbId: string | null): void {
    const list = this.byId("cmp-pick-list");
    list.replaceChildren(...offered.map((e) => {
      const li = el("li");
      const label = el("label", "cmp-with-row");
      const radio = el("input");
      radio.type = "radio";
      radio.name = "cmp-with";
      radio.value = e.id;
      radio.checked = e === chosen;
      label.append(radio, el("b", "", known(e.fightSecs) ? formatDuration(e.fightSecs) : "–"));
      if (e.id === pbId) label.append(" ", el("span", "tag tag-pb", "PB"));
      label.append(" ", el("small", "", [known(e.kc) ? `KC ${e.kc}` : "", formatDay(e.focusMs)].filter(Boolean).join(" · ")));
      li.append(label);
      return li;
    }));
  }

  // ---- Opening

  async open(chosen: CompareStart, pickedId: string): Promise<void> {
    const gen = this.generation;
    const replay = this.hooks.replay();
    const start = isKeptStart(chosen) ? chosen : killInReplay(chosen, replay.model);
    if (!start) {
      this.hooks.toast(`Couldn't open them: ${GONE}`);
      return;
    }
    if (this.countedFor !== replay.model) {
      this.countedFor = replay.model;
      this.loadedTimelines = 0;
    }
    const name = isKeptStart(start) ? start.kept.title : start.marker.label;
    const key = (isKeptStart(start) ? start.kept.bossKey : null) || normalizeName(name);
    const picked = this.offered.find((e) => e.id === pickedId);
    let sideA: Omit<Side, "el" | "video" | "hls" | "captionKey" | "parsed">;
    let sideB: Omit<Side, "el" | "video" | "hls" | "captionKey" | "parsed">;
    try {
      const [b, a, summary] = await Promise.all([
        this.savedSide(pickedId, picked ?? null),
        isKeptStart(start) ? this.savedSide(start.kept.id, start.kept, replay) : Promise.resolve(this.killsListSide(start)),
        api.kept({ boss: key }),
      ]);
      sideA = a;
      sideB = b;
      this.pbId = summary.summary?.pbId ?? null;
      this.pbSecs = summary.summary?.pbSecs ?? null;
    } catch (e) {
      this.hooks.toast(`Couldn't open them: ${(e as Error).message}`);
      this.snapshotUpkeep();
      return;
    }
    if (gen !== this.generation) {
      this.snapshotUpkeep();
      return;
    }
    this.teardown();
    this.hooks.pauseMain();
    const figures = [this.view.querySelector<HTMLElement>("#cmp-a")!, this.view.querySelector<HTMLElement>("#cmp-b")!];
    this.sides = [sideA, sideB].map((s, i) => ({
      ...s, el: figures[i]!, video: figures[i]!.querySelector("video")!, hls: null, captionKey: "", parsed: false,
    }));
    this.spanStart = Math.min(...this.sides.map((s) => s.from - s.t0));
    this.spanEnd = Math.max(...this.sides.map((s) => s.duration - s.t0));
    this.r = Math.max(this.spanStart, START_BEFORE);
    const speed = this.byId<HTMLSelectElement>("cmp-speed");
    const stored = String(loadTypedPref("speed"));
    speed.value = [...speed.options].some((o) => o.value === stored) ? stored : "1";
    this.rate = Number(speed.value) || 1;
    this.heard = !sideA.audible && sideB.audible ? 1 : 0;
    this.playing = false;
    this.byId("cmp-title").textContent = `${sideA.title} · ${this.short(sideA)} vs ${this.short(sideB)}`;
    this.view.hidden = false;
    document.body.classList.add("comparing");
    this.followSound();
    this.sides.forEach((s) => this.attach(s, gen));
    this.drawBar();
    this.draw();
  }

  private short(s: Pick<Side, "kc" | "fightSecs" | "when" | "friend">): string {
    let text = known(s.kc) ? `KC ${s.kc}` : known(s.fightSecs) ? formatDuration(s.fightSecs) : "";
    if (s.friend) return text ? `friend's ${text}` : "friend's replay";
    if (!text) text = formatDay(s.when);
    return text;
  }

  private async savedSide(
    id: string, entry: KeptEntry | null, replay?: ReturnType<CompareHooks["replay"]>,
  ): Promise<Omit<Side, "el" | "video" | "hls" | "captionKey" | "parsed">> {
    let model: TimelineModel;
    let audio: unknown;
    if (replay?.model && replay.openSaved?.id === id) {
      model = replay.model;
      audio = replay.model.audio;
    } else {
      const answer = await api.keptTimeline(id);
      this.loadedTimelines += 1;
      model = new TimelineModel(answer, (slug) => this.hooks.bossIcon(slug));
      audio = answer.audio;
    }
    const kept = (entry ?? {}) as Partial<KeptEntry>;
    const focus = kept.focusMs ?? model.segments[0]?.pdt ?? 0;
    const marker = model.markers
      .filter((m) => m.kind === "boss" && Math.abs(m.ts - focus) <= SAVED_MARKER_MS)
      .sort((a, b) => Math.abs(a.ts - focus) - Math.abs(b.ts - focus))[0];
    const t0 = marker?.tStart ?? 0;
    const killT = marker ? marker.t : model.tsToT(focus);
    const part = this.partFor(model, t0);
    return {
      model, t0, from: part.from, duration: part.to, id, friend: !!entry && isFriendEntry(entry),
      title: kept.title ?? marker?.label ?? "", iconSrc: kept.icon ? this.hooks.bossIcon(kept.icon) : marker?.icon ?? null,
      kc: kept.kc ?? (marker ? kcOfDetail(marker.detail) : null), fightSecs: kept.fightSecs ?? marker?.fightSecs ?? null,
      stats: kept.stats ?? marker?.stats ?? null, when: marker?.ts ?? focus,
      rKill: killT === null ? null : killT - t0, audible: replayHasSound(audio as Record<string, unknown> | null),
    };
  }

  private killsListSide(start: { model: TimelineModel; marker: Marker; audible: boolean; friend: boolean }) {
    const { model, marker } = start;
    const t0 = killsListStart(model, marker);
    const part = this.partFor(model, t0);
    return {
      model, t0, from: part.from, duration: part.to, id: null, friend: start.friend, title: marker.label,
      iconSrc: marker.icon, kc: kcOfDetail(marker.detail), fightSecs: marker.fightSecs, stats: marker.stats,
      when: marker.ts, rKill: marker.t - t0, audible: start.audible,
    };
  }

  private partFor(model: TimelineModel, t: number): { from: number; to: number; first: number; last: number } {
    const parts = buildParts(model.segments, null);
    return parts[partIndex(parts, t)] ?? { from: 0, to: model.duration, first: 0, last: model.segments.length - 1 };
  }

  private attach(side: Side, gen: number): void {
    const model = side.model;
    const parts = buildParts(model.segments, null);
    const part = partIndex(parts, side.t0);
    const p = parts[part];
    const base = `/media/snap/${encodeURIComponent(String(model.snapshot))}/playlist.m3u8`;
    const url = apiUrl(parts.length > 1 && p ? `${base}?part=${p.first}-${p.last}` : base);
    const at = this.videoTime(side);
    side.video.playbackRate = this.rate;
    if (!Hls.isSupported()) {
      side.video.src = url;
      side.video.currentTime = at;
      side.parsed = true;
      return;
    }
    const hls = new Hls({ startPosition: at, maxBufferLength: 15, maxMaxBufferLength: 30, backBufferLength: 15 });
    side.hls = hls;
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      side.parsed = true;
      if (gen === this.generation && this.sides.every((s) => s.parsed)) this.play();
    });
    recoverOrTell(hls, side.video, this.hooks.toast);
    hls.loadSource(url);
    hls.attachMedia(side.video);
  }

  // ---- Clock and playing

  private videoTime(s: Side): number {
    return clamp(s.t0 + this.r, s.from, s.duration - END_GUARD);
  }

  private inside(s: Side, r = this.r): boolean {
    const t = s.t0 + r;
    return t >= s.from && t < s.duration - END_GUARD;
  }

  play(): void {
    if (!this.sides.length) return;
    if (this.r >= this.spanEnd - 0.1) this.seek(Math.max(this.spanStart, START_BEFORE));
    this.playing = true;
    for (const s of this.sides) if (this.inside(s)) void this.hooks.sound.play(s.video);
    this.runFrames();
    this.draw();
  }

  pause(): void {
    this.playing = false;
    for (const s of this.sides) s.video.pause();
    this.draw();
  }

  private toggle(): void {
    if (this.playing) this.pause();
    else this.play();
  }

  seek(r: number): void {
    this.r = clamp(r, this.spanStart, this.spanEnd - END_GUARD);
    for (const s of this.sides) {
      s.video.currentTime = this.videoTime(s);
      if (!this.playing || this.scrubbing) continue;
      if (this.inside(s)) void this.hooks.sound.play(s.video);
      else s.video.pause();
    }
    this.draw();
  }

  private stepTick(direction: 1 | -1): void {
    this.pause();
    const side = this.sides.find((s) => this.inside(s)) ?? this.sides[0];
    if (!side) return;
    const t = this.videoTime(side);
    const next = side.model.ticks.length ? side.model.stepTick(t, direction) : t + direction * 0.6;
    this.seek(next - side.t0);
  }

  private runFrames(): void {
    if (this.framing || !this.playing || !this.sides.length || document.hidden) return;
    this.framing = true;
    const frame = () => {
      if (!this.playing || !this.sides.length || document.hidden) {
        this.framing = false;
        return;
      }
      this.step();
      this.draw();
      window.setTimeout(() => requestAnimationFrame(frame), FRAME_WAKE_MS);
    };
    requestAnimationFrame(frame);
  }

  /** One paced frame: the clock follows the leading side; the other is kept within reach of it. */
  private step(): void {
    if (this.scrubbing) return;
    const moving = (s: Side) => !s.video.paused || s.video.ended;
    const leader = this.sides.find((s) => moving(s) && this.inside(s)) ?? this.sides.find(moving);
    if (!leader) return this.pause();
    this.r = leader.video.currentTime - leader.t0;
    for (const s of this.sides) {
      if (s === leader) continue;
      const wanted = s.t0 + this.r;
      if (!this.inside(s)) {
        if (!s.video.paused) s.video.pause();
        if (!s.video.seeking && Math.abs(s.video.currentTime - this.videoTime(s)) > 0.1) s.video.currentTime = this.videoTime(s);
      } else if (leader.video.readyState < FUTURE_DATA) {
        s.video.pause();
      } else if (s.video.paused) {
        s.video.currentTime = wanted;
        void this.hooks.sound.play(s.video);
      } else {
        const d = s.video.currentTime - wanted;
        if (Math.abs(d) > DRIFT_JUMP) s.video.currentTime = wanted;
        else s.video.playbackRate = Math.abs(d) < DRIFT_FINE ? this.rate : this.rate * (1 - clamp(d, -DRIFT_MAX, DRIFT_MAX));
      }
    }
    if (!this.inside(leader)) leader.video.pause();
    if (!this.sides.some((s) => this.inside(s))) this.pause();
  }

  // ---- Drawing

  private draw(): void {
    const play = this.byId("cmp-play");
    play.replaceChildren(iconNode(this.playing ? "pause" : "play"));
    play.title = this.playing ? "Pause both (Space)" : "Play both (Space)";
    const pct = `${(((this.r - this.spanStart) / Math.max(1e-9, this.spanEnd - this.spanStart)) * 100).toFixed(2)}%`;
    this.byId("cmp-head").style.left = pct;
    this.byId("cmp-played").style.width = pct;
    this.byId("cmp-clock").textContent = `${formatOffset(this.r, true)} ${this.r < 0 ? "before the fight" : "into the fight"}`;
    for (const s of this.sides) this.caption(s);
  }

  private stateText(s: Side): string {
    if (this.inside(s)) return "";
    return s.t0 + this.r < s.from ? "Fight starts soon" : "Ended";
  }

  private caption(s: Side): void {
    const state = this.stateText(s);
    const tick = s.model.ticks.length ? s.model.tickAt(this.videoTime(s)) : null;
    const key = [state, tick?.hp, tick?.maxHp, tick?.prayer, tick?.maxPrayer].join("|");
    if (key === s.captionKey) return;
    const first = s.captionKey === "";
    s.captionKey = key;
    s.el.querySelector(".cmp-state")!.textContent = state;
    const cap = s.el.querySelector<HTMLElement>(".cmp-cap")!;
    if (first) this.buildCaption(s, cap);
    for (const [name, value, max] of [["hp", tick?.hp, tick?.maxHp], ["pray", tick?.prayer, tick?.maxPrayer]] as const) {
      const meter = cap.querySelector<HTMLElement>(`.cmp-${name}`);
      if (!meter) continue;
      meter.hidden = !s.model.ticks.length;
      const shown = known(value) && known(max) && max > 0;
      meter.querySelector(".cmp-meter-text")!.textContent = shown ? `${value}/${max}` : "–";
      meter.querySelector<HTMLElement>(".bar")!.style.width = `${shown ? Math.min(100, (value / max) * 100) : 0}%`;
    }
  }

  private buildCaption(s: Side, cap: HTMLElement): void {
    cap.replaceChildren();
    const head = el("div", "cmp-who");
    if (s.iconSrc) {
      const img = el("img", "mi-boss");
      img.alt = "";
      img.src = s.iconSrc;
      head.append(img);
    } else head.append(iconNode("crown"));
    head.append(el("b", "", s.title), " ", el("small", "", [known(s.kc) ? `KC ${s.kc}` : "", s.friend ? "Friend's replay" : formatDay(s.when)].filter(Boolean).join(" · ")));
    const time = el("div", "cmp-time");
    time.append(el("b", "", known(s.fightSecs) ? formatDuration(s.fightSecs) : "–"));
    const delta = this.delta(s);
    if (delta) time.append(" ", el("span", `cmp-delta ${delta.cls}`, delta.text));
    cap.append(head, time);
    if (s.stats) cap.append(el("small", "cmp-stats", formatFightStats(s.stats)));
    for (const [name, label] of [["hp", "HP"], ["pray", "Prayer"]]) {
      const meter = el("span", `ro-meter cmp-${name}`);
      meter.append(el("span", "", label), el("span", "meter", el("span", name === "pray" ? "bar pray" : "bar")), el("span", "cmp-meter-text mono"));
      cap.append(meter);
    }
    const sound = el("button", "btn icon-btn cmp-sound");
    sound.type = "button";
    sound.addEventListener("click", () => this.soundPressed(s));
    cap.append(sound);
    this.drawSound();
  }

  private delta(s: Side): { text: string; cls: string } | null {
    if (!s.friend && s.id !== null && s.id === this.pbId) return { text: "PB", cls: "pb" };
    if (!known(s.fightSecs) || !known(this.pbSecs)) return null;
    const d = s.fightSecs - this.pbSecs;
    return { text: `${formatDelta(d)} ${s.friend ? "vs your PB" : "vs PB"}`, cls: d < 0 ? "faster" : "slower" };
  }

  private drawBar(): void {
    const span = this.spanEnd - this.spanStart;
    const x = (r: number) => `${(((r - this.spanStart) / Math.max(1e-9, span)) * 100).toFixed(2)}%`;
    const axis = this.byId("cmp-axis");
    axis.replaceChildren();
    const step = niceStep(span, 8);
    for (let v = Math.ceil(this.spanStart / step) * step; v <= this.spanEnd; v += step) {
      const label = el("span", "cmp-tick", v === 0 ? "Start" : formatOffset(v));
      label.style.left = x(v);
      axis.append(label);
    }
    const marks = this.byId("cmp-marks");
    marks.replaceChildren();
    const zero = el("span", "cmp-zero");
    zero.style.left = x(0);
    zero.title = "The fights start";
    marks.append(zero);
    for (const s of this.sides) {
      if (s.rKill === null) continue;
      const kill = el("span", "cmp-kill");
      kill.style.left = x(s.rKill);
      kill.title = `${s.title} died: ${formatOffset(s.rKill, true)}`;
      marks.append(kill);
    }
  }

  private wireBar(): void {
    const bar = this.byId("cmp-bar");
    let resume = false;
    const at = (e: PointerEvent) => {
      const box = bar.getBoundingClientRect();
      return this.spanStart + ((e.clientX - box.left) / Math.max(1, box.width)) * (this.spanEnd - this.spanStart);
    };
    bar.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || !this.sides.length) return;
      bar.setPointerCapture?.(e.pointerId);
      resume = this.playing;
      this.pause();
      this.scrubbing = true;
      this.seek(at(e));
    });
    bar.addEventListener("pointermove", (e) => {
      if (!this.scrubbing) return;
      const first = this.pendingScrub === null;
      this.pendingScrub = at(e);
      if (first) requestAnimationFrame(() => {
        if (this.pendingScrub !== null) this.seek(this.pendingScrub);
        this.pendingScrub = null;
      });
    });
    bar.addEventListener("pointerup", (e) => {
      if (!this.scrubbing) return;
      this.scrubbing = false;
      this.pendingScrub = null;
      this.seek(at(e));
      if (resume) this.play();
    });
  }

  // ---- Sound

  private followSound(): void {
    const sound = this.hooks.sound;
    this.sides.forEach((s, i) => {
      if (i === this.heard) sound.follow(s.video, s.audible);
      else {
        sound.unfollow(s.video);
        s.video.muted = true;
      }
    });
    this.drawSound();
  }

  private soundPressed(s: Side): void {
    const i = this.sides.indexOf(s);
    if (!s.audible || i < 0) return;
    if (i === this.heard) this.hooks.sound.setMuted(!this.hooks.sound.muted);
    else {
      this.heard = i;
      this.followSound();
      this.hooks.sound.setMuted(false);
    }
  }

  private drawSound(): void {
    const silenced = this.hooks.sound.silenced;
    this.sides.forEach((s, i) => {
      const b = s.el.querySelector<HTMLButtonElement>(".cmp-sound");
      if (!b) return;
      const heard = i === this.heard;
      b.disabled = !s.audible;
      b.replaceChildren(iconNode(heard && !silenced && s.audible ? "volume" : "mute"));
      b.title = !s.audible
        ? "This replay has no sound"
        : heard
          ? silenced ? "Muted: click to hear this side (M)" : "You hear this side (click to mute, M)"
          : "Hear this side instead";
    });
  }

  // ---- Keys and closing

  /** The keys the comparison takes while open; true when it took this one. */
  key(e: KeyboardEvent): boolean {
    if (this.view.hidden || this.picker.open || e.altKey || e.ctrlKey || e.metaKey) return false;
    const t = e.target as HTMLElement | null;
    if (t?.tagName === "SELECT" || (t?.tagName === "INPUT" && (t as HTMLInputElement).type !== "checkbox")) return false;
    const actions: Record<string, () => void> = {
      " ": () => this.toggle(),
      ArrowLeft: () => (e.shiftKey ? this.seek(this.r - 5) : this.stepTick(-1)),
      ArrowRight: () => (e.shiftKey ? this.seek(this.r + 5) : this.stepTick(1)),
      m: () => this.soundPressed(this.sides[this.heard]!),
      M: () => this.soundPressed(this.sides[this.heard]!),
      Escape: () => this.close(),
    };
    const action = actions[e.key];
    if (!action) return false;
    e.preventDefault();
    action();
    return true;
  }

  private teardown(): void {
    for (const s of this.sides) {
      s.hls?.destroy();
      s.video.pause();
      s.video.removeAttribute("src");
      s.video.load();
      this.hooks.sound.unfollow(s.video);
    }
    this.sides = [];
    this.playing = false;
  }

  close(): void {
    this.generation += 1;
    if (this.picker.open) this.picker.close();
    this.teardown();
    this.view.hidden = true;
    document.body.classList.remove("comparing");
    this.snapshotUpkeep();
  }

  /** The back end keeps only the newest snapshots: after many compare loads the main replay's is loaded again. */
  private snapshotUpkeep(): void {
    if (this.loadedTimelines < SNAPSHOTS_BEFORE_RELOAD) return;
    this.loadedTimelines = 0;
    this.hooks.reload();
  }
}
