// The "?" buttons of a dialog and the one tip element that shows their texts. A button carries its
// text in data-tip, so whoever owns the button can change the text at any time.

const GAP_PX = 6;
const EDGE_PX = 8;
const ARROW_OFFSET_PX = 24;

/** A "?" button whose tip the dialog's `InfoTips` shows. */
export function infoButton(label: string, tip = ""): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "info";
  b.textContent = "?";
  b.setAttribute("aria-label", label);
  b.dataset.tip = tip;
  return b;
}

export interface TipPlace {
  left: number;
  top: number;
}

/** Where the tip goes: below the button, above it when it would come too near the bottom, kept inside the window. */
export function placeTip(button: DOMRect, tip: { width: number; height: number }, view: { width: number; height: number }): TipPlace {
  let top = button.bottom + GAP_PX;
  if (top + tip.height > view.height - EDGE_PX) top = button.top - GAP_PX - tip.height;
  const wanted = button.left + button.width / 2 - ARROW_OFFSET_PX;
  const left = Math.max(EDGE_PX, Math.min(wanted, view.width - EDGE_PX - tip.width));
  return { left, top };
}

export class InfoTips {
  readonly tip: HTMLDivElement;
  private shownFor: HTMLElement | null = null;
  private pinned = false;

  constructor(private readonly dialog: HTMLElement) {
    this.tip = document.createElement("div");
    this.tip.className = "set-tip";
    this.tip.setAttribute("role", "tooltip");
    this.tip.id = `${dialog.id}-tip`;
    this.tip.hidden = true;
    dialog.addEventListener("pointerover", (e) => {
      const b = this.buttonOf(e.target);
      if (b && !this.pinned) this.show(b);
    });
    dialog.addEventListener("pointerout", (e) => {
      const b = this.buttonOf(e.target);
      if (b && b === this.shownFor && !this.pinned && document.activeElement !== b) this.hide();
    });
    dialog.addEventListener("focusin", (e) => {
      const b = this.buttonOf(e.target);
      if (b) this.show(b);
      else if (this.shownFor) this.hide();
    });
    document.addEventListener("click", (e) => this.clicked(e), true);
    dialog.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || !this.shownFor) return;
      e.preventDefault();
      e.stopPropagation();
      this.hide();
    }, true);
    // A dialog closed by its own Escape fires "cancel" first: a shown tip takes that Escape instead.
    dialog.addEventListener("cancel", (e) => {
      if (!this.shownFor) return;
      e.preventDefault();
      this.hide();
    });
    dialog.addEventListener("scroll", () => this.hide(), true);
    dialog.addEventListener("close", () => this.hide());
  }

  hide(): void {
    this.shownFor?.removeAttribute("aria-describedby");
    this.shownFor = null;
    this.pinned = false;
    this.tip.hidden = true;
  }

  private buttonOf(target: EventTarget | null): HTMLElement | null {
    const b = (target as Element | null)?.closest?.("button.info");
    return b instanceof HTMLElement && this.dialog.contains(b) ? b : null;
  }

  private clicked(e: MouseEvent): void {
    const b = this.buttonOf(e.target);
    if (!b) {
      if (this.pinned) this.hide();
      return;
    }
    if (this.pinned && this.shownFor === b) {
      this.hide();
      return;
    }
    this.show(b);
    this.pinned = true;
  }

  private show(b: HTMLElement): void {
    if (this.shownFor && this.shownFor !== b) this.shownFor.removeAttribute("aria-describedby");
    this.shownFor = b;
    // The dialog may have drawn its contents anew since the last tip.
    if (this.tip.parentElement !== this.dialog) this.dialog.append(this.tip);
    this.tip.textContent = b.dataset.tip ?? "";
    this.tip.hidden = false;
    b.setAttribute("aria-describedby", this.tip.id);
    const size = this.tip.getBoundingClientRect();
    const place = placeTip(b.getBoundingClientRect(), size, { width: window.innerWidth, height: window.innerHeight });
    this.tip.style.left = `${place.left}px`;
    this.tip.style.top = `${place.top}px`;
  }
}
