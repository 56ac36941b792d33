// The strip of 41 game ticks around the current one in the readouts, marking the ticks on which the
// player attacked, with the current fight's attack uptime under it.

import type { PageStore } from "../page/page_store";
import { formatFightTicks } from "../base/format";

const UPTIME_SPAN =
  "As the fight report's attack uptime counts them: from the fight's start (or an attack up to 5 ticks before it) " +
  "to the kill's tick, both included. The report's fight time counts the ticks between start and kill.";
import type { Marker } from "../model/markers";
import type { TickState, TimelineModel } from "../model/timeline_model";

export class AttackStrip {
  private model: TimelineModel | null = null;
  private tick: TickState | null = null;
  private fight: Marker | null = null;
  private readonly cells: HTMLElement;
  private readonly note: HTMLElement;

  constructor(
    private readonly element: HTMLElement,
    private readonly onPick: (t: number) => void,
    page: PageStore,
  ) {
    page.subscribe((change) => {
      if (change === "ready" && page.model) this.setModel(page.model);
    });
    element.textContent = "";
    this.cells = document.createElement("span");
    this.cells.className = "strip-cells";
    this.cells.setAttribute("role", "group");
    this.cells.setAttribute("aria-label", "Your attacks by game tick");
    this.note = document.createElement("span");
    this.note.className = "strip-note";
    element.append(this.cells, this.note);
    element.hidden = true;
  }

  setModel(model: TimelineModel): void {
    this.model = model;
    this.tick = null;
    this.fight = null;
    this.cells.textContent = "";
    this.note.textContent = "";
    this.element.hidden = model.ticks.length === 0;
  }

  update(tick: TickState | null, fight: Marker | null): void {
    if (tick !== this.tick) {
      this.tick = tick;
      this.drawCells();
    }
    if (fight !== this.fight) {
      this.fight = fight;
      const ticks = fight && this.model ? this.model.fightTicks(fight) : null;
      this.note.textContent = ticks ? formatFightTicks(ticks) : "";
      this.note.title = ticks ? UPTIME_SPAN : "";
    }
  }

  private drawCells(): void {
    this.cells.textContent = "";
    const cells = this.model && this.tick ? this.model.tickCells(this.tick) : [];
    this.cells.hidden = cells.length === 0;
    for (const cell of cells) {
      const box = document.createElement("span");
      box.className = "strip-cell";
      box.classList.toggle("hit", cell.attacked);
      box.classList.toggle("now", cell.current);
      box.classList.toggle("none", cell.t === null);
      box.title = `Tick ${cell.tick}${cell.attacked ? ": you attacked" : ""}`;
      const t = cell.t;
      if (t !== null) box.addEventListener("click", () => this.onPick(t));
      this.cells.append(box);
    }
  }
}
