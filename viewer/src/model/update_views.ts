// What the update chip, banner, dialog and Settings status line show for an update status, the FFmpeg
// banner's view, version comparison and the release-notes renderer. Pure: no DOM, no requests.

import { formatAgo, formatBytes } from "../base/format";
import type { UpdateStateName, UpdateInfo } from "../api/answers";

/** The version trimmed, without a leading "v" and without "+" and what follows. */
export function versionKey(v: string | null | undefined): string {
  const t = (v ?? "").trim().replace(/^[vV]/, "");
  const plus = t.indexOf("+");
  return plus < 0 ? t : t.slice(0, plus);
}

export function sameVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  const ka = versionKey(a);
  return ka !== "" && ka === versionKey(b);
}

/** A percent rounded down and held within 0 to 100; none when it isn't a number. */
export function wholePercent(p: unknown): number | null {
  if (typeof p !== "number" || !Number.isFinite(p)) return null;
  return Math.min(100, Math.max(0, Math.floor(p)));
}

export interface ChipView {
  text: string;
  title: string;
  cls: "" | "ready" | "failed";
}

export function updateChipView(u: UpdateInfo | null | undefined): ChipView | null {
  if (!u?.version) return null;
  const v = u.version;
  const p = wholePercent(u.percent);
  switch (u.state) {
    case "available":
      return u.portable
        ? { text: `Version ${v} is out`, title: `Version ${v} is out: see what's new and download it`, cls: "" }
        : { text: `Update ${v}`, title: `Version ${v} is out: see what's new`, cls: "" };
    case "ready":
      return {
        text: "Update ready · installs when you quit",
        title: `Version ${v} is downloaded: it installs when you quit Tickreel or the next time it starts. Click to see what's new or install it now`,
        cls: "ready",
      };
    case "downloading":
      return { text: p === null ? "Updating…" : `Updating ${p}%`, title: `Downloading version ${v}`, cls: "" };
    case "installing":
      return { text: "Installing update…", title: `Installing version ${v}: Tickreel starts again by itself`, cls: "" };
    case "failed":
      return { text: "Update failed", title: u.error || `Couldn't install version ${v}`, cls: "failed" };
    default:
      return null;
  }
}

/** There is update news when the chip has something to show or a download runs in the background. */
export function hasUpdateNews(u: UpdateInfo | null | undefined): boolean {
  return !!updateChipView(u) || (u?.state === "preparing" && !!u.version);
}

export type BannerKind = "offer" | "portable" | "preparing" | "ready" | "downloading" | "installing" | "failed";

export interface BannerView {
  kind: BannerKind;
  dataState: "offer" | "quiet" | "failed";
  title: string;
  hint: string;
  warn: boolean;
  percent: number | null;
  more: string;
  action: { label: string; primary: boolean; does: "install" | "download"; disabled: string | null } | null;
  closable: boolean;
  spoken: string;
  hintStays: boolean;
  key: string;
  version: string;
}

export interface BannerFacts {
  refused: string | null;
  downloadOpenedFor: string | null;
  hiddenHere: ReadonlySet<string>;
}

function bannerKind(u: UpdateInfo): BannerKind | null {
  if (u.portable) return u.state === "available" ? "portable" : null;
  if (u.state === "available") return "offer";
  const own: UpdateStateName[] = ["preparing", "ready", "downloading", "installing", "failed"];
  return own.includes(u.state) ? (u.state as BannerKind) : null;
}

export function bannerView(u: UpdateInfo | null | undefined, facts: BannerFacts): BannerView | null {
  if (!u?.version) return null;
  const v = u.version;
  if (sameVersion(v, u.skipped) || sameVersion(v, u.bannerHidden) || facts.hiddenHere.has(versionKey(v))) return null;
  const kind = bannerKind(u);
  if (!kind) return null;
  const t = `Update available: Tickreel ${v}`;
  const p = wholePercent(u.percent);
  const opened = sameVersion(facts.downloadOpenedFor, v);
  const base = { kind, version: v, warn: false, percent: null as number | null, closable: true };
  let view: Omit<BannerView, "key" | "hintStays">;
  switch (kind) {
    case "offer":
      view = { ...base, dataState: "offer", title: t, hint: "Update now installs it and starts Tickreel again. What's recorded so far is kept.", more: "What's new",
        action: { label: "Update now", primary: true, does: "install", disabled: null }, spoken: `${t}. Update now is in the bar under the top bar.` };
      break;
    case "portable":
      view = { ...base, dataState: "offer", title: t,
        hint: opened ? "The download page is open in your browser: quit Tickreel, then replace tickreel." : "This copy doesn't update itself: download the new version and replace tickreel.",
        more: "What's new", action: { label: "Download", primary: true, does: "download", disabled: null }, spoken: `${t}. Download is in the bar under the top bar.` };
      break;
    case "preparing":
      view = { ...base, dataState: "quiet", title: t, percent: p,
        hint: p === null ? "Downloading it in the background…" : `Downloading it in the background… ${p}%. It installs when you quit or the next time it starts.`,
        more: "What's new", action: { label: "Install now", primary: false, does: "install", disabled: null }, spoken: `${t}, downloading in the background.` };
      break;
    case "ready":
      view = { ...base, dataState: "quiet", title: `Update ready: Tickreel ${v}`, hint: "It installs when you quit Tickreel or the next time it starts, or now with Install now.",
        more: "What's new", action: { label: "Install now", primary: false, does: "install", disabled: null },
        spoken: `Update ready: Tickreel ${v} installs when you quit or the next time it starts.` };
      break;
    case "downloading":
      view = { ...base, dataState: "offer", title: p === null ? `Updating to ${v}…` : `Updating to ${v}… ${p}%`, percent: p,
        hint: "Tickreel starts again by itself once it's installed.", more: "Details", action: null, closable: false, spoken: `Updating to ${v}.` };
      break;
    case "installing":
      view = { ...base, dataState: "offer", title: `Installing Tickreel ${v}…`, percent: 100, hint: "Tickreel closes and starts again by itself.",
        more: "Details", action: null, closable: false, spoken: "Installing the update. Tickreel closes and starts again by itself." };
      break;
    case "failed":
      view = { ...base, dataState: "failed", title: `Couldn't update to ${v}`, hint: u.error || "Unknown error", warn: true,
        more: "Details", action: { label: "Try again", primary: true, does: "install", disabled: null }, spoken: `The update to ${v} didn't work.` };
      break;
  }
  let held: string | null = null;
  if (view.action) {
    const blocked = kind !== "portable" ? u.blocked || null : null;
    if (blocked) view.action = { ...view.action, disabled: blocked };
    held = facts.refused || blocked;
    if (held) {
      view.hint = held;
      view.warn = true;
      view.spoken = `Update waiting: ${held}`;
    } else if ((u.state === "available" || u.state === "ready") && u.error) {
      view.hint = u.error;
      view.warn = true;
    }
  }
  const hintStays = view.warn || !!view.action?.disabled || (kind === "portable" && opened);
  return { ...view, hintStays, key: [kind, versionKey(v), held ? "held" : ""].join(":") };
}

export interface FfmpegInfo {
  state?: string;
  percent?: number | null;
  bytesTotal?: number | null;
  /** While downloading: the whole archive is in and being checked and unpacked. */
  unpacking?: boolean;
  error?: string | null;
}

export interface FfmpegBannerView {
  text: string;
  hint: string;
  percent: number | null;
  retry: boolean;
  state: string;
}

export function ffmpegBannerView(f: FfmpegInfo | null | undefined, stopped: boolean): FfmpegBannerView | null {
  if (!f) return null;
  const hintA = stopped
    ? "Recording can start once it's there: Start recording (top right) when you're ready. It's only downloaded once."
    : "Recording starts by itself once it's there. It's only downloaded once.";
  const p = wholePercent(f.percent);
  const size = typeof f.bytesTotal === "number" ? ` (${formatBytes(f.bytesTotal)})` : "";
  if (f.state === "downloading" && f.unpacking === true) {
    return { text: "Unpacking the video engine…", hint: hintA, percent: 100, retry: false, state: f.state };
  }
  switch (f.state) {
    case "downloading":
      return { text: p === null ? `Downloading the video engine${size}…` : `Downloading the video engine${size} — ${p}%`, hint: hintA, percent: p, retry: false, state: f.state };
    case "failed":
      return { text: "Couldn't download the video engine", hint: f.error || "Unknown error", percent: null, retry: true, state: f.state };
    default:
      return null;
  }
}

export interface DialogView {
  title: string;
  lead: string;
  progressText: string;
  percent: number | null;
  hint: string;
  error: string;
  action: string;
  working: boolean;
  skip: boolean;
}

const AVAILABLE_HINT = "Recording stops while it installs (what's recorded so far is kept), and Tickreel starts again by itself.";
const R = " when you quit Tickreel or the next time it starts. Install now restarts it.";

export function updateDialogView(u: UpdateInfo, mode: "popup" | "normal"): DialogView {
  const v = u.version;
  const lead = mode === "popup" ? "There's a new version of Tickreel. Here's what's new:" : "";
  const skip = mode === "normal";
  if (u.portable) {
    return {
      title: v ? `Version ${v} is out` : "A new version is out", lead, progressText: "", percent: null,
      hint: "Download opens the download page. Quit Tickreel, then replace tickreel with the new one; your recordings and settings stay.",
      error: u.state === "available" ? u.error ?? "" : "", action: "Download", working: false, skip,
    };
  }
  const p = wholePercent(u.percent);
  const withP = (text: string) => (p === null ? text : `${text} ${p}%`);
  const title = v ? `Update to ${v}` : "Update";
  const error = u.state === "failed" ? `Couldn't update: ${u.error || "unknown error"}` : u.state === "available" || u.state === "ready" ? u.error ?? "" : "";
  const view = { title, lead, error, skip, progressText: "", percent: null as number | null, hint: AVAILABLE_HINT, action: "Update now", working: false };
  switch (u.state) {
    case "preparing":
      return { ...view, progressText: withP("Downloading in the background…"), percent: p, hint: `Once it's downloaded, it installs${R}`, action: "Install now" };
    case "ready":
      return { ...view, hint: `It installs${R}`, action: "Install now" };
    case "downloading":
      return { ...view, progressText: withP("Downloading…"), percent: p, hint: "", action: "Updating…", working: true };
    case "installing":
      return { ...view, progressText: "Installing… Tickreel closes and starts again by itself.", percent: 100, hint: "", action: "Updating…", working: true };
    case "failed":
      return { ...view, action: "Try again" };
    default:
      return view;
  }
}

/** Negative, 0 or positive by the first three numbers of each version. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.trim().replace(/^[vV]/, "").split(/[.+-]/).slice(0, 3).map((x) => (/^\d+$/.test(x) ? Number(x) : 0));
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

const dateFormat = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });

export function formatReleaseDate(text: string | null | undefined): string {
  if (!text) return "";
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? "" : dateFormat.format(new Date(ms));
}

export function updateStatusLine(u: UpdateInfo | null | undefined, current: string | null | undefined, now: number = Date.now()): string {
  if (!u) return "";
  const r = u.error || "unknown error";
  const p = wholePercent(u.percent);
  const v = u.version ?? "";
  switch (u.state) {
    case "unavailable":
      return `Can't check for updates: ${r}`;
    case "checking":
      return "Checking for updates…";
    case "upToDate": {
      const s = u.skipped;
      const head = s && current && compareVersions(s, current) > 0
        ? `You skipped version ${s}; Check now offers it again.`
        : `${current || "This"} is the newest version.`;
      return typeof u.checkedMs === "number" ? `${head} Last checked ${formatAgo(u.checkedMs, now)}.` : head;
    }
    case "available":
      return `Version ${v} is out.${u.error ? ` ${u.error}.` : ""}`;
    case "preparing":
      return `Downloading version ${v} in the background…${p === null ? "" : ` ${p}%`}`;
    case "ready":
      return `Version ${v} is downloaded: it installs when you quit or the next time it starts.`;
    case "downloading":
      return `Downloading version ${v}…${p === null ? "" : ` ${p}%`}`;
    case "installing":
      return `Installing version ${v}…`;
    case "failed":
      return v ? `Couldn't install version ${v}: ${r}` : `Couldn't check for updates: ${r}`;
    default:
      return "";
  }
}

function escapeText(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function emphasis(text: string): string {
  let out = text.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  out = escapeText(out);
  out = out.replace(/\*\*(\S(?:.*?\S)?)\*\*/g, "<strong>$1</strong>").replace(/__(\S(?:.*?\S)?)__/g, "<strong>$1</strong>");
  out = out.replace(/\*(\S(?:.*?\S)?)\*/g, "<em>$1</em>").replace(/(^|\W)_(\S(?:.*?\S)?)_(?=\W|$)/g, "$1<em>$2</em>");
  return out;
}

/** Inline text: code between backquotes, the rest escaped with links reduced to their text and emphasis. */
function inline(text: string): string {
  return text.split(/(`[^`]*`)/).map((part) => (part.length > 1 && part.startsWith("`") && part.endsWith("`")
    ? `<code>${escapeText(part.slice(1, -1))}</code>`
    : emphasis(part))).join("");
}

/** A small Markdown subset; no HTML from the notes ever gets through. */
export function renderReleaseNotes(text: string): string {
  const out: string[] = [];
  let para: string[] = [];
  let list: { kind: "ul" | "ol"; items: string[] } | null = null;
  const closePara = () => {
    if (para.length) out.push(`<p>${inline(para.join(" "))}</p>`);
    para = [];
  };
  const closeList = () => {
    if (list) out.push(`<${list.kind}>${list.items.map((i) => `<li>${inline(i)}</li>`).join("")}</${list.kind}>`);
    list = null;
  };
  for (const raw of text.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    if (line === "" || /^([-*_])(\s*\1){2,}$/.test(line)) {
      closePara();
      closeList();
      continue;
    }
    const heading = /^#{1,6} (.*)$/.exec(line);
    if (heading) {
      closePara();
      closeList();
      out.push(`<h4>${inline((heading[1] ?? "").replace(/#+$/, "").trim())}</h4>`);
      continue;
    }
    const bullet = /^[-*+] (.*)$/.exec(line);
    const numbered = bullet ? null : /^\d+[.)] (.*)$/.exec(line);
    const item = bullet ?? numbered;
    if (item) {
      closePara();
      const kind = bullet ? "ul" : "ol";
      if (list && (list as { kind: string }).kind !== kind) closeList();
      if (!list) list = { kind, items: [] };
      (list as { items: string[] }).items.push(item[1] ?? "");
      continue;
    }
    if (list && /^ {2,}/.test(raw)) {
      const items = (list as { items: string[] }).items;
      items[items.length - 1] += ` ${line}`;
      continue;
    }
    closeList();
    para.push(line);
  }
  closePara();
  closeList();
  return out.join("");
}

export interface PopupFacts {
  reachable: boolean;
  ffmpegUp: boolean;
  visitKind: "load" | "hotkey" | "return" | "restore";
  inputOrInterrupt: boolean;
  visibleFocusedUncovered: boolean;
  dialogOpen: boolean;
  pageBusy: boolean;
  playingOrLive: boolean;
  pointerOrDrag: boolean;
  fighting: boolean;
  toldHere: ReadonlySet<string>;
}

/** The update is due for a popup: on offer, not skipped, announced or hidden, not told here, not blocked. */
export function popupDue(u: UpdateInfo | null | undefined, toldHere: ReadonlySet<string>): boolean {
  if (!u?.version || (u.state !== "available" && u.state !== "ready") || u.blocked) return false;
  const v = u.version;
  return !sameVersion(v, u.skipped) && !sameVersion(v, u.announced) && !sameVersion(v, u.bannerHidden) && !toldHere.has(versionKey(v));
}

export function popupAllowed(u: UpdateInfo | null | undefined, f: PopupFacts): boolean {
  return popupDue(u, f.toldHere) && f.reachable && !f.ffmpegUp && f.visitKind !== "hotkey" && !f.inputOrInterrupt &&
    f.visibleFocusedUncovered && !f.dialogOpen && !f.pageBusy && !f.playingOrLive && !f.pointerOrDrag && !f.fighting;
}
