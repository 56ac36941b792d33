// The question asked once at start-up whether Tickreel should start at login.

import { button, dialog, el, showModal } from "../base/dom";
import { request } from "../api/api";
import type { RecordingState } from "../model/recording_state";
import type { ShowToast } from "../base/toast";

const HINT = "It starts in the tray, out of the way. The tray menu's Start at login changes it any time.";

export function autostartWords(state: RecordingState | null): { question: string; hint: string } {
  return state === "stopped"
    ? {
        question: "Start Tickreel at login?",
        hint: `${HINT} It isn't recording yet: Start recording is in the top bar and the tray menu.`,
      }
    : { question: "Start Tickreel at login, so it's always recording?", hint: HINT };
}

function buildDialog(state: RecordingState | null): HTMLDialogElement {
  const words = autostartWords(state);
  return dialog({
    className: "dialog dialog-small",
    labelledBy: "autostart-title",
    content: [
      el("h2", { id: "autostart-title", textContent: "Start at login" }),
      el("p", "question", words.question),
      el("p", "hint", words.hint),
      el(
        "div",
        "buttons",
        button("Not now", "btn", undefined, { dataset: { answer: "no" } }),
        button("Yes", "btn primary", undefined, { dataset: { answer: "yes" } }),
      ),
    ],
  });
}

/** Asks the user, at most once, and waits for the answer: true for Yes, false for Not now or Escape. */
function ask(state: RecordingState | null): Promise<boolean> {
  const dlg = buildDialog(state);
  document.body.append(dlg);
  // The player's shortcuts never see keys typed into the question.
  dlg.addEventListener("keydown", (e) => e.stopPropagation());
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      if (dlg.open) dlg.close();
      dlg.remove();
      resolve(yes);
    };
    dlg.addEventListener("cancel", (e) => {
      e.preventDefault();
      answer(false);
    });
    dlg.addEventListener("click", (e) => {
      const b = (e.target as Element | null)?.closest<HTMLElement>("[data-answer]");
      if (b) answer(b.dataset.answer === "yes");
    });
    showModal(dlg);
    dlg.querySelector<HTMLButtonElement>("[data-answer=yes]")?.focus();
  });
}

export async function askStartAtLogin(state: RecordingState | null, showToast: ShowToast): Promise<void> {
  let asked: { ask?: unknown };
  try {
    asked = await request<{ ask?: unknown }>("/api/autostart");
  } catch {
    return;
  }
  if (asked?.ask !== true) return;
  const enabled = await ask(state);
  try {
    await request("/api/autostart", { enabled });
  } catch (e) {
    if (enabled) {
      showToast(`Couldn't make it start at login: ${(e as Error).message}. The tray menu has Start at login.`);
    }
  }
}
