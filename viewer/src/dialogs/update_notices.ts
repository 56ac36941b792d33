// Tells the user about new versions without getting in the way of someone watching a fight: the Update chip
// in the top bar, the banner under it, and at most once per version, at a quiet moment, the update dialog
// as a popup. Also the FFmpeg download banner, which takes the update banner's place while it's up.

import type { PageStore } from "../page/page_store";
import { api } from "../api/api";
import { errorMessage } from "../base/format";
import { listen } from "../api/bridge";
import { byId } from "../base/dom";
import { iconNode } from "../base/icons";
import type { Status } from "../api/status";
import { UpdateDialog, type UpdatePage } from "./update_dialog";
import { bannerView, ffmpegBannerView, popupAllowed, updateChipView, versionKey, type BannerView, type FfmpegInfo } from "../model/update_views";
import { UpdatesPane } from "../settings/updates_pane";
import { VisitTracker, VISIT_DECISION_MS } from "../base/visit_tracker";

export interface Clock {
  now: () => number;
  after: (ms: number, fn: () => void) => void;
}

export interface UpdateNoticesDeps {
  /** The page's store: the notices follow each status. */
  page: PageStore;
  toast: (text: string) => void;
  /** Polls the status at once; the answer comes back through `renderStatus`. */
  refresh: () => Promise<void> | void;
  /** A video plays or the live view is on. */
  playing: () => boolean;
  /** Something the user is in the middle of: a menu, a popover, a question, a time being typed, the pencil. */
  busy: () => boolean;
  /** Something is being dragged or drawn. */
  pressed: () => boolean;
  clock?: Clock;
}

export type OpenSource = "chip" | "banner" | "tray" | "settings" | "popup";

const FORCE_MS = 3000;
const REFUSAL_MS = 15_000;
const CANT_REACH = "Can't reach the recorder";
const CHECKING = "Checking for updates…";

const systemClock: Clock = { now: () => performance.now(), after: (ms, fn) => void setTimeout(fn, ms) };

function anyDialogOpen(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

/** The shown banner held still: its hint says why, and its action waits. */
function frozen(view: BannerView, reason: string, warn: boolean): BannerView {
  const action = view.action ? { ...view.action, disabled: reason } : null;
  return { ...view, hint: reason, warn, action, hintStays: view.hintStays || warn || !!action };
}

export class UpdateNotices {
  readonly visits: VisitTracker;
  private readonly page: UpdatePage = { update: null, version: "", busy: false, error: "", downloadOpenedFor: null };
  private readonly dialog: UpdateDialog;
  private readonly pane: UpdatesPane | null;
  private readonly clock: Clock;
  private reachable = false;
  private fighting = false;
  private rendered = false;
  private stopped = false;
  private ffmpegUp = false;
  private ffmpegMissing = false;
  private shown: BannerView | null = null;
  private said: string | null = null;
  private readonly toldHere = new Set<string>();
  private readonly hiddenHere = new Set<string>();
  private refused: string | null = null;
  private refusedAt = -Infinity;
  private forcedUntil = -Infinity;
  private pointerDown = false;
  private retrying = false;
  private readonly el = {
    chip: byId<HTMLButtonElement>("update-info"),
    banner: byId("update-banner"),
    title: byId("update-banner-title"),
    hint: byId("update-banner-hint"),
    progress: byId("update-banner-progress"),
    bar: byId("update-banner-bar"),
    more: byId("update-banner-more"),
    act: byId<HTMLButtonElement>("update-banner-act"),
    close: byId<HTMLButtonElement>("update-banner-close"),
    say: byId("update-banner-say"),
    version: byId("app-version"),
    ffmpeg: byId("ffmpeg-banner"),
    ffmpegText: byId("ffmpeg-text"),
    ffmpegHint: byId("ffmpeg-hint"),
    ffmpegProgress: byId("ffmpeg-progress"),
    ffmpegBar: byId("ffmpeg-bar"),
    ffmpegRetry: byId<HTMLButtonElement>("ffmpeg-retry"),
  };

  constructor(private readonly deps: UpdateNoticesDeps) {
    deps.page.subscribe((change) => {
      if (change === "status") this.renderStatus(deps.page.status);
    });
    this.clock = deps.clock ?? systemClock;
    this.visits = new VisitTracker(() => this.clock.after(VISIT_DECISION_MS, () => this.decide()));
    this.dialog = new UpdateDialog(byId<HTMLDialogElement>("update"), {
      page: this.page,
      now: () => this.clock.now(),
      force: () => this.force(),
      tell: (v) => this.tell(v),
      renderBanner: () => this.renderBanner(),
      toast: (text) => deps.toast(text),
      refresh: () => deps.refresh(),
      chip: () => this.el.chip,
    });
    const paneRoot = document.getElementById("updates");
    this.pane = paneRoot ? new UpdatesPane(paneRoot, { refresh: () => deps.refresh(), open: () => this.open("settings") }) : null;
    byId("update-banner-icon").replaceChildren(iconNode("update"));
    this.wireControls();
    this.watchTheUser();
  }

  renderStatus(s: Status | null): void {
    const before = this.page.update;
    if (s) {
      this.page.version = typeof s.version === "string" ? s.version : "";
      this.page.update = s.update ?? null;
      this.fighting = s.protectingSince !== null && s.protectingSince !== undefined;
      this.stopped = s.stopped === true;
    }
    this.reachable = !!s;
    this.el.version.textContent = this.page.version ? `Version ${this.page.version}` : "";
    this.renderFfmpeg(s?.ffmpeg ?? null);
    const after = this.page.update;
    const changed = before?.state !== after?.state || before?.version !== after?.version || before?.blocked !== after?.blocked;
    if (changed || this.clock.now() - this.refusedAt >= REFUSAL_MS) this.refused = null;
    this.renderBanner();
    if (s) this.rendered = true;
    if (this.dialog.isOpen()) this.dialog.render();
    this.pane?.render(s);
  }

  /** Opens the update dialog when there is something to tell. */
  open(source: OpenSource): void {
    this.dialog.open(source === "popup" ? "popup" : "normal");
  }

  /** Once, at the end of the page's start-up. */
  startupDone(openedByHotkey: boolean): void {
    this.visits.startup(this.clock.now(), openedByHotkey, document.hasFocus());
    void this.openIfAsked();
  }

  /** The open-the-replay hotkey was pressed. */
  instantReplay(): void {
    this.visits.interrupt(this.clock.now());
    this.dialog.close();
  }

  /** Another of the program's events (an import, feedback) reached the page. */
  interacted(): void {
    this.visits.interrupt(this.clock.now());
  }

  /** The window's covered state changed. */
  layoutMoment(): void {
    this.renderBanner();
  }

  renderBanner(): void {
    const next = this.nextBanner();
    this.applyBanner(next);
    this.shown = next;
    this.renderChip();
  }

  private async openIfAsked(): Promise<void> {
    try {
      const answer = await api.updateAsked();
      if (answer?.asked === true) this.open("tray");
    } catch {
      // Nothing asked that the page can know of.
    }
  }

  private nextBanner(): BannerView | null {
    if (this.ffmpegUp) return null;
    const u = this.page.update;
    const reason = !this.reachable ? CANT_REACH : u?.state === "checking" ? CHECKING : null;
    if (reason) {
      if (!this.shown || (!this.reachable && this.shown.kind === "installing")) return this.shown;
      return frozen(this.shown, reason, !this.reachable);
    }
    const candidate = bannerView(u, { refused: this.refused, downloadOpenedFor: this.page.downloadOpenedFor, hiddenHere: this.hiddenHere });
    if (!!candidate === !!this.shown || this.mayChangeNow()) return candidate;
    return this.shown;
  }

  /** Whether the banner may come or go now: the user isn't looking at the window, or asked for it. */
  private mayChangeNow(): boolean {
    const now = this.clock.now();
    return (now < this.forcedUntil && !this.pointerDown) || !this.rendered || document.hidden || !document.hasFocus() ||
      this.deps.page.covered || anyDialogOpen() || this.visits.inGrace(now);
  }

  private applyBanner(view: BannerView | null): void {
    const el = this.el;
    el.banner.hidden = !view;
    if (!view) {
      this.said = null;
      return;
    }
    el.banner.dataset.state = view.dataState;
    el.title.textContent = view.title;
    el.title.title = view.title;
    el.hint.textContent = view.hint;
    el.hint.title = view.hint;
    el.hint.classList.toggle("warn", view.warn);
    el.hint.classList.toggle("stays", view.hintStays);
    el.progress.hidden = view.percent === null;
    el.progress.setAttribute("aria-valuenow", String(view.percent ?? 0));
    el.bar.style.width = `${view.percent ?? 0}%`;
    el.more.textContent = view.more;
    el.act.hidden = !view.action;
    if (view.action) {
      el.act.textContent = view.action.label;
      el.act.classList.toggle("primary", view.action.primary);
      el.act.disabled = !!view.action.disabled;
      el.act.title = view.action.disabled ?? "";
    }
    el.close.hidden = !view.closable;
    el.close.title = `Hide this notice for version ${view.version}. The Update chip stays in the top bar.`;
    if (view.key !== this.said) {
      el.say.textContent = view.spoken;
      this.said = view.key;
    }
  }

  private renderChip(): void {
    const chip = updateChipView(this.page.update);
    const el = this.el.chip;
    el.hidden = !chip || !!this.shown || this.ffmpegUp;
    el.textContent = chip?.text ?? "";
    el.title = chip?.title ?? "";
    el.classList.toggle("ready", chip?.cls === "ready");
    el.classList.toggle("failed", chip?.cls === "failed");
  }

  private renderFfmpeg(f: FfmpegInfo | null): void {
    const view = ffmpegBannerView(f, this.stopped);
    const el = this.el;
    el.ffmpeg.hidden = !view;
    this.ffmpegUp = !!view;
    if (view) {
      this.ffmpegMissing = true;
      el.ffmpeg.dataset.state = view.state;
      el.ffmpeg.title = view.hint;
      el.ffmpegText.textContent = view.text;
      el.ffmpegHint.textContent = view.hint;
      el.ffmpegProgress.hidden = view.percent === null;
      el.ffmpegBar.style.width = `${view.percent ?? 0}%`;
      el.ffmpegRetry.hidden = !view.retry;
      return;
    }
    if (this.ffmpegMissing && f?.state === "ready") {
      this.ffmpegMissing = false;
      this.deps.toast(this.stopped
        ? "The video engine is ready: Start recording (top right) to record"
        : "The video engine is ready: recording can start");
    }
  }

  private force(): void {
    this.forcedUntil = this.clock.now() + FORCE_MS;
  }

  private tell(version: string): void {
    const key = versionKey(version);
    if (!key || this.toldHere.has(key)) return;
    this.toldHere.add(key);
    api.noteUpdate(version, "told").catch(() => {});
  }

  private hide(version: string): void {
    const key = versionKey(version);
    this.toldHere.add(key);
    if (this.hiddenHere.has(key)) return;
    this.hiddenHere.add(key);
    api.noteUpdate(version, "hidden").catch(() => {});
  }

  private refuse(text: string): void {
    this.refused = text;
    this.refusedAt = this.clock.now();
  }

  private async act(): Promise<void> {
    this.force();
    this.refused = null;
    const u = this.page.update;
    const fresh = bannerView(u, { refused: null, downloadOpenedFor: this.page.downloadOpenedFor, hiddenHere: this.hiddenHere });
    const usable = (v: BannerView | null) => !!v?.action && !v.action.disabled;
    if (!u?.version || !usable(this.shown) || !usable(fresh)) return this.renderBanner();
    this.tell(u.version);
    if (fresh!.action!.does === "download") {
      try {
        await api.openDownloadPage();
        this.page.downloadOpenedFor = u.version;
        this.deps.toast("The download page is open in your browser");
      } catch (e) {
        this.refuse(`Couldn't open the download page: ${errorMessage(e)}`);
      }
    } else if (!this.page.busy) {
      this.page.busy = true;
      try {
        await api.installUpdate();
      } catch (e) {
        this.refuse(`Couldn't update: ${errorMessage(e)}`);
      } finally {
        this.page.busy = false;
      }
    }
    this.renderBanner();
    await this.deps.refresh();
  }

  private async retryFfmpeg(): Promise<void> {
    if (this.retrying) return;
    this.retrying = true;
    this.el.ffmpegRetry.disabled = true;
    try {
      await api.retryFfmpeg();
    } catch (e) {
      this.deps.toast(`Couldn't download it again: ${errorMessage(e)}`);
    } finally {
      this.retrying = false;
      this.el.ffmpegRetry.disabled = false;
    }
    await this.deps.refresh();
  }

  private wireControls(): void {
    this.el.chip.addEventListener("click", () => this.open("chip"));
    this.el.more.addEventListener("click", (e) => {
      e.preventDefault();
      this.force();
      this.open("banner");
    });
    this.el.act.addEventListener("click", () => void this.act());
    this.el.close.addEventListener("click", () => {
      this.force();
      const version = this.shown?.version;
      if (version) this.hide(version);
      this.renderBanner();
      this.el.chip.focus();
    });
    this.el.ffmpegRetry.addEventListener("click", () => void this.retryFfmpeg());
  }

  /** Visits, input and the pressed pointer, all caught before the page's own handlers. */
  private watchTheUser(): void {
    const now = () => this.clock.now();
    const input = () => this.visits.input(now());
    window.addEventListener("pointerdown", () => {
      this.pointerDown = true;
      input();
    }, true);
    const release = () => {
      this.pointerDown = false;
      if (now() < this.forcedUntil) this.renderBanner();
    };
    window.addEventListener("pointerup", release, true);
    window.addEventListener("pointercancel", release, true);
    window.addEventListener("keydown", input, true);
    window.addEventListener("wheel", input, { capture: true, passive: true });
    window.addEventListener("blur", () => {
      this.visits.blur(now());
      this.pointerDown = false;
      this.renderBanner();
    });
    window.addEventListener("focus", () => {
      this.visits.focus(now());
      void this.deps.refresh();
    });
    document.addEventListener("visibilitychange", () => {
      if (document.hidden) {
        this.visits.hidden(now());
      } else {
        this.visits.visible(now());
        void this.deps.refresh();
      }
      this.renderBanner();
    });
    listen("update-open", () => this.open("tray"));
    listen("instant-replay", () => this.instantReplay());
    listen("import", () => this.interacted());
    listen("feedback", () => this.interacted());
    // The page's own handler stores the covered state first.
    listen("covered", () => this.clock.after(0, () => this.layoutMoment()));
  }

  private decide(): void {
    const visit = this.visits.takeDecision(this.clock.now());
    if (!visit) return;
    const allowed = popupAllowed(this.page.update, {
      reachable: this.reachable,
      ffmpegUp: this.ffmpegUp,
      visitKind: visit.kind,
      inputOrInterrupt: visit.inputSince || visit.interrupted,
      visibleFocusedUncovered: document.visibilityState === "visible" && document.hasFocus() && !this.deps.page.covered,
      dialogOpen: anyDialogOpen(),
      pageBusy: this.deps.busy(),
      playingOrLive: this.deps.playing(),
      pointerOrDrag: this.pointerDown || this.deps.pressed(),
      fighting: this.fighting,
      toldHere: this.toldHere,
    });
    if (allowed) this.open("popup");
  }
}
