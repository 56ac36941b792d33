// The Sound pane of the Settings dialog: a switch and a level per sound source with the state the
// recorder reports for it, and the microphone picker with a live level bar that polls the back end
// every 100 ms, only while it can be seen.

import { api } from "../api/api";
import { byId, setShownText } from "../base/dom";
import { micNotes } from "../model/mic_notes";
import type { AudioSource, Status } from "../api/status";
import type { MicItem, MeterAnswer } from "../api/answers";

export const SOURCES = ["game", "discord", "mic"] as const;
export type SoundSourceName = (typeof SOURCES)[number];

const TICK_MS = 100;
const FALL_PER_TICK = 0.06;

/** A level (linear, 1.0 full scale) as the bar's fill: 60 dB down to -60 dBFS. */
export function scaledLevel(level: number): number {
  if (!(level > 0)) return 0;
  const fill = (20 * Math.log10(Math.min(level, 1)) + 60) / 60;
  return Math.min(1, Math.max(0, fill));
}

/** The next fill: up at once, down by at most 0.06 a tick. */
export function nextFill(previous: number, level: number): number {
  return Math.max(scaledLevel(level), previous - FALL_PER_TICK, 0);
}

/** The state line of a source's row: why it isn't recorded, what is wrong with the microphone, or its note. */
export function stateLine(source: SoundSourceName, status: AudioSource | null | undefined): string {
  if (!status) return "";
  if (status.state === "error") return `Couldn't record it: ${status.error || "unknown error"}`;
  if (source === "mic") {
    const notes = micNotes(status, "settings");
    if (notes.length > 0) return notes.join(" ");
  }
  if (status.state === "on") return status.note || "";
  return "";
}

/** The picker's options: the System default, the connected microphones, and a chosen one that isn't among them. */
export function micOptions(list: MicItem[] | null, chosen: string | null): { value: string; label: string }[] {
  const def = list?.find((m) => m.isDefault);
  const options = [{ value: "", label: def ? `System default (${def.name})` : "System default" }];
  for (const m of list ?? []) {
    if (!m.missing) options.push({ value: m.id, label: m.name });
  }
  if (chosen && !options.some((o) => o.value === chosen)) {
    const known = list?.find((m) => m.id === chosen);
    options.push({
      value: chosen,
      label: list ? `${known?.name || "Chosen microphone"} (not connected)` : "Chosen microphone",
    });
  }
  return options;
}

/** What the pane needs to know about the dialog around it. */
export interface SoundPaneHost {
  /** The Settings dialog is open. */
  dialogOpen(): boolean;
  /** The window is covered by another. */
  covered(): boolean;
}

export class SoundPane {
  private readonly pane: HTMLElement;
  private readonly select: HTMLSelectElement;
  private readonly refresh: HTMLButtonElement;
  private readonly meter: HTMLElement;
  private readonly bar: HTMLElement;
  private readonly micState: HTMLElement;
  private readonly micHint: HTMLElement;
  private list: MicItem[] | null = null;
  private listing = 0;
  private shown = 0;
  private run = 0;
  private running = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private status: Status["audio"] = null;

  constructor(
    private readonly host: SoundPaneHost,
    root: Document = document,
  ) {
    this.pane = byId("set-pane-sound", root);
    this.select = byId<HTMLSelectElement>("set-mic-device", root);
    this.refresh = byId<HTMLButtonElement>("set-mic-refresh", root);
    this.meter = byId("set-mic-meter", root);
    this.bar = byId("set-mic-meter-bar", root);
    this.micState = byId("set-mic-state", root);
    this.micHint = byId("set-mic-hint", root);
    for (const s of SOURCES) {
      this.switchOf(s).addEventListener("change", () => this.renderRows());
      this.sliderOf(s).addEventListener("input", () => this.renderRows());
    }
    this.select.addEventListener("change", () => {
      this.shown = 0;
      this.drawNote(null);
      this.select.title = this.selectedLabel();
      this.decide();
    });
    this.refresh.addEventListener("click", () => void this.load());
    new MutationObserver(() => this.decide()).observe(this.pane, { attributes: true, attributeFilter: ["hidden"] });
    root.addEventListener("visibilitychange", () => this.decide());
  }

  /** The dialog opened with `device` as the saved micDevice (null: the System default). */
  open(device: string | null): void {
    this.list = null;
    this.drawNote(null);
    this.fill(device);
    this.renderRows();
    void this.load();
  }

  /** The microphone to save as micDevice: null for the System default. */
  value(): string | null {
    return this.select.value || null;
  }

  /** Draws the rows for the latest status. */
  renderStatus(audio: Status["audio"]): void {
    this.status = audio;
    this.renderRows();
  }

  /** Re-decides the meter; the dialog calls it when it opens or closes and when the window is covered or uncovered. */
  decide(): void {
    const should = this.visible();
    if (should && !this.running) {
      this.running = true;
      this.run += 1;
      void this.tick(this.run);
    } else if (!should && this.running) {
      this.stop();
    }
  }

  private switchOf(s: SoundSourceName): HTMLInputElement {
    return byId<HTMLInputElement>(`set-audio-${s}`, this.pane.ownerDocument);
  }

  private sliderOf(s: SoundSourceName): HTMLInputElement {
    return byId<HTMLInputElement>(`set-level-${s}`, this.pane.ownerDocument);
  }

  private visible(): boolean {
    const doc = this.pane.ownerDocument;
    return (
      this.host.dialogOpen() &&
      !this.pane.hidden &&
      this.switchOf("mic").checked &&
      doc.visibilityState !== "hidden" &&
      !this.host.covered()
    );
  }

  private renderRows(): void {
    const doc = this.pane.ownerDocument;
    for (const s of SOURCES) {
      const on = this.switchOf(s).checked;
      const slider = this.sliderOf(s);
      slider.disabled = !on;
      byId(`set-level-${s}-out`, doc).textContent = `${slider.value} %`;
      const status = this.status?.[s];
      const line = stateLine(s, status);
      const state = byId(`set-audio-${s}-state`, doc);
      setShownText(state, line);
      const micNote = s === "mic" && status?.state === "on" && micNotes(status, "settings").length > 0;
      state.classList.toggle("warn", status?.state === "error" || micNote);
      byId(`set-audio-${s}-hint`, doc).hidden = line !== "";
    }
    byId("set-mic-row", doc).hidden = !this.switchOf("mic").checked;
    this.decide();
  }

  private selectedLabel(): string {
    return this.select.selectedOptions[0]?.textContent ?? "";
  }

  private fill(chosen: string | null): void {
    const doc = this.pane.ownerDocument;
    this.select.replaceChildren(
      ...micOptions(this.list, chosen).map((o) => {
        const option = doc.createElement("option");
        option.value = o.value;
        option.textContent = o.label;
        return option;
      }),
    );
    this.select.value = chosen ?? "";
    this.select.title = this.selectedLabel();
  }

  private async load(): Promise<void> {
    const mine = ++this.listing;
    this.refresh.disabled = true;
    let list: MicItem[] | null = null;
    try {
      const answer = await api.mics();
      if (Array.isArray(answer)) list = answer;
    } catch {
      list = null;
    }
    if (mine !== this.listing) return;
    this.refresh.disabled = false;
    this.list = list;
    this.fill(this.value());
  }

  private async tick(r: number): Promise<void> {
    if (r !== this.run) return;
    if (!this.visible()) {
      this.stop();
      return;
    }
    let answer: MeterAnswer | null = null;
    try {
      answer = await api.micMeter(this.value() ?? undefined);
    } catch {
      answer = null;
    }
    if (r !== this.run) return;
    this.shown = nextFill(this.shown, typeof answer?.level === "number" ? answer.level : 0);
    this.drawBar();
    this.drawNote(answer);
    this.timer = setTimeout(() => void this.tick(r), TICK_MS);
  }

  private stop(): void {
    this.running = false;
    this.run += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.shown = 0;
    this.drawBar();
    api.stopMeter().catch(() => undefined);
  }

  private drawBar(): void {
    this.bar.style.transform = `scaleX(${this.shown.toFixed(3)})`;
    this.meter.setAttribute("aria-valuenow", String(Math.round(this.shown * 100)));
  }

  private drawNote(answer: MeterAnswer | null): void {
    let note = "";
    if (answer?.missing) note = "Not connected: the System default is recorded until it's back";
    else if (answer?.error) note = `Can't hear it: ${answer.error}`;
    setShownText(this.micState, note);
    this.micState.classList.toggle("warn", note !== "");
    this.micHint.hidden = note !== "";
    this.meter.classList.toggle("off", Boolean(answer?.missing || answer?.error));
  }
}
