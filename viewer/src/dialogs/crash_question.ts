// The question asked at start-up when the last run crashed or ran into an error and the crash-report
// setting says to ask: send the report or not, with what would be sent shown on request.

import { alertLine, button, dialog, el, rememberChoice, showModal } from "../base/dom";
import { request } from "../api/api";
import { formatDay } from "../base/format";
import type { ShowToast } from "../base/toast";

export interface CrashSummary {
  survived?: boolean;
  timeMs?: number;
  version?: string;
  message?: string;
}

const HINT =
  "The report has what went wrong and the diagnostics, as Copy diagnostics makes them: character names, your user " +
  "name and webhook addresses are taken out. With My microphone on, it names your microphones (a name like Jane's " +
  "AirPods becomes <name>'s AirPods). It's kept for 30 days.";

export function crashTitle(crash: CrashSummary): string {
  return crash.survived === true ? "Tickreel ran into an error last time" : "Tickreel crashed last time";
}

export function crashLine(crash: CrashSummary, now: number = Date.now()): string {
  const when = typeof crash.timeMs === "number" && crash.timeMs > 0 ? `${formatDay(crash.timeMs, now)}, ` : "";
  let line = `${when}version ${crash.version ?? ""}`;
  const message = typeof crash.message === "string" ? crash.message.trim() : "";
  if (message) line += `: ${message.length > 160 ? `${message.slice(0, 159)}…` : message}`;
  return line;
}

/** The toast after an answer, or null for none. */
export function answerToast(sent: boolean, remember: boolean): string | null {
  if (sent && remember) {
    return "Thanks, the crash report was sent. Later ones are sent without asking (Settings, under About & diagnostics, changes it).";
  }
  if (sent) return "Thanks, the crash report was sent.";
  if (remember) return "Not sent. Tickreel won't ask about crashes again (Settings, under About & diagnostics, changes it).";
  return null;
}

function buildDialog(crash: CrashSummary): HTMLDialogElement {
  return dialog({
    className: "dialog dialog-small dialog-crash",
    labelledBy: "crash-title",
    content: [
      el("h2", { id: "crash-title", textContent: crashTitle(crash) }),
      el("p", "question", "Send a report to help fix it?"),
      el("p", "crash-line", crashLine(crash)),
      el("p", "hint", HINT),
      el(
        "details",
        "crash-report",
        el("summary", "", "What's sent"),
        el("pre", { className: "report-text", tabIndex: 0, textContent: "Making the report…" }),
      ),
      rememberChoice("crash-remember", "Send: always send them. Don't send: never ask again. Settings can change it"),
      alertLine(),
      el(
        "div",
        "buttons",
        button("Don't send", "btn", undefined, { dataset: { answer: "no" } }),
        button("Send", "btn primary", undefined, { dataset: { answer: "send" } }),
      ),
    ],
  });
}

/** Resolves once no dialog of the page is open, waiting for each one to close in turn. */
export async function waitForNoDialog(): Promise<void> {
  for (;;) {
    const open = document.querySelector<HTMLDialogElement>("dialog[open]");
    if (!open) return;
    await new Promise<void>((resolve) => open.addEventListener("close", () => resolve(), { once: true }));
  }
}

class CrashDialog {
  private readonly dlg: HTMLDialogElement;
  private busy = false;
  private reportLoaded = false;

  constructor(
    crash: CrashSummary,
    private readonly showToast: ShowToast,
    private readonly done: () => void,
  ) {
    this.dlg = buildDialog(crash);
    this.dlg.addEventListener("keydown", (e) => e.stopPropagation());
    this.dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      void this.answer(false, false);
    });
    this.dlg.addEventListener("click", (e) => {
      const b = (e.target as Element | null)?.closest<HTMLElement>("[data-answer]");
      if (b) void this.answer(b.dataset.answer === "send", this.remember.checked);
    });
    this.dlg.querySelector("details")!.addEventListener("toggle", () => void this.loadReport());
  }

  show(): void {
    document.body.append(this.dlg);
    showModal(this.dlg);
    this.sendButton.focus();
  }

  private get remember(): HTMLInputElement {
    return this.dlg.querySelector<HTMLInputElement>("#crash-remember")!;
  }

  private get sendButton(): HTMLButtonElement {
    return this.dlg.querySelector<HTMLButtonElement>("[data-answer=send]")!;
  }

  private async loadReport(): Promise<void> {
    const details = this.dlg.querySelector("details")!;
    if (!details.open || this.reportLoaded) return;
    const pre = this.dlg.querySelector<HTMLElement>(".report-text")!;
    try {
      const answer = await request<{ text?: unknown }>("/api/crash/report");
      pre.textContent = typeof answer?.text === "string" ? answer.text : "";
      this.reportLoaded = true;
    } catch (e) {
      pre.textContent = `Couldn't make the report: ${(e as Error).message}`;
    }
  }

  private setBusy(busy: boolean, sending: boolean): void {
    this.busy = busy;
    for (const b of this.dlg.querySelectorAll<HTMLButtonElement>("[data-answer]")) b.disabled = busy;
    this.remember.disabled = busy;
    if (sending) this.sendButton.textContent = "Sending…";
  }

  private close(): void {
    if (this.dlg.open) this.dlg.close();
    this.dlg.remove();
    this.done();
  }

  private async answer(send: boolean, remember: boolean): Promise<void> {
    if (this.busy) return;
    this.setBusy(true, send);
    const error = this.dlg.querySelector<HTMLElement>(".error")!;
    try {
      await request("/api/crash/answer", { send, remember });
    } catch (e) {
      this.setBusy(false, false);
      if (!send) return this.close();
      this.sendButton.textContent = "Try again";
      error.textContent = `Couldn't send it: ${(e as Error).message}`;
      error.hidden = false;
      return;
    }
    this.close();
    const toast = answerToast(send, remember);
    if (toast) this.showToast(toast);
  }
}

/** Asks about the last run's crash when the back end says to; resolves once the question is answered. */
export async function askAboutCrash(showToast: ShowToast): Promise<void> {
  let answer: { ask?: unknown; crash?: CrashSummary | null };
  try {
    answer = await request<{ ask?: unknown; crash?: CrashSummary | null }>("/api/crash");
  } catch {
    return;
  }
  const crash = answer?.crash;
  if (answer?.ask !== true || crash === null || typeof crash !== "object") return;
  await waitForNoDialog();
  await new Promise<void>((resolve) => new CrashDialog(crash, showToast, resolve).show());
}
