// The question the program asks through the page when the window is closed and the setting says to ask:
// keep running in the tray, or quit.

import { alertLine, button, dialog, el, rememberChoice, showModal } from "../base/dom";
import { invoke, listen } from "../api/bridge";
import type { RecordingState } from "../model/recording_state";

export function closeWords(state: RecordingState | null): { title: string; why: string } {
  return state === "stopped"
    ? {
        title: "Keep Tickreel running in the tray?",
        why: "It isn't recording: nothing is kept until you start it. Start recording is in the top bar and the tray menu.",
      }
    : {
        title: "Keep recording in the background?",
        why: "The instant-replay hotkey and the replay buffer only work while Tickreel runs.",
      };
}

function buildDialog(): HTMLDialogElement {
  return dialog({
    id: "close-question",
    className: "dialog dialog-small dialog-close",
    labelledBy: "close-question-title",
    describedBy: "close-question-why",
    content: [
      el("h2", { id: "close-question-title" }),
      el("p", { id: "close-question-why" }),
      rememberChoice("close-question-remember", "Change it later in Settings, under Recording"),
      alertLine(),
      el(
        "div",
        "buttons",
        button("Quit Tickreel", "btn", undefined, { dataset: { choice: "quit" } }),
        button("Keep running in the tray", "btn primary", undefined, { dataset: { choice: "tray" } }),
      ),
    ],
  });
}

export class CloseQuestion {
  private dlg: HTMLDialogElement | null = null;
  private busy = false;
  private pressedOutside = false;

  constructor(private readonly recordingState: () => RecordingState | null) {}

  /** Listens for the program's "close-requested" (inside the app only). */
  install(): void {
    listen<unknown>("close-requested", (e) => this.ask(e.payload));
  }

  ask(question: unknown): void {
    const dlg = this.dialog();
    if (!dlg.open) {
      const words = closeWords(this.recordingState());
      dlg.querySelector("h2")!.textContent = words.title;
      dlg.querySelector("#close-question-why")!.textContent = words.why;
      this.remember.checked = true;
      this.error.hidden = true;
      this.setBusy(false);
      showModal(dlg);
    }
    dlg.querySelector<HTMLButtonElement>("[data-choice=tray]")!.focus();
    invoke("close_question_shown", { question }).catch(() => {});
  }

  private dialog(): HTMLDialogElement {
    if (this.dlg) return this.dlg;
    const dlg = buildDialog();
    document.body.append(dlg);
    dlg.addEventListener("keydown", (e) => e.stopPropagation());
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      if (!this.busy) dlg.close();
    });
    dlg.addEventListener("pointerdown", (e) => {
      this.pressedOutside = e.target === dlg && outside(dlg, e);
    });
    dlg.addEventListener("click", (e) => {
      const b = (e.target as Element | null)?.closest<HTMLElement>("[data-choice]");
      if (b) return void this.choose(b.dataset.choice === "quit" ? "quit" : "tray");
      if (this.pressedOutside && e.target === dlg && outside(dlg, e) && !this.busy) dlg.close();
      this.pressedOutside = false;
    });
    this.dlg = dlg;
    return dlg;
  }

  private get remember(): HTMLInputElement {
    return this.dialog().querySelector<HTMLInputElement>("#close-question-remember")!;
  }

  private get error(): HTMLElement {
    return this.dialog().querySelector<HTMLElement>(".error")!;
  }

  private setBusy(busy: boolean): void {
    this.busy = busy;
    for (const b of this.dialog().querySelectorAll<HTMLButtonElement>("[data-choice]")) b.disabled = busy;
    this.remember.disabled = busy;
  }

  private async choose(choice: "tray" | "quit"): Promise<void> {
    if (this.busy) return;
    this.setBusy(true);
    try {
      await invoke("close_window", { choice, remember: this.remember.checked });
      this.dialog().close();
    } catch (e) {
      this.error.textContent = `Couldn't close the window: ${(e as Error).message}`;
      this.error.hidden = false;
    } finally {
      this.setBusy(false);
    }
  }
}

function outside(dlg: HTMLElement, e: MouseEvent): boolean {
  const r = dlg.getBoundingClientRect();
  return e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom;
}
