// The player's sound: mute button and volume slider, remembered across runs, and which of the
// page's videos may be heard.

import { iconNode } from "../base/icons";
import { loadPref, savePref } from "../base/prefs";

export interface AudioRecord {
  [source: string]: unknown;
}

/** Whether a replay has sound: its audio record has at least one non-empty list. */
export function replayHasSound(audio: AudioRecord | null | undefined): boolean {
  if (!audio || typeof audio !== "object") return false;
  return Object.values(audio).some((v) => Array.isArray(v) && v.length > 0);
}

function storedVolume(): number {
  const v = loadPref<unknown>("volume", 1);
  return typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
}

function isNotAllowed(e: unknown): boolean {
  return (e as { name?: string } | null)?.name === "NotAllowedError";
}

export class VolumeControl {
  volume = storedVolume();
  muted = loadPref<unknown>("muted", false) === true;
  replayAudible = false;
  held = false;
  private readonly videos: HTMLVideoElement[];
  private readonly listeners: Array<() => void> = [];

  constructor(
    main: HTMLVideoElement,
    private readonly button: HTMLButtonElement,
    private readonly slider: HTMLInputElement,
  ) {
    this.videos = [main];
    button.addEventListener("click", () => this.toggleMute());
    slider.addEventListener("input", () => {
      this.volume = Math.min(1, Math.max(0, Number(slider.value) || 0));
      if (this.volume > 0) this.muted = false;
      this.saveAndApply();
    });
    this.apply();
  }

  get audible(): boolean {
    return this.replayAudible;
  }

  get silenced(): boolean {
    return this.muted || this.held || this.volume === 0;
  }

  setAudio(audio: AudioRecord | null | undefined): void {
    this.replayAudible = replayHasSound(audio);
    this.apply();
  }

  toggleMute(): void {
    if (!this.replayAudible) return;
    this.setMuted(!this.muted);
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    if (!muted && this.volume === 0) this.volume = 0.5;
    this.held = false;
    this.saveAndApply();
  }

  follow(video: HTMLVideoElement, heard: boolean): void {
    video.dataset.heard = String(heard);
    if (!this.videos.includes(video)) this.videos.push(video);
    this.apply();
  }

  unfollow(video: HTMLVideoElement): void {
    const i = this.videos.indexOf(video);
    if (i > 0) this.videos.splice(i, 1);
  }

  onChange(listener: () => void): void {
    this.listeners.push(listener);
  }

  /** Starts a video; when sound isn't allowed before the user's first gesture, plays it silently until then. */
  async play(video: HTMLVideoElement = this.videos[0]!): Promise<void> {
    const wasMuted = video.muted;
    try {
      await video.play();
    } catch (e) {
      if (!isNotAllowed(e) || wasMuted) return;
      this.holdUntilGesture();
      video.play().catch(() => {});
    }
  }

  private holdUntilGesture(): void {
    this.held = true;
    this.apply();
    const release = () => {
      window.removeEventListener("pointerdown", release, true);
      window.removeEventListener("keydown", release, true);
      if (!this.held) return;
      this.held = false;
      this.apply();
    };
    window.addEventListener("pointerdown", release, true);
    window.addEventListener("keydown", release, true);
  }

  private saveAndApply(): void {
    savePref("volume", this.volume);
    savePref("muted", this.muted);
    this.apply();
  }

  private mayBeHeard(video: HTMLVideoElement, index: number): boolean {
    return index === 0 ? this.replayAudible : video.dataset.heard === "true";
  }

  apply(): void {
    this.videos.forEach((v, i) => {
      v.muted = !this.mayBeHeard(v, i) || this.muted || this.held;
      v.volume = this.volume;
    });
    const quiet = !this.replayAudible || this.silenced;
    this.button.replaceChildren(iconNode(quiet ? "mute" : "volume"));
    this.button.disabled = !this.replayAudible;
    this.button.title = !this.replayAudible
      ? "This replay has no sound"
      : this.held
        ? "Sound comes on with your next click or key"
        : this.muted
          ? "Unmute (M)"
          : "Mute (M)";
    const shown = this.muted ? 0 : this.volume;
    this.slider.value = String(shown);
    this.slider.disabled = !this.replayAudible;
    this.slider.style.setProperty("--fill", `${Math.round(shown * 100)}%`);
    for (const l of this.listeners) l();
  }
}
