// The feedback form: a bug, an idea or anything else sent to the makers' site through the program, with
// an optional name, the diagnostics report and a screenshot taken just before it opened. What couldn't be
// sent is kept by the program as a draft and offered again, with Discard.

import { apiUrl, request } from "../api/api";
import { isHosted } from "../api/bridge";
import { el, showModal } from "../base/dom";
import { formatDay } from "../base/format";
import { loadTypedPref, savePref } from "../base/prefs";
import type { ShowToast } from "../base/toast";

export type FeedbackKind = "bug" | "idea" | "other";
const KINDS: [FeedbackKind, string][] = [
  ["bug", "Bug"],
  ["idea", "Idea"],
  ["other", "Other"],
];

export interface Shot {
  url: string;
  token: string;
  width: number;
  height: number;
  bytes: number;
}

export interface Draft {
  kind: FeedbackKind | null;
  text: string;
  name: string;
  diagnostics: boolean;
  screenshot: Shot | null;
  savedMs: number;
  error: string;
}

export interface Limits {
  text: number;
  name: number;
}

const FORMAT_CHARACTERS =
  /[\u00AD\u0600-\u0605\u061C\u06DD\u070F\u0890\u0891\u08E2\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB]|\u{110BD}|\u{110CD}|[\u{13430}-\u{1343F}\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0001}\u{E0020}-\u{E007F}]/gu;
const LINE_BREAK = /[\r\n\u2028\u2029]/;
const en = new Intl.NumberFormat("en-US");

/** What stops sending, or null. */
export function feedbackProblem(kind: FeedbackKind | null, text: string, name: string, limits: Limits): string | null {
  if (!kind) return "Pick Bug, Idea or Other";
  if (!text.replace(FORMAT_CHARACTERS, "").trim()) return "Write what it's about first";
  if (text.length > limits.text) {
    const over = text.length - limits.text;
    return `The text is ${en.format(over)} character${over === 1 ? "" : "s"} too long (at most ${en.format(limits.text)})`;
  }
  const trimmed = name.trim();
  if (LINE_BREAK.test(trimmed)) return "The name must be one line";
  if (trimmed.length > limits.name) return `The name is longer than ${limits.name} characters`;
  return null;
}

/** The counter under the text: empty until within 500 characters of the limit. */
export function counterText(length: number, limit: number): string {
  return length >= limit - 500 ? `${en.format(length)} / ${en.format(limit)}` : "";
}

export function shotSizeText(shot: Shot): string {
  const kb = Math.max(1, Math.round(shot.bytes / 1024));
  return `${shot.width} × ${shot.height}, ${kb} KB. It can show the game, character names and chat.`;
}

export function draftNotice(draft: Draft, now: number = Date.now()): string {
  const when = draft.savedMs > 0 ? ` (${formatDay(draft.savedMs, now)})` : "";
  return `Not sent yet${when}: ${draft.error || "it was kept to send again."}`;
}

function isShot(v: unknown): v is Shot {
  const s = v as Shot | null;
  return !!s && typeof s.url === "string" && typeof s.token === "string" && typeof s.bytes === "number";
}

function readDraft(v: unknown): Draft | null {
  if (!v || typeof v !== "object") return null;
  const d = v as Record<string, unknown>;
  const kind = KINDS.some(([k]) => k === d.kind) ? (d.kind as FeedbackKind) : null;
  return {
    kind,
    text: typeof d.text === "string" ? d.text : "",
    name: typeof d.name === "string" ? d.name : "",
    diagnostics: d.diagnostics === true,
    screenshot: isShot(d.screenshot) ? d.screenshot : null,
    savedMs: typeof d.savedMs === "number" ? d.savedMs : 0,
    error: typeof d.error === "string" ? d.error : "",
  };
}

const NO_SITE = "Feedback isn't available in this build of the app.";

const SENT_WHAT =
  "Sent to the site: what you type here, its kind, your name if you give one, the app's version and this install's " +
  "random number (for the site's limits). With Include diagnostics, also the report Copy diagnostics makes, with " +
  "character names, paths and addresses taken out. With Include screenshot, also the picture above.";
const DIAGNOSTICS_NOTE =
  "The report Copy diagnostics makes: what the app and your PC are doing, with character names, paths and addresses " +
  "taken out. With My microphone on, it names your microphones (without a person's name in one)";

/** Waits until the page is visible and two frames were drawn, at most 1.5 s. */
function settledPage(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 1500);
    const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => (clearTimeout(timer), resolve())));
    if (document.visibilityState === "visible") return frames();
    document.addEventListener("visibilitychange", frames, { once: true });
  });
}

async function capture(): Promise<{ shot: Shot | null; reason: string }> {
  await settledPage();
  try {
    const res = await fetch(apiUrl("/api/feedback/capture"), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio || 1 }),
    });
    if (res.ok) {
      const shot: unknown = await res.json();
      if (isShot(shot)) return { shot, reason: "" };
    }
    return { shot: null, reason: (await res.text().catch(() => "")) || res.statusText || `HTTP ${res.status}` };
  } catch (e) {
    return { shot: null, reason: (e as Error).message };
  }
}

export class FeedbackDialog {
  private readonly dlg: HTMLDialogElement;
  private readonly viewer: HTMLDialogElement;
  private kind: FeedbackKind | null = null;
  private shot: Shot | null = null;
  private shotTicked = false;
  private shotReason = "";
  private draft: Draft | null = null;
  private limits: Limits = { text: 5000, name: 60 };
  private reportLoaded = false;
  private busy = false;
  private opening = false;
  private viewerClosedAt = 0;

  constructor(private readonly toast: ShowToast) {
    this.dlg = this.build();
    this.viewer = this.buildViewer();
  }

  isOpen(): boolean {
    return this.opening || this.dlg.open || this.viewer.open;
  }

  /** Inside the app: opens when the tray asked for the form before the window existed. */
  async openIfAsked(): Promise<void> {
    if (!isHosted()) return;
    try {
      const answer = await request<{ asked?: unknown }>("/api/feedback/asked", {});
      if (answer?.asked === true) await this.open();
    } catch {
      // Nothing asked that can be known.
    }
  }

  async open(): Promise<void> {
    if (this.isOpen()) return;
    this.opening = true;
    document.body.style.cursor = "progress";
    try {
      let form: { available?: unknown; limits?: Partial<Limits>; draft?: unknown };
      try {
        form = await request("/api/feedback");
      } catch {
        this.toast("Can't reach the recorder");
        return;
      }
      // A build without the maker's site sends nothing, so no picture of the window is taken for it. The
      // page draws nothing while it asks, so a screenshot taken after the question still shows the window.
      const available = form.available !== false;
      const taken = isHosted() && available ? await capture() : { shot: null, reason: "" };
      this.limits = { text: form.limits?.text ?? 5000, name: form.limits?.name ?? 60 };
      this.takeDraft(readDraft(form.draft), taken.shot, taken.reason);
      this.setError(available ? "" : NO_SITE);
      this.render();
      document.body.append(this.dlg);
      showModal(this.dlg);
      this.focusStart();
    } finally {
      this.opening = false;
      document.body.style.cursor = "";
    }
  }

  private takeDraft(draft: Draft | null, taken: Shot | null, reason: string): void {
    this.draft = draft;
    this.shotReason = reason;
    if (draft) {
      this.kind = draft.kind;
      this.field("fb-text").value = draft.text;
      this.field("fb-name").value = draft.name;
      this.check("fb-diagnostics").checked = draft.diagnostics;
      this.shot = draft.screenshot ?? taken;
      this.shotTicked = !!draft.screenshot;
    } else {
      this.shot = taken;
      this.shotTicked = false;
    }
  }

  private build(): HTMLDialogElement {
    const dlg = el("dialog", { className: "dialog dialog-small dialog-feedback" });
    dlg.setAttribute("aria-labelledby", "fb-title");
    dlg.innerHTML =
      '<form method="dialog" class="fb-form"><header class="dialog-head"><h2 id="fb-title">Feedback</h2>' +
      '<button type="button" class="btn icon fb-close" title="Close (Esc)" aria-label="Close (Esc)">×</button></header>' +
      '<p class="fb-kept" hidden></p>' +
      '<div class="fb-kinds" role="radiogroup" aria-label="What it is"></div>' +
      '<label class="fb-label" for="fb-text">Your feedback</label>' +
      '<textarea id="fb-text" rows="7" spellcheck="true" placeholder="What happened, or what would you like? The more you say (what you did, what you expected), the easier it is to fix."></textarea>' +
      '<div class="fb-counter" aria-live="polite"></div>' +
      '<label class="fb-label" for="fb-name">Your name (optional, so the makers know who wrote)</label>' +
      '<input id="fb-name" type="text" autocomplete="off" spellcheck="false" placeholder="Your name, if you want the makers to know who wrote">' +
      `<label class="fb-check"><input type="checkbox" id="fb-diagnostics"> Include diagnostics <small>${DIAGNOSTICS_NOTE}</small></label>` +
      '<details class="fb-report"><summary>What\'s sent</summary><pre class="report-text" tabindex="0">Making the report…</pre></details>' +
      '<div class="fb-shot" hidden><button type="button" class="fb-thumb" title="View full size"><img alt=""><span class="sr-only">The screenshot of this window</span></button>' +
      '<label class="fb-check"><input type="checkbox" id="fb-screenshot"> Include screenshot <small class="fb-shot-size"></small></label>' +
      '<button type="button" class="link fb-view">View full size</button></div>' +
      '<p class="fb-no-shot" hidden></p>' +
      `<p class="fb-sent-what"><small>${SENT_WHAT}</small></p>` +
      '<p class="error fb-error" role="alert" hidden></p>' +
      '<div class="buttons"><button type="button" class="btn fb-discard" hidden>Discard</button>' +
      '<button type="button" class="btn fb-cancel">Cancel</button><button type="submit" class="btn primary fb-send">Send</button></div></form>';
    const kinds = dlg.querySelector(".fb-kinds")!;
    for (const [kind, label] of KINDS) {
      const b = el("button", { type: "button", className: "btn fb-kind", textContent: label });
      b.setAttribute("role", "radio");
      b.dataset.kind = kind;
      b.addEventListener("click", () => {
        this.kind = kind;
        this.render();
      });
      kinds.append(b);
    }
    dlg.querySelector<HTMLInputElement>("#fb-name")!.value = loadTypedPref("feedbackName");
    dlg.addEventListener("keydown", (e) => e.stopPropagation());
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      if (this.viewer.open || performance.now() - this.viewerClosedAt < 100 || this.busy) return;
      this.close();
    });
    dlg.querySelector("form")!.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.send();
    });
    dlg.querySelector("#fb-text")!.addEventListener("input", () => this.renderCounter());
    dlg.querySelector("#fb-screenshot")!.addEventListener("change", (e) => {
      this.shotTicked = (e.target as HTMLInputElement).checked;
    });
    dlg.querySelector(".fb-close")!.addEventListener("click", () => this.close());
    dlg.querySelector(".fb-cancel")!.addEventListener("click", () => this.close());
    dlg.querySelector(".fb-discard")!.addEventListener("click", () => void this.discard());
    dlg.querySelector(".fb-thumb")!.addEventListener("click", () => this.showViewer());
    dlg.querySelector(".fb-view")!.addEventListener("click", () => this.showViewer());
    dlg.querySelector("details")!.addEventListener("toggle", () => void this.loadReport());
    return dlg;
  }

  private buildViewer(): HTMLDialogElement {
    const viewer = el("dialog", { className: "dialog fb-viewer" });
    viewer.setAttribute("aria-label", "Screenshot");
    viewer.innerHTML =
      '<header class="dialog-head"><h2>Screenshot</h2><button type="button" class="btn icon" title="Close (Esc)" aria-label="Close (Esc)">×</button></header>' +
      '<img alt="The screenshot of this window, full size">';
    viewer.addEventListener("keydown", (e) => e.stopPropagation());
    viewer.addEventListener("close", () => {
      this.viewerClosedAt = performance.now();
      viewer.remove();
    });
    viewer.querySelector("button")!.addEventListener("click", () => viewer.close());
    return viewer;
  }

  private showViewer(): void {
    if (!this.shot) return;
    this.viewer.querySelector("img")!.src = apiUrl(this.shot.url);
    document.body.append(this.viewer);
    showModal(this.viewer);
  }

  private field(id: string): HTMLInputElement | HTMLTextAreaElement {
    return this.dlg.querySelector<HTMLInputElement | HTMLTextAreaElement>(`#${id}`)!;
  }

  private check(id: string): HTMLInputElement {
    return this.dlg.querySelector<HTMLInputElement>(`#${id}`)!;
  }

  private setError(text: string): void {
    const line = this.dlg.querySelector<HTMLElement>(".fb-error")!;
    line.textContent = text;
    line.hidden = !text;
  }

  private renderCounter(): void {
    this.dlg.querySelector(".fb-counter")!.textContent = counterText(this.field("fb-text").value.length, this.limits.text);
  }

  private render(): void {
    for (const b of this.dlg.querySelectorAll<HTMLButtonElement>(".fb-kind")) {
      b.setAttribute("aria-checked", String(b.dataset.kind === this.kind));
      b.classList.toggle("active", b.dataset.kind === this.kind);
    }
    this.field("fb-text").maxLength = this.limits.text + 1000;
    this.field("fb-name").maxLength = this.limits.name + 100;
    this.renderCounter();
    const kept = this.dlg.querySelector<HTMLElement>(".fb-kept")!;
    kept.hidden = !this.draft;
    kept.textContent = this.draft ? draftNotice(this.draft) : "";
    this.dlg.querySelector<HTMLElement>(".fb-discard")!.hidden = !this.draft;
    this.dlg.querySelector(".fb-cancel")!.textContent = this.draft ? "Close" : "Cancel";
    const send = this.dlg.querySelector<HTMLButtonElement>(".fb-send")!;
    send.textContent = this.busy ? "Sending…" : "Send";
    // A build without the feedback service says so in the error line; there is nowhere to send to.
    send.disabled = this.busy;
    this.renderShot();
  }

  private renderShot(): void {
    const row = this.dlg.querySelector<HTMLElement>(".fb-shot")!;
    const none = this.dlg.querySelector<HTMLElement>(".fb-no-shot")!;
    row.hidden = !this.shot;
    if (this.shot) {
      this.dlg.querySelector<HTMLImageElement>(".fb-thumb img")!.src = apiUrl(this.shot.url);
      this.dlg.querySelector(".fb-shot-size")!.textContent = shotSizeText(this.shot);
      this.check("fb-screenshot").checked = this.shotTicked;
    }
    const reason = this.shotReason.replace(/^Couldn't take a screenshot: /, "");
    none.hidden = !!this.shot || !reason;
    none.textContent = reason ? `No screenshot: ${reason}` : "";
  }

  private focusStart(): void {
    if (this.kind) this.field("fb-text").focus();
    else this.dlg.querySelector<HTMLButtonElement>(".fb-kind")!.focus();
  }

  private async loadReport(): Promise<void> {
    const details = this.dlg.querySelector("details")!;
    if (!details.open || this.reportLoaded) return;
    const pre = this.dlg.querySelector<HTMLElement>(".report-text")!;
    try {
      const res = await fetch(apiUrl("/api/feedback/diagnostics"));
      const text = await res.text();
      if (!res.ok) throw new Error(text || res.statusText || `HTTP ${res.status}`);
      pre.textContent = text;
      this.reportLoaded = true;
    } catch (e) {
      pre.textContent = `Couldn't make the report: ${(e as Error).message}`;
    }
  }

  private forget(): void {
    this.kind = null;
    this.field("fb-text").value = "";
    this.check("fb-diagnostics").checked = false;
    this.draft = null;
    this.shot = null;
    this.shotTicked = false;
  }

  private close(): void {
    if (this.viewer.open) this.viewer.close();
    if (this.dlg.open) this.dlg.close();
    this.dlg.remove();
  }

  private async send(): Promise<void> {
    if (this.busy) return;
    const text = this.field("fb-text").value;
    const name = this.field("fb-name").value.trim();
    const problem = feedbackProblem(this.kind, text, name, this.limits);
    if (problem) {
      this.setError(problem);
      return this.focusStart();
    }
    savePref("feedbackName", name);
    const body = {
      kind: this.kind,
      text,
      name,
      diagnostics: this.check("fb-diagnostics").checked,
      screenshot: this.shot && this.shotTicked ? this.shot.token : null,
    };
    this.busy = true;
    this.setError("");
    this.render();
    try {
      await this.post(body);
    } finally {
      this.busy = false;
      if (this.dlg.isConnected) this.render();
    }
  }

  private async post(body: { kind: FeedbackKind | null; text: string; name: string; diagnostics: boolean; screenshot: string | null }): Promise<void> {
    let res: Response;
    try {
      res = await fetch(apiUrl("/api/feedback/send"), {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      });
    } catch {
      return this.setError("Can't reach the recorder: it's still typed here.");
    }
    if (res.ok) {
      this.forget();
      this.close();
      this.toast("Thanks! Your feedback was sent.");
      return;
    }
    const failure = await readFailure(res);
    this.setError(failure.message);
    if (!failure.kept) return;
    this.draft = { ...body, screenshot: body.screenshot ? this.shot : null, error: failure.message, savedMs: Date.now() };
    this.shotTicked = !!body.screenshot;
  }

  private async discard(): Promise<void> {
    if (this.busy) return;
    try {
      await request("/api/feedback/discard", {});
    } catch {
      return this.setError("Can't reach the recorder");
    }
    this.forget();
    this.close();
    this.toast("The feedback was discarded.");
  }
}

async function readFailure(res: Response): Promise<{ message: string; kept: boolean; code: string }> {
  const text = (await res.text().catch(() => "")).trim();
  if (res.status === 502) {
    try {
      const answer = JSON.parse(text) as { message?: unknown; kept?: unknown; code?: unknown };
      if (typeof answer.message === "string" && answer.message.trim()) {
        return {
          message: answer.message.trim(),
          kept: answer.kept === true,
          code: typeof answer.code === "string" ? answer.code : "server",
        };
      }
    } catch {
      // Not the sending failure's JSON: its text stands.
    }
  }
  return { message: text || `The app answered ${res.status}`, kept: false, code: "server" };
}
