// The game as it is now, over the player's stage, from the recorder's live stream. Starting the recorder's
// live picture makes the game hitch, so the stream runs only after the user asked, stays on standby while
// the view is out of sight, and is let go after 30 s unseen.

import { apiBase } from "../api/api";
import { button } from "../base/dom";
import type { LiveView } from "./playback";
import type { PageStore } from "../page/page_store";

const STANDBY_MS = 30_000;
const HIDDEN_LETS_GO_MS = 1000;
const INTERVAL_MS = 1000;
const REFRESH_EVERY = 4;
const POINTER_PAUSE_MS = 2000;
const BACK_OFF_MS = [500, 1000, 2000, 5000];
const DECODER_ERROR_LIMIT = 2;
const DELTA_QUEUE_LIMIT = 2;
const CHUNK_STEP_US = 33_333;
const PROBE_CODEC = "avc1.64001f";
/** A part larger than this is not one the recorder sends: the connection is dropped and made again. */
export const PART_CAP_BYTES = 16 * 1024 * 1024;

export interface StreamState {
  state?: string;
  codec?: string;
  config?: { codec: string; description: string };
  error?: string;
}

export interface StreamPart {
  type: string;
  key: boolean;
  body: Uint8Array;
}

const CRLFCRLF = [13, 10, 13, 10];

function findHeaderEnd(buf: Uint8Array, from: number): number {
  outer: for (let i = from; i + 4 <= buf.length; i++) {
    for (let j = 0; j < 4; j++) if (buf[i + j] !== CRLFCRLF[j]) continue outer;
    return i;
  }
  return -1;
}

/** Cuts the stream's body into parts: a header block ended by an empty line, then content-length bytes. */
export class MultipartReader {
  private buf = new Uint8Array(0);

  /** The whole parts the chunk completes. Throws when a part would pass the cap. */
  push(chunk: Uint8Array): StreamPart[] {
    const joined = new Uint8Array(this.buf.length + chunk.length);
    joined.set(this.buf);
    joined.set(chunk, this.buf.length);
    this.buf = joined;
    const parts: StreamPart[] = [];
    let start = 0;
    for (;;) {
      const end = findHeaderEnd(this.buf, start);
      if (end < 0) {
        if (this.buf.length - start > PART_CAP_BYTES) throw new Error("A live part passed its size limit");
        break;
      }
      const headers = readHeaders(new TextDecoder().decode(this.buf.subarray(start, end)));
      const lengthText = headers.get("content-length") ?? "";
      if (!/^\d+$/.test(lengthText)) {
        start = end + 4;
        continue;
      }
      const length = Number(lengthText);
      if (length > PART_CAP_BYTES) throw new Error("A live part passed its size limit");
      const bodyStart = end + 4;
      if (this.buf.length < bodyStart + length) break;
      parts.push({
        type: headers.get("content-type") ?? "",
        key: headers.get("x-key") === "1",
        body: this.buf.slice(bodyStart, bodyStart + length),
      });
      start = bodyStart + length;
    }
    this.buf = this.buf.slice(start);
    return parts;
  }
}

function readHeaders(block: string): Map<string, string> {
  const headers = new Map<string, string>();
  for (const line of block.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon < 1) continue;
    headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  return headers;
}

/** The picture width to ask for: the view's CSS width × pixel ratio, rounded, within [320, 1280], even. */
export function requestedWidth(cssWidth: number, ratio: number): number {
  const px = Math.min(1280, Math.max(320, Math.round(cssWidth * ratio)));
  return px - (px % 2);
}

export function backOffMs(retries: number): number {
  return BACK_OFF_MS[Math.min(retries, BACK_OFF_MS.length - 1)]!;
}

/** The message's title and text for the view's state; null for "live". */
export function liveMessage(armed: boolean, s: StreamState | null): [string, string] | null {
  if (!armed) {
    return ["Live view stopped", "It stops when you're away from it for a while, and starts again only when you ask: starting it makes the game hitch for a moment."];
  }
  switch (s?.state) {
    case "live": return null;
    case "paused": return ["Recording is paused", "Resume recording to see the game live."];
    case "stopped": return ["Not recording", "Nothing is being recorded, so there's no game to show. Start recording to see it live."];
    case "diskfull": return ["The recordings drive is almost full", "Recording is paused until there's room again; the top bar says how to make some."];
    case "closed": return ["RuneLite isn't open", "The game shows here live once it is."];
    case "minimized": return ["RuneLite is minimized", "The game shows here live once it's back on screen."];
    case "waiting": return ["RuneLite isn't being recorded yet", "The game shows here live once it is."];
    case "failed": return ["Can't show the game live", s.error ?? ""];
    case "starting": return ["", "Starting the live view\u2026"];
    default: return ["Can't reach the recorder", "The Tickreel app isn't running or its port is blocked."];
  }
}

export type LinkMode = "watch" | "standby" | null;

export interface LiveOptions {
  holdOver?: HTMLElement[];
  refresh?: () => void;
  covered?: () => boolean;
  /** The page's store: a refresh waits while it is held. */
  page?: Pick<PageStore, "refreshHeld">;
  resume?: () => void;
  start?: () => void;
}

interface Connection {
  mode: Exclude<LinkMode, null>;
  abort: AbortController;
}

function hexBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

type Decoder = {
  state: string;
  decodeQueueSize: number;
  configure(c: unknown): void;
  decode(chunk: unknown): void;
  close(): void;
};

/** The live view: a canvas over the stage, fed by GET /api/live/stream while the user wants it. */
export class LiveViewer implements LiveView {
  private shown = false;
  private armed = false;
  private lastSeen = 0;
  private conn: Connection | null = null;
  private streamState: StreamState | null = { state: "starting" };
  private timer = 0;
  private hiddenAt: number | null = null;
  private ticks = 0;
  private pointerAt = 0;
  private retries = 0;
  private notBefore = 0;
  private decoder: Decoder | null = null;
  private decoderKey = "";
  private waitKey = true;
  private chunkTime = 0;
  private decoderErrors = 0;
  private h264Probe: Promise<boolean> | null = null;
  private undrawn: Uint8Array | null = null;
  private drawing = false;
  private readonly root: HTMLDivElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly msg: HTMLDivElement;
  private readonly msgTitle: HTMLElement;
  private readonly msgText: HTMLElement;
  private readonly resumeButton: HTMLButtonElement;
  private readonly startButton: HTMLButtonElement;

  constructor(stage: HTMLElement, private readonly options: LiveOptions = {}) {
    this.root = document.createElement("div");
    this.root.className = "live-view";
    this.root.hidden = true;
    this.canvas = document.createElement("canvas");
    this.canvas.className = "live-canvas";
    this.canvas.setAttribute("aria-label", "The game, live");
    const badge = document.createElement("div");
    badge.className = "live-badge";
    badge.textContent = "Live";
    badge.title = "The game as it is now. Scrub, click a kill or press Space to watch the replay";
    this.msg = document.createElement("div");
    this.msg.className = "live-msg";
    this.msg.setAttribute("role", "status");
    this.msgTitle = document.createElement("b");
    this.msgText = document.createElement("p");
    this.resumeButton = button(
      "Watch live",
      "live-resume",
      () => {
        if (options.resume) options.resume();
        else this.show(true, true);
      },
      { title: "Show the game as it is now (L)" },
    );
    this.startButton = button("Start recording", "live-start", () => options.start?.());
    this.msg.append(this.msgTitle, this.msgText, this.resumeButton, this.startButton);
    this.root.append(this.canvas, badge, this.msg);
    stage.append(this.root);
    for (const el of options.holdOver ?? []) el.addEventListener("pointermove", () => (this.pointerAt = Date.now()));
    document.addEventListener("visibilitychange", () => this.onVisibility());
    this.render();
  }

  get on(): boolean {
    return this.shown;
  }

  show(on: boolean, arm = false): void {
    if (arm) {
      this.armed = true;
      this.lastSeen = Date.now();
    }
    if (on !== this.shown) {
      this.shown = on;
      this.root.hidden = !on;
      this.ticks = 0;
      if (!on) this.canvas.classList.remove("has-picture");
    }
    this.decide();
    this.render();
  }

  private get visible(): boolean {
    return !document.hidden && !(this.options.covered?.() ?? false);
  }

  private onVisibility(): void {
    if (document.hidden) {
      this.hiddenAt = Date.now();
    } else if (this.hiddenAt !== null) {
      const away = Date.now() - this.hiddenAt;
      this.hiddenAt = null;
      if (away >= HIDDEN_LETS_GO_MS && this.armed) this.letGo();
    }
    this.decide();
  }

  private mode(): LinkMode {
    if (this.shown && this.visible) this.lastSeen = Date.now();
    if (!this.armed || document.hidden) return null;
    if (this.shown && !(this.options.covered?.() ?? false)) return "watch";
    if (Date.now() - this.lastSeen < STANDBY_MS) return "standby";
    return null;
  }

  private letGo(): void {
    this.armed = false;
    this.close();
    this.render();
  }

  private decide(): void {
    const mode = this.mode();
    if (!mode && this.armed && !document.hidden) {
      this.letGo();
      return;
    }
    if (this.conn && this.conn.mode !== mode) this.close();
    if (mode && !this.conn && Date.now() >= this.notBefore) void this.connect(mode);
    document.documentElement.classList.toggle("live-on", this.conn?.mode === "watch");
    this.runTimer();
  }

  private runTimer(): void {
    const wanted = this.shown || this.armed;
    if (wanted && !this.timer) this.timer = window.setInterval(() => this.interval(), INTERVAL_MS);
    if (!wanted && this.timer) {
      window.clearInterval(this.timer);
      this.timer = 0;
    }
  }

  private interval(): void {
    this.decide();
    this.ticks += 1;
    if (this.ticks % REFRESH_EVERY !== 0 || !this.visible) return;
    if (Date.now() - this.pointerAt < POINTER_PAUSE_MS || this.options.page?.refreshHeld) return;
    this.options.refresh?.();
  }

  private probeH264(): Promise<boolean> {
    const VideoDecoderClass = (globalThis as { VideoDecoder?: { isConfigSupported(c: unknown): Promise<{ supported?: boolean }> } }).VideoDecoder;
    this.h264Probe ??= VideoDecoderClass
      ? VideoDecoderClass.isConfigSupported({ codec: PROBE_CODEC, optimizeForLatency: true }).then((r) => r.supported === true, () => false)
      : Promise.resolve(false);
    return this.h264Probe;
  }

  private width(): number {
    const w = this.root.clientWidth || this.root.parentElement?.clientWidth || 0;
    return requestedWidth(w, window.devicePixelRatio || 1);
  }

  private async connect(mode: Exclude<LinkMode, null>): Promise<void> {
    const conn: Connection = { mode, abort: new AbortController() };
    this.conn = conn;
    const h264 = this.decoderErrors < DECODER_ERROR_LIMIT && (await this.probeH264());
    const codecs = h264 ? "h264,mjpeg" : "mjpeg";
    const url = `${apiBase()}/api/live/stream?width=${this.width()}&codecs=${codecs}${mode === "standby" ? "&standby=1" : ""}`;
    try {
      const answer = await fetch(url, { cache: "no-store", signal: conn.abort.signal });
      if (!answer.ok || !answer.body) throw new Error(`live stream ${answer.status}`);
      const reader = answer.body.getReader();
      const parts = new MultipartReader();
      while (this.conn === conn) {
        const { done, value } = await reader.read();
        if (done) break;
        if (mode === "standby") {
          this.retries = 0;
          continue;
        }
        for (const part of parts.push(value)) this.handle(part);
      }
      void reader.cancel().catch(() => {});
    } catch {
      if (this.conn === conn && mode === "watch") {
        this.streamState = null;
        this.render();
      }
    }
    if (this.conn === conn) {
      this.close();
      this.notBefore = Date.now() + backOffMs(this.retries);
      this.retries += 1;
    }
  }

  private close(): void {
    const conn = this.conn;
    this.conn = null;
    conn?.abort.abort();
    this.closeDecoder();
    this.undrawn = null;
    document.documentElement.classList.toggle("live-on", false);
  }

  private handle(part: StreamPart): void {
    if (part.type.startsWith("application/json")) {
      try {
        this.newState(JSON.parse(new TextDecoder().decode(part.body)) as StreamState);
      } catch {
        // An unreadable state is skipped; the next one comes within a second.
      }
    } else if (part.type.startsWith("video/h264")) {
      this.decode(part);
    } else if (part.type.startsWith("image/jpeg")) {
      this.undrawn = part.body;
      if (!this.drawing) void this.drawJpegs();
    }
  }

  private newState(s: StreamState): void {
    if (s.state === "live") {
      this.retries = 0;
      if (s.codec === "h264" && s.config) this.configure(s.config);
      else this.closeDecoder();
    }
    this.streamState = s;
    this.render();
  }

  private configure(config: { codec: string; description: string }): void {
    const key = `${config.codec}/${config.description}`;
    if (this.decoder && this.decoderKey === key) return;
    this.closeDecoder();
    const VideoDecoderClass = (globalThis as { VideoDecoder?: new (init: unknown) => Decoder }).VideoDecoder;
    if (!VideoDecoderClass) {
      this.decoderErrors = DECODER_ERROR_LIMIT;
      return;
    }
    const decoder: Decoder = new VideoDecoderClass({
      output: (frame: CanvasImageSource & { close(): void; displayWidth: number; displayHeight: number }) => {
        if (this.decoder === decoder) this.draw(frame, frame.displayWidth, frame.displayHeight);
        frame.close();
      },
      error: () => {
        if (this.decoder !== decoder) return;
        this.decoderErrors += 1;
        this.decoder = null;
        this.close();
        this.decide();
      },
    });
    try {
      decoder.configure({ codec: config.codec, description: hexBytes(config.description), optimizeForLatency: true });
    } catch {
      this.decoderErrors = DECODER_ERROR_LIMIT;
      return;
    }
    this.decoder = decoder;
    this.decoderKey = key;
    this.waitKey = true;
  }

  private closeDecoder(): void {
    const decoder = this.decoder;
    this.decoder = null;
    this.decoderKey = "";
    if (decoder && decoder.state !== "closed") decoder.close();
  }

  private decode(part: StreamPart): void {
    const decoder = this.decoder;
    if (!decoder) return;
    if (!part.key && this.waitKey) return;
    if (!part.key && decoder.decodeQueueSize > DELTA_QUEUE_LIMIT) {
      this.waitKey = true;
      return;
    }
    this.waitKey = false;
    this.chunkTime += CHUNK_STEP_US;
    const Chunk = (globalThis as { EncodedVideoChunk?: new (init: unknown) => unknown }).EncodedVideoChunk;
    if (!Chunk) return;
    decoder.decode(new Chunk({ type: part.key ? "key" : "delta", timestamp: this.chunkTime, data: part.body }));
  }

  private async drawJpegs(): Promise<void> {
    this.drawing = true;
    while (this.undrawn) {
      const jpeg = this.undrawn;
      this.undrawn = null;
      try {
        const bitmap = await createImageBitmap(new Blob([jpeg], { type: "image/jpeg" }));
        if (this.conn?.mode === "watch") this.draw(bitmap, bitmap.width, bitmap.height);
        bitmap.close();
      } catch {
        // A picture that doesn't decode is skipped; the next is a thirtieth of a second away.
      }
    }
    this.drawing = false;
  }

  private draw(picture: CanvasImageSource, width: number, height: number): void {
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.canvas.getContext("2d", { alpha: false })?.drawImage(picture, 0, 0);
    if (!this.canvas.classList.contains("has-picture")) {
      this.canvas.classList.add("has-picture");
      this.render();
    }
  }

  private render(): void {
    const message = liveMessage(this.armed, this.streamState);
    const hasPicture = this.canvas.classList.contains("has-picture");
    const shown = message ?? (hasPicture ? null : liveMessage(true, { state: "starting" }));
    this.root.dataset.state = !this.armed ? "off" : (this.streamState?.state ?? "offline");
    this.msg.hidden = shown === null;
    this.msgTitle.textContent = shown?.[0] ?? "";
    this.msgTitle.hidden = !shown?.[0];
    this.msgText.textContent = shown?.[1] ?? "";
    this.resumeButton.hidden = this.armed;
    this.startButton.hidden = !(this.armed && this.streamState?.state === "stopped" && this.options.start);
  }
}
