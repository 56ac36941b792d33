// Watches every seek and Play until the video has moved, and tries again when it hasn't: the window's web
// engine can leave a seek waiting for good (seeking, with nothing to show), which the page can't tell from
// a slow load except by waiting.

export const WATCH_MS = 2000;
const CURRENT_DATA = 2;
const MOVED_SECS = 0.05;

export interface StallActions {
  /** Seeks the loaded media to `at` again. */
  reseek(at: number): void;
  /** Loads the media anew at `at`. */
  reload(at: number, play: boolean): void;
  /** Told when both tries failed (the place), and when the video moved after all (null). */
  stuck(at: number | null): void;
  /** Whether nothing can move now (a hold pauses the video, loading is shut): the watch waits on. */
  held(): boolean;
}

type Step = "first" | "reseeked" | "reloaded";

export class StallWatch {
  private timer = 0;
  private step: Step = "first";
  private at = 0;
  private play = false;
  private told = false;

  constructor(private readonly video: HTMLVideoElement, private readonly actions: StallActions) {
    for (const ev of ["timeupdate", "seeked", "loadeddata", "playing"]) {
      video.addEventListener(ev, () => {
        if (this.told && this.moved()) this.untell();
      });
    }
  }

  /** Watches the video from a seek or Play at `at`; `play` whether it is meant to play. */
  watch(at: number, play: boolean): void {
    this.at = at;
    this.play = play;
    this.step = "first";
    this.untell();
    this.arm();
  }

  /** A Play while a watch runs only says the video is meant to play: the watch's tries go on. */
  played(at: number): void {
    if (this.timer) this.play = true;
    else this.watch(at, true);
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = 0;
    this.untell();
  }

  private arm(): void {
    clearTimeout(this.timer);
    this.timer = window.setTimeout(() => this.check(), WATCH_MS);
  }

  /**
   * A paused video has moved once it shows the place asked; a playing one once its clock has left it. A
   * video paused meanwhile (by the player, or a refused play) is not waited on.
   */
  private moved(): boolean {
    const v = this.video;
    if (v.seeking || v.readyState < CURRENT_DATA) return false;
    return v.paused || Math.abs(v.currentTime - this.at) > MOVED_SECS;
  }

  private check(): void {
    this.timer = 0;
    if (this.moved()) return;
    if (this.actions.held()) {
      this.arm();
      return;
    }
    switch (this.step) {
      case "first":
        this.actions.reseek(this.at);
        this.step = "reseeked";
        this.arm();
        break;
      case "reseeked":
        // The reload watches its own place, which is this one: the steps go on from here.
        this.actions.reload(this.at, this.play);
        this.step = "reloaded";
        this.arm();
        break;
      case "reloaded":
        this.told = true;
        this.actions.stuck(this.at);
        break;
    }
  }

  private untell(): void {
    if (!this.told) return;
    this.told = false;
    this.actions.stuck(null);
  }
}
