// @vitest-environment happy-dom
// The live view against a scripted stream: what it asks for, what it hands its video decoder, and when it lets go.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveViewer } from "../../../src/player/live_view";

const enc = new TextEncoder();
const part = (type: string, body: string, extra = "") =>
  `--live-part\r\nContent-Type: ${type}\r\nContent-Length: ${enc.encode(body).length}\r\n${extra}\r\n${body}\r\n`;
const liveH264 = JSON.stringify({ state: "live", codec: "h264", config: { codec: "avc1.64001f", description: "0164001fff" } });

/** One request of the stream: its address and the means to send it parts. */
interface Stream {
  url: string;
  send(text: string): void;
}

class FakeDecoder {
  static made: FakeDecoder[] = [];
  static isConfigSupported = () => Promise.resolve({ supported: true });
  state = "unconfigured";
  decodeQueueSize = 0;
  chunks: Array<{ type: string; timestamp: number; data: Uint8Array }> = [];
  constructor(readonly init: { error: (e: Error) => void }) {
    FakeDecoder.made.push(this);
  }
  configure(): void {
    this.state = "configured";
  }
  decode(chunk: { type: string; timestamp: number; data: Uint8Array }): void {
    this.chunks.push(chunk);
  }
  close(): void {
    this.state = "closed";
  }
}

class FakeChunk {
  constructor(init: object) {
    Object.assign(this, init);
  }
}

let streams: Stream[] = [];
let hidden = false;

function fakeFetch(url: string, init: { signal: AbortSignal }) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  init.signal.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
  streams.push({ url, send: (text) => controller.enqueue(enc.encode(text)) });
  return Promise.resolve({ ok: true, status: 200, body });
}

/** Lets the page's promises run: every chunk sent so far is read and handled. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

/** Lets the page's promises run until `done` holds. */
async function until(done: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setImmediate(r));
  expect(done()).toBe(true);
}

function setHidden(value: boolean): void {
  hidden = value;
  document.dispatchEvent(new Event("visibilitychange"));
}

async function watching(): Promise<{ live: LiveViewer; root: HTMLElement }> {
  const stage = document.createElement("div");
  document.body.append(stage);
  const live = new LiveViewer(stage);
  live.show(true, true);
  await until(() => streams.length === 1);
  return { live, root: stage.querySelector<HTMLElement>(".live-view")! };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
  streams = [];
  hidden = false;
  FakeDecoder.made = [];
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  vi.stubGlobal("fetch", fakeFetch);
  vi.stubGlobal("VideoDecoder", FakeDecoder);
  vi.stubGlobal("EncodedVideoChunk", FakeChunk);
});

afterEach(() => {
  // Viewers outlive their test and listen to the document: a page hidden for a second lets each go.
  setHidden(true);
  vi.advanceTimersByTime(1000);
  setHidden(false);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

describe("LiveViewer's decoder", () => {
  it("asks for JPEG alone once two decoders failed", async () => {
    await watching();
    for (const n of [1, 2]) {
      streams[n - 1]!.send(part("application/json", liveH264));
      await until(() => FakeDecoder.made.length === n);
      FakeDecoder.made[n - 1]!.init.error(new Error("decoding failed"));
      await until(() => streams.length === n + 1);
    }
    expect(streams.map((s) => new URL(s.url).searchParams.get("codecs"))).toEqual(["h264,mjpeg", "h264,mjpeg", "mjpeg"]);
  });

  it("drops delta frames until a key frame, and a delta frame over a full queue", async () => {
    await watching();
    streams[0]!.send(part("application/json", liveH264));
    await until(() => FakeDecoder.made.length === 1);
    const decoder = FakeDecoder.made[0]!;
    const frames: Array<[string, number]> = [
      ["d0", 0], ["k1", 0], ["d2", 0], ["d3", 3], ["d4", 0], ["k5", 3], ["d6", 2],
    ];
    for (const [name, queued] of frames) {
      decoder.decodeQueueSize = queued;
      streams[0]!.send(part("video/h264", name, name.startsWith("k") ? "X-Key: 1\r\n" : ""));
      await settle();
    }
    await until(() => decoder.chunks.length === 4);
    expect(decoder.chunks.map((c) => [c.type, new TextDecoder().decode(c.data), c.timestamp])).toEqual([
      ["key", "k1", 33_333], ["delta", "d2", 66_666], ["key", "k5", 99_999], ["delta", "d6", 133_332],
    ]);
  });
});

describe("LiveViewer on a hidden page", () => {
  it.each([
    [999, "starting", true],
    [1000, "off", false],
  ])("hidden for %i ms shows data-state %s (Watch live hidden: %s)", async (ms, state, resumeHidden) => {
    const { root } = await watching();
    setHidden(true);
    vi.advanceTimersByTime(ms);
    setHidden(false);
    await until(() => root.dataset.state === state);
    expect(root.querySelector<HTMLButtonElement>(".live-resume")!.hidden).toBe(resumeHidden);
    if (state === "off") {
      expect(root.querySelector(".live-msg b")!.textContent).toBe("Live view stopped");
      expect(streams.length).toBe(1);
    } else {
      await until(() => streams.length === 2);
    }
  });
});
