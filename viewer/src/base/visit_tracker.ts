// The user's visits to the window: when the page starts, comes back after a long time away, or shows again
// after being hidden. A visit learns whether the user touched anything or was interrupted early on, which is
// what the update popup asks before it dares to open.

export type VisitKind = "load" | "hotkey" | "return" | "restore";

export interface Visit {
  kind: VisitKind;
  start: number;
  /** Input from this time on counts for the visit. */
  inputFrom: number;
  inputSince: boolean;
  interrupted: boolean;
  decided: boolean;
}

const AWAY_FOR_RETURN_MS = 60_000;
const INPUT_BEFORE_MS = 300;
const DECIDE_AFTER_MS = 1200;
const DECIDE_EARLY_MS = 20;
const GRACE_MS = 1500;

export class VisitTracker {
  visit: Visit | null = null;
  private lastInput = -Infinity;
  private lastInterrupt = -Infinity;
  private awaySince: number | null = null;
  private wasHidden = false;

  /** `began` hears of every new visit, to look at it again once it can be decided. */
  constructor(private readonly began: (visit: Visit) => void = () => {}) {}

  startup(now: number, openedByHotkey: boolean, focused: boolean): void {
    this.begin(openedByHotkey ? "hotkey" : "load", now, 0);
    if (!focused) this.awaySince = now;
  }

  blur(now: number): void {
    this.awaySince ??= now;
  }

  /** True when a "return" visit began. */
  focus(now: number): boolean {
    const away = this.awaySince;
    this.awaySince = null;
    if (away === null || now - away < AWAY_FOR_RETURN_MS) return false;
    this.begin("return", now, now - INPUT_BEFORE_MS);
    return true;
  }

  hidden(now: number): void {
    this.wasHidden = true;
    this.awaySince ??= now;
  }

  /** True when a "restore" visit began. */
  visible(now: number): boolean {
    if (!this.wasHidden) return false;
    this.wasHidden = false;
    this.begin("restore", now, now - INPUT_BEFORE_MS);
    return true;
  }

  input(now: number): void {
    this.lastInput = now;
    if (this.visit && now >= this.visit.inputFrom) this.visit.inputSince = true;
  }

  interrupt(now: number): void {
    this.lastInterrupt = now;
    if (this.visit && now >= this.visit.inputFrom) this.visit.interrupted = true;
  }

  /** Within its first moments, before any input, a visit lets the banner change under the user's eyes. */
  inGrace(now: number): boolean {
    const v = this.visit;
    return !!v && v.kind !== "hotkey" && !v.inputSince && now - v.start <= GRACE_MS;
  }

  /** The visit when it is due for its one decision now; it is then marked decided. */
  takeDecision(now: number): Visit | null {
    const v = this.visit;
    if (!v || v.decided || now - v.start < DECIDE_AFTER_MS - DECIDE_EARLY_MS) return null;
    v.decided = true;
    return v;
  }

  private begin(kind: VisitKind, now: number, inputFrom: number): void {
    this.visit = {
      kind,
      start: now,
      inputFrom,
      inputSince: this.lastInput >= inputFrom,
      interrupted: this.lastInterrupt >= inputFrom,
      decided: false,
    };
    this.began(this.visit);
  }
}

export const VISIT_DECISION_MS = DECIDE_AFTER_MS;
