// The player's Share button: the range's size estimated from its segments and held against the share
// limits before anything is saved; a range that fits is saved and shared, one too long is explained, one
// too big is offered as a smaller copy that is shared once made.

import type { Player } from "./playback";
import type { PageStore } from "../page/page_store";
import { api } from "../api/api";
import { button, byId, dialog, el, showModal } from "../base/dom";
import { GIB, MIB } from "../base/format";
import type { SaveRange } from "./export_menu";
import type { SaveActions } from "./save_actions";
import { askSoundQuestion, fileName, isRunning, soundQuestion, type ShareCard, type ShareChoice } from "./share_card";
import type { ShowToast } from "../base/toast";
import type { FitAnswer, Limits, Segment, ShareStatus } from "../api/answers";

const DEFAULT_BYTES = 104_857_600;
const DEFAULT_SECS = 1800;

export interface Estimate {
  bytes: number;
  secs: number;
  rate: number;
}

export type Verdict =
  | { kind: "long"; secs: number; maxSecs: number }
  | { kind: "big"; bytes: number; maxBytes: number; fitsSecs: number }
  | { kind: "ok" };

export function limitsOf(status: { maxBytes?: number | null; maxSecs?: number | null } | null | undefined): Limits {
  return { maxBytes: status?.maxBytes || DEFAULT_BYTES, maxSecs: status?.maxSecs || DEFAULT_SECS };
}

/** The size of [start, end) from the byte counts of its segments, up to the first break between runs. */
export function estimate(segments: Segment[], start: number, end: number): Estimate | null {
  if (!(end > start)) return null;
  const first = segments.findIndex((s) => s.t + s.dur > start);
  if (first < 0) return null;
  const run = segments[first]!.run;
  let bytes = 0;
  let secs = 0;
  let last = first;
  for (let i = first; i < segments.length && segments[i]!.t < end && segments[i]!.run === run; i++) {
    const s = segments[i]!;
    if (!(typeof s.bytes === "number" && s.bytes > 0)) return null;
    bytes += s.bytes;
    secs += s.dur;
    last = i;
  }
  if (!(secs > 0)) return null;
  const from = Math.max(start, segments[first]!.t);
  const to = Math.min(end, segments[last]!.t + segments[last]!.dur);
  const covered = Math.max(0, to - from);
  const rate = bytes / secs;
  return { bytes: Math.round(rate * covered), secs: covered, rate };
}

export function verdict(est: Estimate | null, length: number, limits: Limits): Verdict {
  const secs = est ? est.secs : length;
  const long = { kind: "long" as const, secs, maxSecs: limits.maxSecs };
  if (secs > limits.maxSecs + 0.000001) return long;
  if (est && est.bytes > limits.maxBytes * 0.97) {
    const fits = est.rate > 0 ? Math.floor((limits.maxBytes * 0.97) / est.rate / 5) * 5 : 0;
    return { kind: "big", bytes: est.bytes, maxBytes: limits.maxBytes, fitsSecs: fits };
  }
  if (secs > limits.maxSecs - 1.5) return long;
  return { kind: "ok" };
}

/** "~1.2 GB", "~7.5 MB", "~98 MB"; without the "~" when `about` is false. */
export function sizeText(bytes: number, about = true): string {
  const mark = about ? "~" : "";
  if (bytes >= GIB) return `${mark}${(bytes / GIB).toFixed(1)} GB`;
  const mb = bytes / MIB;
  return mb < 10 ? `${mark}${Math.max(0.1, mb).toFixed(1)} MB` : `${mark}${Math.round(mb)} MB`;
}

function clock(secs: number): string {
  const whole = Math.floor(secs);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/** A length against a limit: m:ss when a minute or more away, else with a tenth, rounded away from the limit's side. */
export function lengthText(secs: number, limit: number): string {
  if (Math.abs(secs - limit) >= 60) return clock(secs);
  const tenths = secs > limit ? Math.ceil(secs * 10) / 10 : Math.floor(secs * 10) / 10;
  const whole = Math.floor(tenths);
  return `${clock(whole)}.${Math.round((tenths - whole) * 10)}`;
}

export function limitText(maxSecs: number): string {
  return maxSecs % 60 === 0 ? `${maxSecs / 60} minutes` : clock(maxSecs);
}

export function fitsText(secs: number): string {
  return clock(Math.floor(secs / 5) * 5);
}

export function buttonTitle(v: Verdict, est: Estimate | null): string {
  const keys = " (Ctrl+Shift+S)";
  if (v.kind === "long") {
    const length = lengthText(v.secs, v.maxSecs);
    return v.secs <= v.maxSecs
      ? `${length} long: too close to the ${limitText(v.maxSecs)} a shared clip can be${keys}`
      : `${length} long: a shared clip can be at most ${limitText(v.maxSecs)}${keys}`;
  }
  if (v.kind === "big") {
    const max = sizeText(v.maxBytes, false);
    return v.bytes > v.maxBytes
      ? `About ${sizeText(v.bytes)}: more than a share link takes (${max}), so Share offers a smaller copy${keys}`
      : `About ${sizeText(v.bytes)}: too close to the ${max} limit to be sure it fits, so Share offers a smaller copy${keys}`;
  }
  const size = est ? `: about ${sizeText(est.bytes)}` : "";
  return `Save clip, then upload it for a link that works 30 days${size}${keys}`;
}

export interface BigQuestion {
  title: string;
  lines: string[];
  offer: boolean;
}

const WHERE = 'It goes in your clips folder as "… (small).mp4" and stays there; then it\'s shared.';

export function bigQuestion(v: Verdict, fit: FitAnswer | null): BigQuestion {
  if (v.kind === "long") {
    const length = lengthText(v.secs, v.maxSecs);
    const limit = limitText(v.maxSecs);
    return v.secs <= v.maxSecs
      ? {
          title: "Too long to share",
          lines: [
            `This range is ${length} long: too close to the ${limit} a shared clip can be. Save clip starts at the keyframe up to a second before Begin, so the clip would come out longer than that.`,
            "Set a range a second or two shorter and share that.",
          ],
          offer: false,
        }
      : {
          title: "Too long to share",
          lines: [`This range is ${length} long; a shared clip can be at most ${limit}.`, "Set a shorter Begin–End range and share that."],
          offer: false,
        };
  }
  if (v.kind !== "big") return { title: "", lines: [], offer: false };
  const max = sizeText(v.maxBytes, false);
  let first =
    v.bytes > v.maxBytes
      ? `About ${sizeText(v.bytes)}; a shared clip can be at most ${max}.`
      : `About ${sizeText(v.bytes)}: too close to the ${max} limit to be sure it fits.`;
  if (v.fitsSecs > 0) first += ` Up to about ${fitsText(v.fitsSecs)} of this footage fits as it is.`;
  if (!fit) {
    return {
      title: "Too big to share as it is",
      lines: [first, `Tickreel can make a smaller copy that fits: an H.264 MP4, scaled down if that's needed. ${WHERE}`],
      offer: true,
    };
  }
  if (!fit.fit) {
    return {
      title: "Too big to share",
      lines: [
        first,
        `Even a smaller copy can't hold ${clock(fit.secs)} of it: up to about ${fitsText(fit.maxSecs)} can be shared. Set a shorter Begin–End range.`,
      ],
      offer: false,
    };
  }
  const f = fit.fit;
  const expected = Math.min(Math.floor(v.maxBytes / 100) * 95, ((f.videoKbps + 128) * 1000 * fit.secs) / 8);
  const fps = f.fps ? `, ${f.fps} frames a second` : "";
  const how = f.scaled
    ? `at ${f.width}×${f.height}${fps} (scaled down from ${fit.width}×${fit.height}, so it stays sharp at that size)`
    : `at its full size (${f.width}×${f.height})${fps} and a lower bitrate`;
  return {
    title: "Too big to share as it is",
    lines: [first, `Tickreel can make a smaller copy that fits: an H.264 MP4 ${how}, about ${sizeText(expected)}. ${WHERE}`],
    offer: true,
  };
}

/** Shows the question; true when the smaller copy is wanted. */
function askBig(question: BigQuestion): Promise<boolean> {
  return new Promise((resolve) => {
    const buttons = el("div", "buttons");
    const dlg = dialog({
      className: "dialog dialog-small dialog-share-big",
      labelledBy: "share-big-title",
      content: [
        el("h2", { id: "share-big-title", textContent: question.title }),
        el("div", { id: "share-big-body" }, ...question.lines.map((line) => el("p", "share-big-line", line))),
        buttons,
      ],
    });
    const close = (yes: boolean) => {
      dlg.close?.();
      dlg.remove();
      resolve(yes);
    };
    const add = (label: string, cls: string, yes: boolean) => buttons.append(button(label, cls, () => close(yes)));
    if (question.offer) {
      add("Cancel", "btn", false);
      add("Make a smaller copy & share", "btn primary", true);
    } else {
      add("OK", "btn primary", false);
    }
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      close(false);
    });
    dlg.addEventListener("keydown", (e) => {
      e.stopPropagation();
      if (e.key === "Escape") close(false);
    });
    document.body.append(dlg);
    showModal(dlg);
    dlg.tabIndex = -1;
    dlg.focus();
  });
}

export interface ShareButtonDeps {
  /** The page's store: the button's size and verdict follow the range chosen and the share status. */
  page: PageStore;
  /** The playhead: with no range chosen the button acts around it. */
  player: Pick<Player, "onReadout">;
  card: ShareCard;
  /** The range a save takes, the save that shares once done, and the toast that tells where a save went. */
  saves: Pick<SaveActions, "rangeToSave" | "saveAndShare" | "savedToast">;
  recorded: (range: SaveRange) => string[] | null;
  makeSmall: (range: SaveRange, audio: string[] | undefined, done: (path: string) => void) => void;
  toast: ShowToast;
}

export class ShareButton {
  asking = false;
  private readonly button = byId<HTMLButtonElement>("btn-share");
  private readonly size = byId("share-size");
  private drawn = "";

  constructor(private readonly deps: ShareButtonDeps) {
    this.button.addEventListener("click", () => void this.click());
    deps.page.subscribe((change) => {
      if (change === "range" || change === "status") this.render();
    });
    deps.player.onReadout(() => this.render());
    deps.page.holdRefreshWhile(() => this.asking);
  }

  private possible(): ShareStatus | null {
    // A friend's replay hands over no share status: the button hides.
    const status = this.deps.page.friend ? null : this.deps.page.shareStatus;
    return status?.enabled && status.available ? status : null;
  }

  private judge(limits: Limits): { est: Estimate | null; verdict: Verdict } | null {
    const model = this.deps.page.model;
    const range = this.deps.saves.rangeToSave();
    if (!model || !range) return null;
    const est = estimate(model.segments, range.start, range.end);
    return { est, verdict: verdict(est, range.end - range.start, limits) };
  }

  render(): void {
    const status = this.possible();
    this.button.hidden = !status;
    if (!status) return;
    const judged = this.judge(limitsOf(status));
    const size = judged?.est ? sizeText(judged.est.bytes) : "";
    const title = judged ? buttonTitle(judged.verdict, judged.est) : buttonTitle({ kind: "ok" }, null);
    const kind = judged?.verdict.kind ?? "ok";
    const key = `${size}|${title}|${kind}`;
    if (key === this.drawn) return;
    this.drawn = key;
    this.size.textContent = size;
    this.button.title = title;
    this.button.classList.toggle("over", kind !== "ok");
  }

  async click(): Promise<void> {
    const status = this.possible();
    const range = this.deps.saves.rangeToSave();
    if (this.asking || !status || !range || range.end - range.start < 0.5 || !this.deps.page.model) return;
    if (isRunning(status.job)) {
      this.deps.toast("Another clip is being shared; wait for it to finish");
      return;
    }
    const first = this.judge(limitsOf(status));
    if (first?.verdict.kind === "ok") return void this.deps.saves.saveAndShare(range);
    this.asking = true;
    try {
      let judged = first;
      try {
        judged = this.judge(limitsOf(await api.shareLimits())) ?? first;
      } catch {
        // The status's limits stand.
      }
      if (!judged || judged.verdict.kind === "ok") return void this.deps.saves.saveAndShare(range);
      await this.offerSmaller(range, judged.verdict);
    } finally {
      this.asking = false;
    }
  }

  private async offerSmaller(range: SaveRange, v: Verdict): Promise<void> {
    let fit: FitAnswer | null = null;
    const model = this.deps.page.model;
    if (v.kind === "big" && model) {
      fit = await api.shareFit(model.snapshot, range.start, range.end).catch(() => null);
    }
    if (!(await askBig(bigQuestion(v, fit)))) return;
    const picked = await this.soundForCopy(range);
    if (!picked) return;
    this.deps.makeSmall(range, picked.audio, (path) => void this.shareCopy(path, picked.choice));
  }

  /** The copy's sound and the share's choice, asking about voices; null when cancelled. */
  private async soundForCopy(range: SaveRange): Promise<{ audio: string[] | undefined; choice: ShareChoice } | null> {
    const recorded = this.deps.recorded(range);
    const voices = recorded ? recorded.filter((s) => s === "discord" || s === "mic") : null;
    if (voices && voices.length === 0) return { audio: undefined, choice: { voices: [] } };
    const fileLine = range.label ? `A smaller copy of ${range.label}` : "A smaller copy of this range";
    if (!voices) {
      const answer = await askSoundQuestion(
        {
          kind: "unknown",
          title: "This recording's sound may include voices",
          options: [],
          note: "Tickreel doesn't know which sound this recording has: it may have Discord voices or your microphone. Everyone with the link hears what you share.",
        },
        fileLine,
      );
      if (!answer) return null;
      return "allSound" in answer ? { audio: undefined, choice: { allSound: true } } : { audio: [], choice: {} };
    }
    const question = soundQuestion({ voices, together: false, unknown: false });
    const answer = question ? await askSoundQuestion(question, fileLine) : { voices: [] };
    if (!answer || !("voices" in answer)) return null;
    const chosen = answer.voices.filter((v): v is "discord" | "mic" => (voices as string[]).includes(v));
    const keep = ["game", ...chosen];
    const audio = recorded && keep.length === recorded.length ? undefined : keep;
    return { audio, choice: { voices: chosen } };
  }

  private async shareCopy(path: string, choice: ShareChoice): Promise<void> {
    const result = await this.deps.card.share(path, true, choice);
    const name = fileName(path);
    if (result === "started") return;
    if (result === "cancelled") this.deps.saves.savedToast(`Saved ${name} (not shared)`, path);
    else this.deps.saves.savedToast(`Saved ${name}, but couldn't share it: ${result.error}`, path);
  }
}
