// The Begin and End fields under the player: each shows its point's time and, clicked, becomes a
// text field where a time can be typed or nudged by a game tick or a second.

import { parseTypedTime, pointBounds, rangeOfPoints, setPoint, type ClipPoints, type ClipRange, type PointName } from "../model/clip_range";
import { byId } from "../base/dom";
import { clamp, formatDuration, formatTimeAt } from "../base/format";
import { TICK_SECS, type TimelineModel } from "../model/timeline_model";
import type { PageStore } from "../page/page_store";

export interface ClipTimesOptions {
  playhead(): number;
  seek(t: number): void;
  hold(on: boolean, resume?: boolean): void;
  tickEdge(t: number, direction: 1 | -1): number | null | undefined;
  loadTicks(t: number): Promise<void>;
  marking(which: PointName | null): void;
  reveal(t: number): void;
  live(): boolean;
  backToLive(): void;
}

interface Edit {
  which: PointName;
  model: TimelineModel;
  before: ClipPoints;
  playhead: number;
  wasLive: boolean;
  shown: string;
  value: number | null;
  near: number;
  held: boolean;
  keepPaused: boolean;
  nudging: boolean;
}

const HINT_MS = 4000;
const ERROR_HINT_MS = 6000;
const TICK_WAIT_MS = 1500;
const WORD: Record<PointName, string> = { begin: "Begin", end: "End" };

function fieldLabel(which: PointName, text: string | null, picked: boolean): string {
  if (text === null) return `${WORD[which]} not set`;
  return picked ? `${WORD[which]} ${text}, from the picked fight` : `${WORD[which]} ${text}`;
}

export class ClipTimes {
  private edit: Edit | null = null;
  private hintTimer = 0;
  private readonly buttons: Record<PointName, HTMLButtonElement>;
  private readonly inputs: Record<PointName, HTMLInputElement>;
  private readonly len: HTMLElement;
  private readonly hint: HTMLElement;

  constructor(private readonly root: HTMLElement, private readonly store: PageStore, private readonly o: ClipTimesOptions) {
    // Another replay closes a field being typed in (without resuming); the points and the time mode redraw them.
    store.subscribe((change) => {
      if (change === "replay") this.drop();
      else if (change === "range" || change === "mode") this.render();
    });
    store.holdRefreshWhile(() => this.editing);
    this.buttons = { begin: byId<HTMLButtonElement>("ct-begin"), end: byId<HTMLButtonElement>("ct-end") };
    this.inputs = { begin: byId<HTMLInputElement>("ct-begin-input"), end: byId<HTMLInputElement>("ct-end-input") };
    this.len = byId("ct-len");
    this.hint = byId("ct-hint");
    this.hint.hidden = true;
    for (const which of ["begin", "end"] as const) {
      this.buttons[which].addEventListener("click", () => this.open(which));
      const input = this.inputs[which];
      input.addEventListener("keydown", (e) => this.onKey(e));
      input.addEventListener("input", () => {
        input.classList.remove("invalid");
        this.hideHint();
      });
      input.addEventListener("blur", (e) => this.onBlur(e));
    }
    for (const id of ["btn-play", "video"]) {
      byId(id).addEventListener("pointerdown", (e) => {
        if (this.edit && e.button === 0) this.edit.keepPaused = true;
      });
    }
  }

  /** The range's suggestion for the selected fight, while the user has set no point. */
  private suggested(): ClipRange | null {
    const r = this.store.range();
    return r?.suggested ? r.range : null;
  }

  get editing(): boolean {
    return this.edit !== null;
  }

  render(): void {
    const model = this.store.model;
    const footage = !!model && model.segments.length > 0;
    const points = this.store.points;
    // With neither point set, a picked fight's range is what Save clip saves: the fields say so.
    const suggested = model && points.begin === null && points.end === null ? this.suggested() : null;
    for (const which of ["begin", "end"] as const) {
      const b = this.buttons[which];
      b.disabled = !footage;
      if (this.edit?.which === which) continue;
      const t = points[which] ?? suggested?.[which === "begin" ? "start" : "end"] ?? null;
      const text = t === null || !model ? "–" : formatTimeAt(model, t, this.store.timeMode, true);
      const picked = points[which] === null && t !== null;
      b.textContent = text;
      b.classList.toggle("unset", t === null);
      b.classList.toggle("suggested", picked);
      b.setAttribute("aria-label", fieldLabel(which, t === null ? null : text, picked));
      b.title = t === null
        ? `${WORD[which]} isn't set: click to type a time`
        : `${WORD[which]}${picked ? " of the picked fight" : ""}: click to type a time (↑/↓ a game tick, Shift+↑/↓ a second)`;
    }
    const r = model ? rangeOfPoints(points, model.duration) ?? suggested : null;
    this.len.textContent = r ? `· ${formatDuration(r.end - r.start)}` : "";
  }

  /** Closes an open field without resuming playback (a new replay was applied). */
  drop(): void {
    if (this.edit) this.close(false, false);
  }

  private open(which: PointName): void {
    const model = this.store.model;
    if (!model || !model.segments.length || this.edit) return;
    const points = this.store.points;
    const value = points[which];
    const edge = which === "begin" ? "start" : "end";
    const near = value ?? rangeOfPoints(points, model.duration)?.[edge] ?? this.suggested()?.[edge] ?? this.o.playhead();
    const button = this.buttons[which];
    const input = this.inputs[which];
    const shown = value === null ? "" : (button.textContent ?? "");
    this.edit = {
      which, model, before: { ...points }, playhead: this.o.playhead(), wasLive: this.o.live(), shown, value, near,
      held: false, keepPaused: false, nudging: false,
    };
    input.style.width = value !== null ? `${Math.max(button.offsetWidth, 80)}px` : "";
    input.value = shown;
    input.placeholder = this.store.timeMode === "clock" ? "h:mm:ss.f" : "m:ss.f";
    input.classList.remove("invalid");
    button.hidden = true;
    input.hidden = false;
    input.focus();
    input.select();
    this.o.marking(which);
    if (value !== null) this.showAt(value);
    void this.o.loadTicks(near);
  }

  private showAt(t: number): void {
    const e = this.edit;
    if (!e) return;
    if (!e.held) {
      e.held = true;
      this.o.hold(true);
    }
    this.o.seek(t);
    this.o.reveal(t);
  }

  private onKey(e: KeyboardEvent): void {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      this.finish(true);
    } else if (e.key === "Escape") {
      e.preventDefault();
      this.cancel();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      void this.nudge(e.key === "ArrowUp" ? 1 : -1, e.shiftKey);
    }
  }

  private onBlur(e: FocusEvent): void {
    const edit = this.edit;
    if (!edit || edit.nudging) return;
    const to = e.relatedTarget as HTMLElement | null;
    if (to && (to.id === "btn-play" || to.id === "video")) edit.keepPaused = true;
    this.finish(false);
  }

  private finish(enter: boolean): void {
    const edit = this.edit;
    if (!edit) return;
    const input = this.inputs[edit.which];
    if (input.value === edit.shown) {
      this.hideHint();
      this.close(enter, !edit.keepPaused);
      return;
    }
    const result = this.read(edit, input.value);
    if (result.error !== null) {
      this.showHint(result.error, true);
      input.classList.add("invalid");
      if (enter) {
        input.select();
        return;
      }
    } else if (result.points) {
      this.store.setPoints(result.points);
      if (result.t !== null) this.o.seek(result.t);
      if (result.note) this.showHint(result.note, false);
    }
    this.close(enter, !edit.keepPaused);
  }

  /** The points a typed text gives, or the sentence that refuses it. */
  private read(edit: Edit, textIn: string): { points: ClipPoints | null; t: number | null; note: string; error: string | null } {
    const typed = parseTypedTime(textIn, this.store.timeMode, edit.model, edit.near);
    const points = this.store.points;
    if (typed.kind === "error") return { points: null, t: null, note: "", error: typed.message };
    if (typed.kind === "clear") return { points: { ...points, [edit.which]: null }, t: null, note: "", error: null };
    const b = pointBounds(edit.which, points, edit.model, this.store.timeMode);
    if (typed.t < b.lo - 1e-9) return { points: null, t: null, note: "", error: b.low };
    if (typed.t > b.hi + 1e-9) return { points: null, t: null, note: "", error: b.high };
    return { points: setPoint(points, edit.which, typed.t, this.suggested()), t: typed.t, note: typed.note, error: null };
  }

  private cancel(): void {
    const edit = this.edit;
    if (!edit) return;
    this.store.setPoints(edit.before);
    if (edit.wasLive && !this.o.live()) this.o.backToLive();
    else if (edit.held) this.o.seek(edit.playhead);
    this.close(true, true);
  }

  private close(focusButton: boolean, resume: boolean): void {
    const edit = this.edit;
    if (!edit) return;
    this.edit = null;
    this.inputs[edit.which].hidden = true;
    const button = this.buttons[edit.which];
    button.hidden = false;
    if (focusButton) button.focus();
    this.o.marking(null);
    if (edit.held) this.o.hold(false, resume);
    this.render();
  }

  private async nudge(direction: 1 | -1, bySecond: boolean): Promise<void> {
    const edit = this.edit;
    if (!edit || edit.nudging) return;
    const input = this.inputs[edit.which];
    let start = edit.value ?? edit.near;
    if (input.value !== edit.shown) {
      const typed = parseTypedTime(input.value, this.store.timeMode, edit.model, edit.near);
      if (typed.kind === "error") {
        this.showHint(typed.message, true);
        input.classList.add("invalid");
        return;
      }
      if (typed.kind === "time") start = typed.t;
    }
    edit.nudging = true;
    try {
      const candidate = bySecond ? start + direction : await this.tickStep(edit, start, direction);
      if (candidate === null || this.edit !== edit) return;
      this.nudgeTo(edit, candidate);
    } finally {
      edit.nudging = false;
    }
  }

  private async tickStep(edit: Edit, start: number, direction: 1 | -1): Promise<number | null> {
    let edge = this.o.tickEdge(start, direction);
    while (edge === undefined) {
      await Promise.race([this.o.loadTicks(start), new Promise((r) => setTimeout(r, TICK_WAIT_MS))]);
      if (this.edit !== edit || this.store.model !== edit.model) return null;
      const again = this.o.tickEdge(start, direction);
      edge = again === undefined ? null : again;
    }
    return edge ?? start + direction * TICK_SECS;
  }

  private nudgeTo(edit: Edit, candidate: number): void {
    const points = this.store.points;
    const b = pointBounds(edit.which, points, edit.model, this.store.timeMode);
    let t = candidate;
    let message = "";
    if (b.lo > b.hi) {
      t = clamp(edit.value ?? edit.near, 0, edit.model.duration);
      message = edit.which === "begin" ? b.high : b.low;
    } else if (t < b.lo) {
      t = b.lo;
      message = b.low;
    } else if (t > b.hi) {
      t = b.hi;
      message = b.high;
    }
    this.store.setPoints(setPoint(points, edit.which, t, this.suggested()));
    edit.value = t;
    const input = this.inputs[edit.which];
    edit.shown = formatTimeAt(edit.model, t, this.store.timeMode, true);
    input.value = edit.shown;
    input.select();
    this.showAt(t);
    if (message) this.showHint(message, false);
    else this.hideHint();
  }

  private showHint(text: string, error: boolean): void {
    clearTimeout(this.hintTimer);
    this.hint.textContent = text;
    this.hint.classList.toggle("error", error);
    this.hint.hidden = false;
    const box = this.root.getBoundingClientRect();
    const field = this.edit ? this.inputs[this.edit.which].getBoundingClientRect() : box;
    this.hint.style.left = `${Math.max(0, field.left - box.left)}px`;
    this.hintTimer = window.setTimeout(() => this.hideHint(), error ? ERROR_HINT_MS : HINT_MS);
  }

  private hideHint(): void {
    clearTimeout(this.hintTimer);
    this.hint.hidden = true;
  }
}
