// The pencil: a canvas over the video where the user draws pen strokes, arrows and circles that show
// for a few seconds at their moment, a tool bar under or inside the stage, and the keys it takes while on.

import type { PageStore } from "../page/page_store";
import { button, el } from "../base/dom";
import { iconNode } from "../base/icons";
import {
  checkDrawing, COLOURS, DrawingLayer, drawingStore, NEW_DRAWING_MS, newDrawingId, opacityAt, simplifyStroke, TOOLS,
  type Colour, type Drawing, type DrawingStore, type Point, type Tool,
} from "../model/drawings";

export interface PencilChoice {
  tool: Tool;
  color: Colour;
  width: 1 | 2 | 3;
}

export interface PencilDeps {
  /** The page's store: the pencil takes each replay opened with its drawings. */
  page: PageStore;
  video: HTMLVideoElement;
  stage: HTMLElement;
  button: HTMLButtonElement;
  /** The playhead's time in the video. */
  playhead: () => number;
  /** A replay with footage is open and the live view is off. */
  usable: () => boolean;
  toast: (text: string) => void;
  recall: () => Partial<PencilChoice>;
  remember: (choice: PencilChoice) => void;
}

interface Stroke {
  pointer: number;
  tool: Tool;
  ts: number;
  points: Array<[number, number]>;
  round: boolean;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const NOT_USABLE = "The pencil draws on a replay: open one (it isn't there in the live view)";
const WIDTH_FRACTIONS: Record<1 | 2 | 3, number> = { 1: 0.004, 2: 0.007, 3: 0.012 };
const OUTLINE = "rgba(0, 0, 0, 0.55)";
const HEAD_ANGLE = 0.45;
const UNDER_STAGE_BELOW_PX = 560;

export class Pencil {
  private choice: PencilChoice;
  private layer: DrawingLayer | null = null;
  private replayKey = "";
  private clipDrawings: Drawing[] = [];
  private isOn = false;
  private stroke: Stroke | null = null;
  private notice = "";
  private frame = 0;
  private sleep = 0;
  private drewSomething = false;
  readonly canvas: HTMLCanvasElement;
  readonly bar: HTMLElement;
  private readonly note: HTMLElement;

  constructor(private readonly deps: PencilDeps) {
    const { page } = deps;
    page.subscribe((change) => {
      if (change !== "ready") return;
      const id = page.entryId ?? undefined;
      // A friend's replay data brings its own drawings (0 to the clip's length), shown but never changed.
      const clip = page.friend?.drawings.flatMap((d) => checkDrawing(d, 0, Infinity) ?? []) ?? [];
      this.setReplay(id ? `kept:${id}` : "buffer", clip, drawingStore(id));
    });
    const stored = deps.recall();
    this.choice = {
      tool: TOOLS.includes(stored.tool as Tool) ? (stored.tool as Tool) : "pen",
      color: stored.color && stored.color in COLOURS ? stored.color : "red",
      width: stored.width === 1 || stored.width === 3 ? stored.width : 2,
    };
    deps.button.classList.add("pencil-btn");
    deps.button.title = "Pencil: draw on the video to point something out; it shows for a few seconds at that moment (D)";
    deps.button.setAttribute("aria-pressed", "false");
    deps.button.addEventListener("click", () => this.toggle());
    this.canvas = el("canvas", { id: "pencil-canvas" });
    deps.video.after(this.canvas);
    this.note = el("span", { className: "pb-note" });
    this.bar = this.makeBar();
    deps.stage.append(this.bar);
    this.wireCanvas();
    this.wireVideo();
    new ResizeObserver(() => this.refresh()).observe(deps.stage);
    this.render();
  }

  get on(): boolean {
    return this.isOn;
  }

  get drawing(): boolean {
    return this.stroke !== null;
  }

  /** A new replay: its key ("buffer" or "kept:{id}"), a friend's drawings shown as they are, its store. */
  setReplay(key: string, clipDrawings: Drawing[], store: DrawingStore | null): void {
    this.clipDrawings = clipDrawings;
    if (key !== this.replayKey || !store) {
      this.replayKey = key;
      this.layer = store ? new DrawingLayer(store, this.deps.toast) : null;
      this.layer?.onChange(() => this.refresh());
      void this.layer?.reload();
    }
    if (this.isOn && !this.deps.usable()) this.toggle(false);
    this.refresh();
  }

  toggle(wanted = !this.isOn): void {
    if (wanted && (!this.layer || !this.deps.usable())) {
      this.deps.toast(NOT_USABLE);
      wanted = false;
    }
    this.isOn = wanted;
    if (wanted) {
      this.deps.video.pause();
      this.placeBar();
    } else {
      this.stroke = null;
    }
    this.notice = "";
    this.refresh();
  }

  undo(): void {
    this.layer?.undo();
  }

  /** Clears the user's drawings showing at the playhead. */
  clear(): void {
    const at = this.nowMs();
    if (at !== null) this.layer?.apply({ op: "clear", at: Math.floor(at) });
  }

  settled(): Promise<void> {
    return this.layer?.settled() ?? Promise.resolve();
  }

  reload(): Promise<void> {
    return this.layer?.reload() ?? Promise.resolve();
  }

  /** How many drawings, the friend's and the user's, show some time within [from, to) (ms). */
  countIn(from: number, to: number): number {
    return [...this.clipDrawings, ...(this.layer?.drawings ?? [])].filter((d) => d.ts < to && d.ts + d.dur > from).length;
  }

  /** A key while the main view has focus; true when the pencil took it. */
  key(e: KeyboardEvent): boolean {
    const k = e.key;
    const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
    if (!this.isOn) {
      if (plain && (k === "d" || k === "D")) return this.took(e, () => this.toggle(true));
      return false;
    }
    if (this.stroke) return this.took(e, () => {});
    if (e.ctrlKey && (k === "z" || k === "Z")) return this.took(e, () => this.undo());
    if (e.ctrlKey && (k === "s" || k === "S")) return this.took(e, () => {});
    if (!plain || ["Tab", "Enter", "PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown", "ContextMenu"].includes(k)) return false;
    if (/^F\d{1,2}$/.test(k)) return false;
    if (k === "d" || k === "D" || k === "Escape") return this.took(e, () => this.toggle(false));
    if (k === " ") {
      return this.took(e, () => {
        this.toggle(false);
        void this.deps.video.play().catch(() => {});
      });
    }
    if (k === "ArrowLeft" || k === "ArrowRight") return false;
    return this.took(e, () => {});
  }

  refresh(): void {
    this.renderBar();
    this.render();
  }

  private took(e: KeyboardEvent, act: () => void): boolean {
    e.preventDefault();
    e.stopPropagation();
    act();
    return true;
  }

  private nowMs(): number | null {
    return this.deps.page.model?.tToTs(this.deps.playhead()) ?? null;
  }

  // ---- The bar

  private makeBar(): HTMLElement {
    const bar = document.createElement("div");
    bar.id = "pencil-bar";
    bar.className = "pencil-bar";
    bar.setAttribute("role", "toolbar");
    bar.setAttribute("aria-label", "Pencil");
    bar.hidden = true;
    const group = (label: string, buttons: HTMLButtonElement[]) => {
      const g = document.createElement("span");
      g.className = "pb-group";
      g.setAttribute("role", "group");
      g.setAttribute("aria-label", label);
      g.append(...buttons);
      return g;
    };
    const toolButton = (text: string, title: string, data: Record<string, string>, act: () => void) => {
      const b = button(text, "btn pb-btn", act, { title });
      Object.assign(b.dataset, data);
      return b;
    };
    const pick = (change: Partial<PencilChoice>) => () => {
      this.choice = { ...this.choice, ...change };
      this.deps.remember(this.choice);
      this.refresh();
    };
    const toolTitles: Record<Tool, string> = { pen: "Pen", arrow: "Arrow", circle: "Circle (Shift: round)" };
    const toolNames: Record<Tool, string> = { pen: "Pen", arrow: "Arrow", circle: "Circle" };
    const tools = TOOLS.map((t) => toolButton(toolNames[t], toolTitles[t], { tool: t }, pick({ tool: t })));
    const swatches = (Object.keys(COLOURS) as Colour[]).map((c) => {
      const name = c.charAt(0).toUpperCase() + c.slice(1);
      const b = toolButton("", name, { color: c }, pick({ color: c }));
      b.classList.add("pb-swatch");
      b.style.background = COLOURS[c];
      b.setAttribute("aria-label", name);
      return b;
    });
    const widths = (["Thin", "Medium", "Thick"] as const).map((w, i) =>
      toolButton(w, w, { width: String(i + 1) }, pick({ width: (i + 1) as 1 | 2 | 3 })));
    const undo = toolButton("Undo", "Undo (Ctrl+Z)", { act: "undo" }, () => this.undo());
    const clear = toolButton("", "Clear: your drawings showing now", { act: "clear" }, () => this.clear());
    clear.replaceChildren(iconNode("trash"));
    const done = toolButton("Done", "Done (D or Esc)", { act: "done" }, () => this.toggle(false));
    bar.append(group("Tool", tools), group("Colour", swatches), group("Width", widths), undo, clear, done, this.note);
    return bar;
  }

  private placeBar(): void {
    const width = this.deps.stage.clientWidth;
    this.bar.classList.toggle("pb-under", width > 0 && width < UNDER_STAGE_BELOW_PX);
  }

  private renderBar(): void {
    this.deps.button.setAttribute("aria-pressed", String(this.isOn));
    this.deps.button.classList.toggle("on", this.isOn);
    this.canvas.classList.toggle("on", this.isOn);
    this.bar.hidden = !this.isOn;
    for (const b of this.bar.querySelectorAll<HTMLButtonElement>("button")) {
      const { tool, color, width, act } = b.dataset;
      const pressed = tool === this.choice.tool || color === this.choice.color || width === String(this.choice.width);
      if (tool || color || width) b.setAttribute("aria-pressed", String(pressed));
      if (act === "undo") b.disabled = !this.layer?.canUndo;
      if (act === "clear") b.disabled = !this.ownShowingNow();
    }
    const layer = this.layer;
    const full = !!layer && layer.full;
    this.bar.classList.toggle("pb-full", full && !this.notice);
    if (this.notice) this.note.textContent = this.notice;
    else if (full && layer) this.note.textContent = `This replay holds at most ${layer.store.limit.toLocaleString("en-US")} drawings`;
    else if (layer && !layer.ready) this.note.textContent = "Loading the drawings…";
    else this.note.textContent = "";
  }

  private ownShowingNow(): boolean {
    const at = this.nowMs();
    return at !== null && !!this.layer?.drawings.some((d) => opacityAt(d, at) > 0);
  }

  // ---- Strokes

  /** Where the picture lies inside the video element (scaled to fit, centred), in CSS pixels. */
  private pictureBox(): Box {
    const v = this.deps.video;
    const w = v.clientWidth;
    const h = v.clientHeight;
    const vw = v.videoWidth || w;
    const vh = v.videoHeight || h;
    const scale = Math.min(w / vw, h / vh) || 1;
    const bw = vw * scale;
    const bh = vh * scale;
    return { x: v.offsetLeft + (w - bw) / 2, y: v.offsetTop + (h - bh) / 2, w: bw, h: bh };
  }

  private canvasPoint(e: PointerEvent): [number, number] {
    const r = this.canvas.getBoundingClientRect();
    return [e.clientX - r.left + this.canvas.offsetLeft, e.clientY - r.top + this.canvas.offsetTop];
  }

  private wireCanvas(): void {
    const c = this.canvas;
    c.addEventListener("pointerdown", (e) => {
      if (e.button !== 0 || !this.isOn || !this.layer || this.stroke) return;
      const p = this.canvasPoint(e);
      const box = this.pictureBox();
      if (p[0] < box.x || p[0] > box.x + box.w || p[1] < box.y || p[1] > box.y + box.h) return;
      const ts = this.nowMs();
      if (!this.layer.ready || ts === null) return;
      if (this.layer.full) return this.refresh();
      c.setPointerCapture(e.pointerId);
      this.stroke = { pointer: e.pointerId, tool: this.choice.tool, ts, points: [p, p], round: e.shiftKey };
      if (this.stroke.tool === "pen") this.stroke.points = [p];
      e.preventDefault();
    });
    c.addEventListener("pointermove", (e) => {
      const s = this.stroke;
      if (!s || e.pointerId !== s.pointer) return;
      const events = typeof e.getCoalescedEvents === "function" ? e.getCoalescedEvents() : [];
      for (const one of events.length ? events : [e]) this.extend(s, this.canvasPoint(one));
      s.round = e.shiftKey;
      this.scheduleRender();
    });
    c.addEventListener("pointerup", (e) => {
      const s = this.stroke;
      if (!s || e.pointerId !== s.pointer) return;
      const p = this.canvasPoint(e);
      if (s.tool === "pen") s.points.push(p);
      else s.points[1] = p;
      s.round = e.shiftKey;
      this.stroke = null;
      this.finish(s);
    });
    const drop = (e: PointerEvent) => {
      if (this.stroke && e.pointerId === this.stroke.pointer) {
        this.stroke = null;
        this.render();
      }
    };
    c.addEventListener("pointercancel", drop);
    c.addEventListener("lostpointercapture", drop);
  }

  private extend(s: Stroke, p: [number, number]): void {
    if (s.tool !== "pen") {
      s.points[1] = p;
      return;
    }
    const last = s.points[s.points.length - 1];
    if (!last || Math.hypot(p[0] - last[0], p[1] - last[1]) >= 0.5) s.points.push(p);
  }

  private finish(s: Stroke): void {
    const box = this.pictureBox();
    const toFraction = ([x, y]: [number, number]): Point => [(x - box.x) / box.w, (y - box.y) / box.h];
    let points: Point[];
    if (s.tool === "pen") {
      points = simplifyStroke(s.points.map(toFraction), box.w / box.h);
    } else {
      const a = s.points[0]!;
      const b = s.points[s.points.length - 1]!;
      if (Math.hypot(b[0] - a[0], b[1] - a[1]) < 1) return this.render();
      let end = b;
      if (s.tool === "circle" && s.round) {
        const side = Math.max(Math.abs(b[0] - a[0]), Math.abs(b[1] - a[1]));
        end = [a[0] + Math.sign(b[0] - a[0] || 1) * side, a[1] + Math.sign(b[1] - a[1] || 1) * side];
      }
      points = [toFraction(a), toFraction(end)].map(([x, y]): Point => [
        Math.round(Math.min(1, Math.max(0, x)) * 10000) / 10000, Math.round(Math.min(1, Math.max(0, y)) * 10000) / 10000,
      ]);
    }
    const drawing: Drawing = {
      id: newDrawingId(), ts: Math.floor(s.ts), dur: NEW_DRAWING_MS, tool: s.tool, color: this.choice.color,
      width: this.choice.width, points,
    };
    this.layer?.apply({ op: "add", drawing });
    this.render();
  }

  // ---- Showing

  private wireVideo(): void {
    const v = this.deps.video;
    v.addEventListener("play", () => {
      if (this.isOn) this.toggle(false);
      this.render();
    });
    for (const name of ["pause", "seeked", "ratechange", "emptied", "ended", "loadedmetadata", "resize", "timeupdate"]) {
      v.addEventListener(name, () => this.render());
    }
  }

  private scheduleRender(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  private render(): void {
    clearTimeout(this.sleep);
    const c = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(c.clientWidth * ratio);
    const h = Math.round(c.clientHeight * ratio);
    if (c.width !== w || c.height !== h) [c.width, c.height] = [w, h];
    const at = this.nowMs();
    const shown = at === null ? [] : [...this.clipDrawings, ...(this.layer?.drawings ?? [])].filter((d) => opacityAt(d, at) > 0);
    const ctx = c.getContext("2d");
    if (!ctx) return;
    if (!shown.length && !this.stroke && !this.drewSomething) return this.sleepUntilNext(at);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
    ctx.setTransform(ratio, 0, 0, ratio, -c.offsetLeft * ratio, -c.offsetTop * ratio);
    const box = this.pictureBox();
    for (const d of shown) drawShape(ctx, box, d.tool, d.color, d.width, d.points, opacityAt(d, at!));
    if (this.stroke) this.drawStroke(ctx, box, this.stroke);
    this.drewSomething = shown.length > 0 || !!this.stroke;
    if (this.drewSomething && !this.deps.video.paused) this.scheduleRender();
    else this.sleepUntilNext(at);
  }

  private drawStroke(ctx: CanvasRenderingContext2D, box: Box, s: Stroke): void {
    const fraction = ([x, y]: [number, number]): Point => [
      Math.min(1, Math.max(0, (x - box.x) / box.w)), Math.min(1, Math.max(0, (y - box.y) / box.h)),
    ];
    const points = s.tool === "pen" ? s.points.map(fraction) : [fraction(s.points[0]!), fraction(s.points[s.points.length - 1]!)];
    drawShape(ctx, box, s.tool, this.choice.color, this.choice.width, points, 1);
  }

  /** While playing and nothing shows, wakes at the next drawing's start. */
  private sleepUntilNext(at: number | null): void {
    const v = this.deps.video;
    if (at === null || v.paused) return;
    const next = [...this.clipDrawings, ...(this.layer?.drawings ?? [])].map((d) => d.ts).filter((ts) => ts > at);
    if (!next.length) return;
    const wait = (Math.min(...next) - at) / (v.playbackRate || 1);
    this.sleep = window.setTimeout(() => this.render(), Math.min(2 ** 31 - 1, Math.max(1, wait)));
  }
}

function drawShape(ctx: CanvasRenderingContext2D, box: Box, tool: Tool, color: Colour, width: 1 | 2 | 3, points: Point[],
  opacity: number): void {
  if (!points.length) return;
  const px = points.map(([x, y]): [number, number] => [box.x + x * box.w, box.y + y * box.h]);
  const line = Math.max(2, WIDTH_FRACTIONS[width] * box.h);
  ctx.save();
  ctx.globalAlpha = opacity;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const [style, lw] of [[OUTLINE, line + 3], [COLOURS[color], line]] as const) {
    ctx.strokeStyle = style;
    ctx.fillStyle = style;
    ctx.lineWidth = lw;
    tracePath(ctx, tool, px, lw);
  }
  ctx.restore();
}

function tracePath(ctx: CanvasRenderingContext2D, tool: Tool, px: Array<[number, number]>, lw: number): void {
  const a = px[0]!;
  const b = px[px.length - 1]!;
  if (tool === "circle") {
    ctx.beginPath();
    ctx.ellipse((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, Math.max(0.01, Math.abs(b[0] - a[0]) / 2),
      Math.max(0.01, Math.abs(b[1] - a[1]) / 2), 0, 0, Math.PI * 2);
    ctx.stroke();
    return;
  }
  if (tool === "pen" && px.every((p) => p[0] === a[0] && p[1] === a[1])) {
    ctx.beginPath();
    ctx.arc(a[0], a[1], lw / 2, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  if (tool === "arrow") return traceArrow(ctx, a, b, lw);
  ctx.beginPath();
  ctx.moveTo(a[0], a[1]);
  for (const p of px.slice(1)) ctx.lineTo(p[0], p[1]);
  ctx.stroke();
}

function traceArrow(ctx: CanvasRenderingContext2D, a: [number, number], b: [number, number], lw: number): void {
  const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const angle = Math.atan2(b[1] - a[1], b[0] - a[0]);
  const head = Math.min(Math.max(4 * lw, 10), length / 2);
  const depth = head * Math.cos(HEAD_ANGLE);
  ctx.beginPath();
  ctx.moveTo(a[0], a[1]);
  ctx.lineTo(b[0] - Math.cos(angle) * depth * 0.9, b[1] - Math.sin(angle) * depth * 0.9);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(b[0], b[1]);
  for (const side of [HEAD_ANGLE, -HEAD_ANGLE]) {
    ctx.lineTo(b[0] - Math.cos(angle + side) * head, b[1] - Math.sin(angle + side) * head);
  }
  ctx.closePath();
  ctx.fill();
}
