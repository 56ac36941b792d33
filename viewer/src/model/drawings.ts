// One replay's drawings in the viewer: the record and its checks, how a pen stroke is thinned, and the
// layer that keeps the list, the undo steps and the queue of changes sent to the program in order.

import { keptText } from "../api/outside_text";
import { api } from "../api/api";

export type Tool = "pen" | "arrow" | "circle";
export type Colour = "red" | "yellow" | "green" | "blue" | "white";
export type Point = [number, number];

export interface Drawing {
  id: string;
  ts: number;
  dur: number;
  tool: Tool;
  color: Colour;
  width: 1 | 2 | 3;
  points: Point[];
  author?: string;
}

export type DrawingOp =
  | { op: "add"; drawing: Drawing }
  | { op: "remove"; ids: string[] }
  | { op: "clear"; at?: number };

export const TOOLS: readonly Tool[] = ["pen", "arrow", "circle"];
export const COLOURS: Readonly<Record<Colour, string>> = {
  red: "#ff3b30", yellow: "#ffd60a", green: "#30d158", blue: "#3fa9ff", white: "#ffffff",
};
export const NEW_DRAWING_MS = 4000;
export const MAX_POINTS = 128;
const MAX_OPS_PER_SEND = 100;
const MAX_UNDO_STEPS = 100;
const FADE_MS = 600;

/** Where a replay's drawings are kept: the buffer's (2,000) or one saved replay's (300). */
export interface DrawingStore {
  readonly limit: number;
  load(): Promise<Drawing[]>;
  save(ops: DrawingOp[]): Promise<void>;
}

export function drawingStore(kept?: string): DrawingStore {
  return {
    limit: kept ? 300 : 2000,
    load: async () => {
      const answer = await api.drawings(kept);
      return Array.isArray(answer.drawings) ? answer.drawings.flatMap((d) => checkDrawing(d, -Infinity, Infinity) ?? []) : [];
    },
    save: (ops) => api.saveDrawings(kept, ops),
  };
}

/** 16 lower-case hexadecimal digits from 8 random bytes. */
export function newDrawingId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The drawing's opacity at moment t (ms): 0 when it doesn't show, fading over its last 600 ms (or half). */
export function opacityAt(d: Drawing, t: number): number {
  if (!(d.ts - 1 <= t && t < d.ts + d.dur)) return 0;
  const fade = Math.min(FADE_MS, d.dur / 2);
  const left = d.ts + d.dur - t;
  return left >= fade ? 1 : Math.max(0, left / fade);
}

const round4 = (v: number) => Math.round(v * 10000) / 10000;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function perpendicular(p: Point, a: Point, b: Point, aspect: number): number {
  const [px, py, ax, ay, bx, by] = [p[0] * aspect, p[1], a[0] * aspect, a[1], b[0] * aspect, b[1]];
  const dx = bx - ax;
  const dy = by - ay;
  const len = Math.hypot(dx, dy);
  if (len === 0) return Math.hypot(px - ax, py - ay);
  return Math.abs(dy * px - dx * py + bx * ay - by * ax) / len;
}

function douglasPeucker(points: Point[], aspect: number, tolerance: number): Point[] {
  if (points.length < 3) return points.slice();
  const keep = new Array<boolean>(points.length).fill(false);
  keep[0] = keep[points.length - 1] = true;
  const stack: Array<[number, number]> = [[0, points.length - 1]];
  while (stack.length) {
    const [from, to] = stack.pop()!;
    let worst = -1;
    let at = -1;
    for (let i = from + 1; i < to; i++) {
      const d = perpendicular(points[i]!, points[from]!, points[to]!, aspect);
      if (d > worst) [worst, at] = [d, i];
    }
    if (at >= 0 && worst > tolerance) {
      keep[at] = true;
      stack.push([from, at], [at, to]);
    }
  }
  return points.filter((_, i) => keep[i]);
}

/** A pen stroke (fractions of the picture) thinned to at most 128 points, ends kept. */
export function simplifyStroke(raw: Point[], aspect: number, tolerance = 0.0012): Point[] {
  const points = raw.filter((p, i) => i === 0 || p[0] !== raw[i - 1]![0] || p[1] !== raw[i - 1]![1]);
  let best = douglasPeucker(points, aspect, tolerance);
  if (best.length > MAX_POINTS) {
    let low = tolerance;
    let high = tolerance * 2;
    let result = douglasPeucker(points, aspect, high);
    for (let i = 0; i < 40 && result.length > MAX_POINTS; i++) {
      low = high;
      high *= 2;
      result = douglasPeucker(points, aspect, high);
    }
    if (result.length <= MAX_POINTS) best = result;
    for (let i = 0; i < 12; i++) {
      const mid = (low + high) / 2;
      const tried = douglasPeucker(points, aspect, mid);
      if (tried.length <= MAX_POINTS) {
        best = tried;
        high = mid;
      } else {
        low = mid;
      }
    }
  }
  if (best.length > MAX_POINTS) {
    const n = best.length;
    const all = best;
    best = Array.from({ length: MAX_POINTS }, (_, i) => all[Math.round((i * (n - 1)) / (MAX_POINTS - 1))]!);
  }
  return best.map(([x, y]) => [round4(clamp01(x)), round4(clamp01(y))]);
}

const ID_RULE = /^[A-Za-z0-9_-]{1,32}$/;
const keptAuthor = (v: unknown): string | undefined => keptText(v, 40);

function checkPoints(v: unknown, tool: Tool): Point[] | null {
  if (!Array.isArray(v) || v.length > MAX_POINTS) return null;
  const points: Point[] = [];
  for (const p of v) {
    if (!Array.isArray(p) || p.length !== 2) return null;
    const [x, y] = p as unknown[];
    if (typeof x !== "number" || typeof y !== "number" || !(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return null;
    points.push([round4(x), round4(y)]);
  }
  return (tool === "pen" ? points.length >= 1 : points.length === 2) ? points : null;
}

/** The drawing `value` holds when it is one the program takes with its moment in [lo, hi]; else null. */
export function checkDrawing(value: unknown, lo: number, hi: number): Drawing | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const { id, ts, dur, tool, color, width } = v;
  if (typeof id !== "string" || !ID_RULE.test(id)) return null;
  if (typeof ts !== "number" || !Number.isFinite(ts) || ts < lo || ts > hi) return null;
  if (typeof dur !== "number" || !(dur >= 100 && dur <= 60000)) return null;
  if (!TOOLS.includes(tool as Tool) || typeof color !== "string" || !(color in COLOURS)) return null;
  if (width !== 1 && width !== 2 && width !== 3) return null;
  const points = checkPoints(v.points, tool as Tool);
  if (!points) return null;
  const drawing: Drawing = { id, ts: Math.round(ts), dur: Math.round(dur), tool: tool as Tool, color: color as Colour, width, points };
  const author = keptAuthor(v.author);
  if (author !== undefined) drawing.author = author;
  return drawing;
}

interface Applied {
  list: Drawing[];
  inverse: DrawingOp[];
  changed: boolean;
}

function showsAt(d: Drawing, at: number): boolean {
  return d.ts - 1 <= at && at < d.ts + d.dur;
}

/** The list after one operation, with the operations that undo it. */
export function applyOp(list: Drawing[], op: DrawingOp): Applied {
  if (op.op === "add") {
    const at = list.findIndex((d) => d.id === op.drawing.id);
    if (at < 0) return { list: [...list, op.drawing], inverse: [{ op: "remove", ids: [op.drawing.id] }], changed: true };
    const next = list.slice();
    next[at] = op.drawing;
    return { list: next, inverse: [{ op: "add", drawing: list[at]! }], changed: true };
  }
  const goes = (d: Drawing) => (op.op === "remove" ? op.ids.includes(d.id) : op.at === undefined || showsAt(d, op.at));
  const gone = list.filter(goes);
  return {
    list: list.filter((d) => !goes(d)),
    inverse: gone.map((drawing) => ({ op: "add", drawing })),
    changed: gone.length > 0,
  };
}

export class DrawingLayer {
  drawings: Drawing[] = [];
  private undoSteps: DrawingOp[][] = [];
  private queue: DrawingOp[] = [];
  private sending: Promise<void> | null = null;
  private loads = 0;
  private loading = false;
  private loadedOnce = false;
  private readonly listeners: Array<() => void> = [];

  constructor(readonly store: DrawingStore, private readonly toast: (text: string) => void) {}

  get ready(): boolean {
    return this.loadedOnce && !this.loading;
  }

  get full(): boolean {
    return this.drawings.length >= this.store.limit;
  }

  get canUndo(): boolean {
    return this.undoSteps.length > 0;
  }

  onChange(listener: () => void): void {
    this.listeners.push(listener);
  }

  /** Adds, removes or clears; false when refused (not ready, over the limit, or nothing to take away). */
  apply(op: DrawingOp): boolean {
    if (!this.ready) return false;
    const applied = applyOp(this.drawings, op);
    if (!applied.changed || applied.list.length > this.store.limit) return false;
    this.undoSteps.push(applied.inverse);
    if (this.undoSteps.length > MAX_UNDO_STEPS) this.undoSteps.shift();
    this.take(applied.list, [op]);
    return true;
  }

  undo(): boolean {
    const step = this.undoSteps.pop();
    if (!step || !this.ready) return false;
    let list = this.drawings;
    for (const op of step) list = applyOp(list, op).list;
    this.take(list, step);
    return true;
  }

  /** Resolves once every change made so far has been sent. */
  async settled(): Promise<void> {
    while (this.sending) await this.sending;
  }

  /** Loads the list again once sending has finished; the latest load wins and the undo steps go. */
  async reload(): Promise<void> {
    const mine = ++this.loads;
    this.loading = true;
    this.changed();
    await this.settled();
    let list: Drawing[] = [];
    try {
      list = await this.store.load();
    } catch {
      // A failed load shows no drawings.
    }
    if (mine !== this.loads) return;
    this.drawings = list;
    this.undoSteps = [];
    this.loading = false;
    this.loadedOnce = true;
    this.changed();
  }

  private take(list: Drawing[], ops: DrawingOp[]): void {
    this.drawings = list;
    this.queue.push(...ops);
    this.changed();
    if (!this.sending) this.sending = this.send().finally(() => (this.sending = null));
  }

  private async send(): Promise<void> {
    while (this.queue.length) {
      const batch = this.queue.splice(0, MAX_OPS_PER_SEND);
      try {
        await this.store.save(batch);
      } catch (e) {
        this.queue = [];
        const message = (e as Error)?.message;
        this.toast(message ? `Couldn't keep that drawing: ${message}` : "The drawing couldn't be kept");
        this.sending = null;
        void this.reload();
        return;
      }
    }
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
