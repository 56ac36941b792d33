// The page's client of the program's loopback API: where it is, how a call is made and answered,
// and the table of calls.

import { invoke, isHosted } from "./bridge";
import type { Status } from "./status";
import type {
  BossAnswer, ClipAnswer, DeleteAnswer, ExportStarted, FitAnswer, FolderInfo, Limits as ShareLimits, MeterAnswer, MicItem,
  ProgressList, SettingsAnswer, ShareLink, ShareStatus, SoundAnswer, TickEdgesAnswer, TimelineAnswer, UpdateInfo,
} from "./answers";
import type { KeptAnswer, KeptEntry } from "./kept";

declare global {
  interface Window {
    /** The timeline answer the page's head took in before this script ran (first-timeline.js); null once taken. */
    tickreelFirstTimeline?: Promise<EarlyAnswer> | null;
  }
}

const DEFAULT_BASE = "http://127.0.0.1:37717";
let base = DEFAULT_BASE;

export function apiBase(): string {
  return base;
}

/** Settles the API's address once at start: the program's answer when hosted, else the "api" query or the page's own origin. */
export async function settleApiBase(): Promise<void> {
  if (isHosted()) {
    try {
      const answer = await invoke<string>("api_base");
      if (typeof answer === "string" && answer) base = trimSlash(answer);
    } catch {
      // The default stays; the status line will say the recorder can't be reached.
    }
    return;
  }
  base = baseFromPage(window.location.href) ?? base;
}

/** The base for a page outside the program: its "api" query, else its own http origin. */
export function baseFromPage(href: string): string | null {
  try {
    const url = new URL(href);
    const fromQuery = url.searchParams.get("api");
    if (fromQuery) return trimSlash(fromQuery);
    return url.protocol === "http:" ? url.origin : null;
  } catch {
    return null;
  }
}

function trimSlash(s: string): string {
  return s.endsWith("/") ? s.slice(0, -1) : s;
}

export function apiUrl(path: string): string {
  return base + path;
}

export function itemPictureUrl(id: number): string {
  return apiUrl(`/icons/item/${id}.png`);
}

export function dinkUrl(): string {
  const port = /:(\d+)\/?$/.exec(base)?.[1] ?? "80";
  return `http://127.0.0.1:${port}/dink`;
}

async function failure(res: Response): Promise<Error> {
  let text = "";
  try {
    text = await res.text();
  } catch {
    // An answer that can't be read falls back to the status text.
  }
  return refusal(text, res);
}

function refusal(text: string, answer: { status: number; statusText: string }): Error {
  return new Error(text || answer.statusText || `HTTP ${answer.status}`);
}

function send(path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
  if (body === undefined) return fetch(apiUrl(path), { signal });
  return fetch(apiUrl(path), {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    signal,
  });
}

/** One call's answer: a refusal rejects with the answer's sentence. */
async function answerOf<T>(res: Response): Promise<T> {
  if (!res.ok) throw await failure(res);
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

/** One API call: a GET without a body, a POST of JSON with one; a refusal rejects with the answer's sentence. */
export async function request<T>(path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  return answerOf<T>(await send(path, body, signal));
}

/** Like `request`, but gives the answer's text unparsed. */
export async function requestText(path: string, body?: unknown, signal?: AbortSignal): Promise<string> {
  const res = await send(path, body, signal);
  if (!res.ok) throw await failure(res);
  return res.text();
}

/** Copies through the program's clipboard; false outside the program or on any failure. */
export async function copyText(text: string): Promise<boolean> {
  if (!isHosted()) return false;
  try {
    await request<Unread>("/api/clipboard", { text });
    return true;
  } catch {
    return false;
  }
}

function query(params: Record<string, string | number | null | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  }
  const text = q.toString();
  return text ? `?${text}` : "";
}

const enc = encodeURIComponent;
const three = (n: number) => n.toFixed(3);
type Body = Record<string, unknown>;
/** An answer the page doesn't read: only whether the call was refused matters. */
type Unread = unknown;
/** An answer a strict reader checks before anything of it is used (a friend's share link, say). */
type Checked = unknown;

export const api = {
  status: () => request<Status>("/api/status"),
  /** With `since`, the number of a live answer the page holds: the program may answer with what changed since. */
  timeline: (hold = true, since?: number | string) =>
    request<TimelineAnswer>(`/api/timeline${query({ hold: hold ? null : 0, since })}`),
  hold: () => request<Unread>("/api/hold", {}),
  setRecording: (state: string) => request<Unread>("/api/recording", { state }),
  clip: (body: Body) => request<ClipAnswer>("/api/clip", body),
  reveal: (path?: string) => request<Unread>("/api/reveal", { path }),
  bookmark: () => request<Unread>("/api/bookmark", {}),
  exportClip: (body: Body) => request<ExportStarted>("/api/export", body),
  cancelExport: () => request<Unread>("/api/export/cancel", {}),
  kept: (filters: Record<string, string | number | null | undefined> = {}) => request<KeptAnswer>(`/api/kept${query(filters)}`),
  keptTimeline: (id: string) => request<TimelineAnswer>(`/api/kept/${enc(id)}/timeline`),
  deleteKept: (id: string) => request<Unread>(`/api/kept/${enc(id)}/delete`, {}),
  starKept: (id: string, starred: boolean) => request<Unread>(`/api/kept/${enc(id)}/star`, { starred }),
  keep: (body: Body) => request<KeptEntry>("/api/keep", body),
  deleteFootage: (body: Body) => request<DeleteAnswer>("/api/buffer/delete", body),
  settings: () => request<SettingsAnswer>("/api/settings"),
  saveSettings: (body: Body) => request<SettingsAnswer>("/api/settings", body),
  folderInfo: (path: string) => request<FolderInfo>(`/api/folder-info?path=${enc(path)}`),
  recordingsSize: () => request<{ bytes?: number }>("/api/recordings-size"),
  tickEdges: (snapshot: number | string, from: number, to: number, signal?: AbortSignal) =>
    request<TickEdgesAnswer>(`/api/tick-edges?snapshot=${enc(String(snapshot))}&from=${three(from)}&to=${three(to)}`, undefined, signal),
  checkUpdate: () => request<Unread>("/api/update/check", {}),
  diagnostics: () => request<{ text?: unknown }>("/api/diagnostics"),
  saveDiagnostics: (path: string) => request<{ path?: string }>("/api/diagnostics/save", { path }),
  installUpdate: () => request<Unread>("/api/update/install", {}),
  openDownloadPage: () => request<Unread>("/api/update/download", {}),
  skipUpdate: (version: string) => request<{ update?: UpdateInfo }>("/api/update/skip", { version }),
  noteUpdate: (version: string, what: string) => request<Unread>("/api/update/notice", { version, what }),
  updateAsked: () => request<{ asked?: unknown }>("/api/update/asked", {}),
  retryFfmpeg: () => request<Unread>("/api/ffmpeg/retry", {}),
  mics: () => request<MicItem[]>("/api/audio/mics"),
  micMeter: (device?: string) => request<MeterAnswer>(device ? `/api/audio/meter?device=${enc(device)}` : "/api/audio/meter"),
  stopMeter: () => request<Unread>("/api/audio/meter/stop", {}),
  progress: () => request<ProgressList>("/api/progress"),
  progressBoss: (key: string) => request<BossAnswer>(`/api/progress/boss?key=${enc(key)}`),
  shareSound: (path: string) => request<SoundAnswer>("/api/share/sound", { path }),
  shareFit: (snapshot: number | string, start: number, end: number) =>
    request<FitAnswer>(`/api/share/fit?snapshot=${enc(String(snapshot))}&start=${three(start)}&end=${three(end)}`),
  shareStart: (path: string, options: Body = {}) => request<{ id: number }>("/api/share/start", { path, ...options }),
  shareStatus: () => request<ShareStatus>("/api/share/status"),
  shareLimits: () => request<ShareLimits>("/api/share/limits", {}),
  shareCancel: () => request<Unread>("/api/share/cancel", {}),
  shareLinks: () => request<{ links?: ShareLink[] }>("/api/shares"),
  deleteShare: (id: string) => request<Unread>(`/api/shares/${enc(id)}/delete`, {}),
  openShare: (id: string) => request<Unread>(`/api/shares/${enc(id)}/open`, {}),
  importStatus: () => request<Checked>("/api/import"),
  importLink: (link: string) => request<Checked>("/api/import/link", { link }),
  importAccept: (id: string) => request<Checked>("/api/import/accept", { id }),
  importDecline: (id: string) => request<Unread>("/api/import/decline", { id }),
  importCancel: () => request<Unread>("/api/import/cancel", {}),
  importDismiss: () => request<Unread>("/api/import/dismiss", {}),
  keptReplay: (id: string) => requestText(`/api/kept/${enc(id)}/replay`),
  drawings: (kept?: string) => request<{ drawings?: unknown }>(kept ? `/api/drawings?kept=${enc(kept)}` : "/api/drawings"),
  saveDrawings: async (kept: string | undefined, ops: unknown): Promise<void> => {
    await request<Unread>(kept ? `/api/drawings?kept=${enc(kept)}` : "/api/drawings", { ops });
  },
};

/**
 * The page's first timeline: the answer its head already took in, when the API is the one that served the
 * page; else, or when that answer can't be used, a new request. Taken once: that answer is the page's first.
 */
export function firstTimeline(): Promise<TimelineAnswer> {
  const early = window.tickreelFirstTimeline;
  window.tickreelFirstTimeline = null;
  if (early && base === window.location.origin) return early.then(readEarlyAnswer).catch(() => api.timeline(true));
  return api.timeline(true);
}

/** An answer the page's head took in: its status and, parsed, its body; a refusal keeps its text. */
interface EarlyAnswer {
  status: number;
  statusText: string;
  json?: unknown;
  text?: string;
}

function readEarlyAnswer(answer: EarlyAnswer): TimelineAnswer {
  if (answer.status < 200 || answer.status > 299 || !("json" in answer)) throw refusal(answer.text ?? "", answer);
  return answer.json as TimelineAnswer;
}
