// The viewer's entry: creates the page store and the components once, each handed what it asks of the others;
// they follow the store themselves. The start-up sequence
// (start_up.ts), the status poll (status_poll.ts), the program's events (program_events.ts) and the keys
// (page_keys.ts) run in files of their own.
//
// The folders beside it, from the bottom up (tools/folder_order.mjs holds the order): base (DOM, formats,
// preferences), api (the program's API and its answers' shapes), model (the replay and the rules read from it
// without a page), sources (where the analysis panels' answers come from: the API or a friend's replay data),
// page (the page store: the replay open, its selection and points, the status), timeline, player, panels (the
// sidebar and the top bar), settings, dialogs.

import { firstTimeline as requestFirstTimeline, settleApiBase } from "./api/api";
import { AttackStrip } from "./player/attack_strip";
import { AttacksLane } from "./timeline/attacks_lane";
import { FeedbackDialog } from "./dialogs/feedback_dialog";
import { ImportDialog } from "./dialogs/import_dialog";
import { isHosted, listen } from "./api/bridge";
import { ClipTimes } from "./player/clip_times";
import { CompareView } from "./panels/compare_view";
import { byId, el } from "./base/dom";
import { EmptyNotice } from "./player/empty_notice";
import { ExportMenu } from "./player/export_menu";
import { FightReportDialog } from "./panels/fight_report";
import type { DataSource } from "./sources/data_source";
import { DeathRecap } from "./player/death_recap";
import { DeleteFootage } from "./dialogs/delete_footage";
import { installBrowserKeyGuard } from "./base/key_guard";
import { KillsList } from "./panels/kills_list";
import { takeRefresh } from "./model/live_refresh";
import { LiveViewer } from "./player/live_view";
import { LoadoutPanel } from "./panels/loadout";
import { LocalDataSource } from "./sources/local_source";
import { SaveActions } from "./player/save_actions";
import { wireMainKeys } from "./page_keys";
import { wireKillsTab } from "./kills_tab";
import { StatusView } from "./status_view";
import { MomentsPanel } from "./timeline/moments";
import { Pencil } from "./player/pencil";
import { Player } from "./player/playback";
import { loadTypedPref, savePref } from "./base/prefs";
import { ProgressPanel } from "./panels/progress_panel";
import { RuneliteSetupPanel } from "./settings/runelite_panel";
import { DiagnosticsRow } from "./settings/diagnostics_row";
import { RaidSplitsPanel } from "./panels/raid_splits";
import { SettingsDialog } from "./settings/settings_dialog";
import { gigabytes } from "./settings/settings_model";
import { showInFolder } from "./api/show_in_folder";
import { SetupWizard } from "./dialogs/setup_wizard";
import { StorageRows } from "./settings/storage_settings";
import { SavedList } from "./panels/saved_list";
import { wireSideFoot, wireSideTabs } from "./panels/side_tabs";
import { SourcesPopover } from "./panels/sources";
import { TickEdgeCache } from "./timeline/tick_edges";
import { TimelineView } from "./timeline/timeline_view";
import { ShareButton } from "./player/share_button";
import { ShareCard, ShareLinksList } from "./player/share_card";
import { makeToast } from "./base/toast";
import { TopBar } from "./panels/topbar";
import { UpdateNotices } from "./dialogs/update_notices";
import { PageStore } from "./page/page_store";
import { ReplayLoader } from "./player/loader";
import { Selection } from "./player/selection";
import { VolumeControl } from "./player/volume";
import { setUpChrome } from "./page_chrome";
import { subscribeToProgram } from "./program_events";
import { startViewer } from "./start_up";
import { StatusPoll } from "./status_poll";
import { friendSource } from "./sources/friend_source";
import { readModelAhead } from "./model/timeline_model";

// On a day's buffer the timeline answer is the first load's longest wait: the page's head preloaded it and took
// it in before this script loaded, or it is asked for now, before the page builds its parts, so the program
// prepares it meanwhile. Outside the program the address is known at once.
const apiSettled = settleApiBase();
const firstTimeline = isHosted() ? apiSettled.then(() => requestFirstTimeline()) : requestFirstTimeline();
firstTimeline.catch(() => {});
// Its markers are worked out as soon as it is in, once the status is asked for: the page waits for the status
// and the setup guide's answer before it shows the timeline, time a day's buffer's markers fill.
void firstTimeline.then((answer) => setTimeout(() => readModelAhead(answer)), () => {});

installBrowserKeyGuard(window, false);

const store = new PageStore();
const { showToast, hideToast } = makeToast(byId("toast"), () =>
  document.querySelector<HTMLElement>(document.body.classList.contains("comparing") ? "#compare .cmp-sides" : ".player .stage"));
const shareCard = new ShareCard({ page: store, toast: showToast, hideToast });
let shareLinks: ShareLinksList | null = null;
const feedbackDialog = new FeedbackDialog((text) => showToast(text));
const topBar = new TopBar(store, {
  setRecording: (recState) => void poll.setRecording(recState),
  goLive: () => void loader.open("live", false),
  keep: () => void saveActions.keepRange(),
  settings: () => void settingsDialog.open(),
});
const settingsDialog: SettingsDialog = new SettingsDialog(byId<HTMLDialogElement>("settings"), {
  toast: (text) => showToast(text),
  saved: () => void poll.refresh(),
  opened: () => {
    void runelitePanel.open();
    shareLinks ??= new ShareLinksList(byId("sharing"), showToast);
    void shareLinks.load();
  },
  setup: () => void setupWizard.open("manual"),
  feedback: () => void feedbackDialog.open(),
  folders: () => storageRows,
  page: store,
});
const runeliteMount = el("div", { id: "rl-setup" });
byId("setup").append(runeliteMount);
const runelitePanel = new RuneliteSetupPanel(
  { folder: runeliteMount, checklist: runeliteMount, prefix: "" },
  { page: store },
);
const setupWizard = new SetupWizard(byId<HTMLDialogElement>("setup-wizard"), {
  page: store,
  toast: (text) => showToast(text),
});
new DiagnosticsRow(byId("diagnostics"));
const storageRows = new StorageRows(byId("settings"), byId("folders"), {
  page: store,
  error: (text) => settingsDialog.showError(text),
  bufferMinutes: () => Number(byId<HTMLSelectElement>("set-buffer").value) || Number(store.status?.bufferTargetSecs ?? 0) / 60,
  bufferGb: () => gigabytes(byId<HTMLInputElement>("set-buffer-gb").value),
});
for (const id of ["set-buffer", "set-buffer-gb"]) byId(id).addEventListener("input", () => storageRows.renderLimit());
const sources = new SourcesPopover(() => void settingsDialog.open("setup"));
const video = byId<HTMLVideoElement>("video");
const volume = new VolumeControl(video, byId<HTMLButtonElement>("btn-mute"), byId<HTMLInputElement>("volume-level"));
const emptyNotice = new EmptyNotice(() => void poll.setRecording("recording"));
const localSource = new LocalDataSource();
/** The data source of the footage the player shows: the panels ask it rather than the API. */
const shownSource = (): DataSource => store.source ?? localSource;
const stage = document.querySelector<HTMLElement>(".stage") ?? document.body;
const compareView = new CompareView(byId("compare"), byId<HTMLDialogElement>("compare-pick"), {
  toast: (text) => showToast(text),
  pauseMain: () => {
    pencil.toggle(false);
    video.pause();
  },
  sound: volume,
  replay: () => ({ model: store.model, openSaved: store.entry, audible: volume.audible }),
  reload: () => void loader.refresh(),
  bossIcon: (slug) => localSource.bossIcon(slug),
});

const timeline: TimelineView = new TimelineView(byId("timeline"), store, {
  seek: (t) => player.seek(t),
  select: (marker, shift) => selection.chooseMarker(marker, shift),
  clip: (range) => selection.applyPoints({ begin: range.start, end: range.end }),
  ticks: (from, to): number[] => player.tickEdges.edgesIn(from, to),
  holdVideo: (on) => player.hold(on),
  moment: (mark, shift) => moments.jumpToMark(mark, shift),
  source: () => shownSource(),
}, byId("tl-zoom"));
const liveView = new LiveViewer(stage, {
  holdOver: [byId("timeline"), ...Array.from(document.querySelectorAll<HTMLElement>(".sidebar"))],
  // Reloads what is open where it is; never goes live by itself.
  refresh: () => {
    if (takeRefresh(store, Date.now())) void loader.refresh();
  },
  covered: () => store.covered || compareView.isOpen(),
  page: store,
  resume: () => void loader.open("live", false),
  start: () => void poll.setRecording("recording"),
});

const fightReport = new FightReportDialog({
  toast: (text) => showToast(text),
  open: (id) => void loader.openSaved(id),
  source: shownSource,
});
const tickEdges = new TickEdgeCache((snapshot, from, to, signal) => shownSource().tickEdges(snapshot, from, to, signal));
const attackStrip = new AttackStrip(byId("ro-strip"), (t) => player.seekToTick(t), store);
const player: Player = new Player({
  video,
  volume,
  timeline,
  store,
  empty: emptyNotice,
  toast: (text) => showToast(text),
  tickEdges,
  attackStrip,
  liveView,
});
const loader = new ReplayLoader(player, {
  store,
  empty: emptyNotice,
  toast: (text) => showToast(text),
  local: localSource,
  dataSource: (answer) => friendSource(answer, store, showToast),
  openFailed: () => void saved.refresh(),
});
const selection = new Selection(store, player);
const pencil = new Pencil({
  page: store,
  video,
  stage,
  button: byId<HTMLButtonElement>("btn-pencil"),
  playhead: () => player.playhead,
  usable: () => !!store.model?.segments.length && !player.liveView.on,
  toast: (text) => showToast(text),
  recall: () => loadTypedPref("pencil"),
  remember: (choice) => savePref("pencil", { ...choice }),
});
new LoadoutPanel(byId("loadout"), loadTypedPref("loadoutOpen"), (open) => savePref("loadoutOpen", open), shownSource, store, player);
const saved = new SavedList({
  open: (id) => void loader.openSaved(id),
  leave: () => loader.openNearEnd(),
  toast: (text) => showToast(text),
  report: (entry) => void fightReport.open({ kept: entry.id }, localSource),
  compare: (entry) => void compareView.choose({ kept: entry }),
  openLink: () => importDialog.openPaste(),
}, store);
const importDialog = new ImportDialog({
  page: store,
  open: (id) => void loader.openSaved(id),
  saved: () => void saved.refresh(),
  toast: (text, label, action) => showToast(text, label, action),
});

const splitsPanel = new RaidSplitsPanel(byId("sources-note"), byId("timeline"), {
  seek: (ts) => {
    const t = store.model?.tsToT(ts, true);
    if (t !== null && t !== undefined) player.seek(t);
  },
  open: (id) => void loader.openSaved(id),
  source: shownSource,
}, store, timeline);
timeline.setRoomAt((t) => splitsPanel.roomAt(t));
const killsList = new KillsList(byId("kill-summary"), byId("kill-list"));
const attacksLane = new AttacksLane(byId("timeline"), {
  seek: (ts) => player.seekToTs(ts),
  hidePreview: () => timeline.hidePreview(),
  source: shownSource,
}, store, timeline);
const moments = new MomentsPanel(byId("sources-note"), {
  marks: (marks) => timeline.setMoments(marks),
  jump: (ts, marker) => {
    const t = store.model?.tsToT(ts, true) ?? null;
    if (t === null) return;
    if (store.selected === marker) player.seek(t);
    else selection.chooseMarker(marker, false, t);
  },
  source: shownSource,
}, loadTypedPref("showMoments"), store.showKills, store);
new DeathRecap(stage, { seek: (ts) => player.seekToTs(ts) }, shownSource, store, player);
const progress = new ProgressPanel(byId("progress-summary"), byId("progress-body"), byId("panel-progress"), {
  openSaved: (id) => void loader.openSaved(id),
  openBuffer: (kill) => loader.openBufferAt(kill),
  toast: (text) => showToast(text),
}, store);
const clipTimes = new ClipTimes(byId("clip-times"), store, {
  playhead: () => player.playhead,
  seek: (t) => player.seek(t),
  hold: (on, resume) => player.hold(on, resume),
  tickEdge: (t, direction) => player.tickEdges.step(t, direction),
  loadTicks: (t) => player.tickEdges.load(t),
  marking: (which) => timeline.markEdge(which === "begin" ? "start" : which === "end" ? "end" : null),
  reveal: (t) => timeline.reveal(t),
  live: () => player.liveView.on,
  backToLive: () => void loader.open("live", false),
});

const deleteFootage = new DeleteFootage(
  {
    wrap: byId("delete-wrap"),
    button: byId<HTMLButtonElement>("btn-delete"),
    menu: byId("delete-menu"),
    dialog: byId<HTMLDialogElement>("delete-dlg"),
  },
  {
    page: store,
    playhead: () => player.playhead,
    loading: (on) => player.setLoading(on),
    toast: (text) => showToast(text),
    loader,
    attacksLane,
    pencil,
    refreshStatus: () => void poll.refresh(),
  },
);

const saveActions: SaveActions = new SaveActions({
  store,
  playhead: () => player.playhead,
  toast: showToast,
  shareCard,
  settled: () => pencil.settled(),
  savedChanged: () => void saved.refresh(),
  showSaved: () => byId("tab-saved").click(),
});

const exportMenu: ExportMenu = new ExportMenu({
  page: store,
  range: () => saveActions.rangeToSave(),
  toast: showToast,
  savedToast: (text, path) => saveActions.savedToast(text, path),
  drawingsIn: (from, to) => pencil.countIn(from, to),
  settled: () => pencil.settled(),
});

const updateNotices = new UpdateNotices({
  page: store,
  toast: (text) => showToast(text),
  refresh: () => poll.refresh(),
  playing: () => !video.paused || player.liveView.on,
  busy: () => exportMenu.isOpen() || sources.isOpen() || deleteFootage.isOpen() || deleteFootage.menuOpen() ||
    pencil.on || clipTimes.editing || shareButton.asking || !byId("compare").hidden,
  pressed: () => timeline.isScrubbing || pencil.drawing,
});

const shareButton: ShareButton = new ShareButton({
  page: store,
  player,
  card: shareCard,
  saves: saveActions,
  recorded: (range) => exportMenu.recordedFor(range),
  makeSmall: (range, audio, done) => void exportMenu.startSmall(range, audio, done),
  toast: showToast,
});

new StatusView({ store, loader, player, topBar, sources, emptyNotice, saved, settingsDialog, runelitePanel, storageRows, toast: showToast });

const poll = new StatusPoll({
  store, loader, liveView, toast: showToast,
  busy: () => store.refreshHeld || timeline.isScrubbing || pencil.drawing,
});

setUpChrome();
wireSideTabs(store.sideTab, {
  refreshSaved: () => void saved.refresh(),
  savedShown: () => saved.shown(),
  progressShown: () => progress.shown(),
  changed: (tab) => store.setSideTab(tab),
});
wireMainKeys({
  store, player, loader, selection, timeline, pencil, volume, sources, exportMenu, deleteFootage, saveActions, compareView,
});
wireKillsTab({
  store, selection, killsList, volume, exportMenu, fightReport, compareView, moments, attacksLane,
  toast: (text) => showToast(text),
});
wireSideFoot({
  clipsFolder: () => void showInFolder(showToast),
  feedback: () => void feedbackDialog.open(),
  updates: () => void settingsDialog.open("updates"),
});
listen("import", () => void importDialog.look());
poll.start();

void startViewer({
  store, toast: showToast, apiSettled, firstTimeline, setupWizard, feedbackDialog, updateNotices, loader, poll,
  subscribe: () => subscribeToProgram({
    store, toast: showToast, saveActions, settingsDialog, setupWizard, feedbackDialog, compareView,
    instantReplay: () => void loader.openNearEnd(true).then(() => poll.sayNotRecording()),
  }),
});
