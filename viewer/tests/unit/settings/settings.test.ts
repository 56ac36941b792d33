// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsDialog } from "../../../src/settings/settings_dialog";
import {
  bufferChoices,
  changedSettings,
  clipChoices,
  dropValue,
  englishList,
  gigabytes,
  hotkeyValue,
  knownTab,
  restartText,
} from "../../../src/settings/settings_model";
import { formatMinutes } from "../../../src/base/format";
import { loadPage, pointApiAt } from "../page";

describe("settings choices", () => {
  it.each([
    [20, "20 minutes"],
    [60, "1 hour"],
    [75, "1.25 hours"],
    [90, "1.5 hours"],
    [100, "1.67 hours"],
  ])("%i minutes read %s", (minutes, label) => {
    expect(formatMinutes(minutes)).toBe(label);
  });

  it("puts a stored length that isn't offered among the choices, in order", () => {
    expect(bufferChoices(75).map((c) => c.value)).toEqual([20, 30, 45, 60, 75, 90, 120, 180, 240]);
    expect(bufferChoices(75)[4]!.label).toBe("1.25 hours");
    expect(bufferChoices(60).length).toBe(8);
    expect(clipChoices(240).map((c) => c.label)).toEqual(["15 s", "30 s", "60 s", "2 min", "4 min"]);
  });
});

describe("typed values", () => {
  it.each<[string, number]>([
    ["1,5", 1_500_000],
    [" 2.25 ", 2_250_000],
    ["0", 0],
    ["", 7],
    ["-1", 7],
    ["lots", 7],
  ])("the drop value %j saves %i", (text, gp) => {
    expect(dropValue(text, 7)).toBe(gp);
  });

  it("reads sizes and hotkeys as the dialog sends them", () => {
    expect(gigabytes("2.5")).toBe(2.5);
    expect(gigabytes("")).toBe(0);
    expect(gigabytes("-3")).toBe(0);
    expect(hotkeyValue("  Ctrl+Alt+K ", "Ctrl+Alt+B")).toBe("Ctrl+Alt+K");
    expect(hotkeyValue("   ", "Ctrl+Alt+B")).toBe("Ctrl+Alt+B");
  });

  it("sends only what changed", () => {
    expect(changedSettings({ fps: 30, hotkey: "a", x: [1] }, { fps: 60, hotkey: "a", x: [1] })).toEqual({ fps: 60 });
  });

  it("names what a restart applies", () => {
    expect(restartText([])).toBe("");
    expect(restartText(["fps", "bookmarkHotkey"])).toBe(
      "Restart Tickreel (quit it from the tray) to apply the new frame rate and \"Mark this moment\" hotkey.",
    );
    expect(englishList(["a", "b", "c"])).toBe("a, b, and c");
    expect(knownTab("storage")).toBe("storage");
    expect(knownTab("nope")).toBe("recording");
  });
});

const SETTINGS = {
  autoKeepBosses: true, autoKeepDeaths: true, autoUpdateCheck: true, bookmarkHotkey: "Ctrl+Alt+B", bufferMaxGb: 0,
  bufferMinutes: 75, clipHotkey: "Ctrl+Alt+S", clipSeconds: 30, clipsDir: "/home/me/Videos/Tickreel", closeAction: "ask",
  crashReports: "ask", discordLevel: 100, encounterMaxMinutes: 180, fps: 30, gameLevel: 100, highlightCollectionLog: false,
  highlightDropValue: 1000000, highlightDrops: true, highlightPbs: true, highlightPets: true, hotkey: "Ctrl+Alt+R",
  installUpdates: "onQuit", itemPictures: true, keptMaxGb: 20, micDevice: null, micLevel: 100, protectEncounters: true,
  readRuneliteFiles: true, recordAudio: true, recordDiscord: false, recordMic: false, recordingsDir: "/home/me/tickreel",
  shareEnabled: true, smartBuffer: true, videoFormat: "h264",
};

const MICS = [{ id: "usb-mic", name: "USB Mic", isDefault: false }, { id: "headset", name: "Headset", isDefault: true }];

describe("the settings dialog", () => {
  let posted: unknown[];
  let toasts: string[];
  let dialog: SettingsDialog;
  let opened: string[];
  let stored: Record<string, unknown>;
  let move: Record<string, unknown> | null;
  let warning: string | undefined;
  let loads: number;

  beforeEach(() => {
    loads = 0;
    stored = SETTINGS;
    move = null;
    warning = undefined;
    loadPage();
    localStorage.clear();
    pointApiAt("http://127.0.0.1:1");
    posted = [];
    toasts = [];
    vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
      const path = new URL(url).pathname;
      if (path.startsWith("/api/audio/")) return new Response(JSON.stringify(path === "/api/audio/mics" ? MICS : {}), { status: 200 });
      if (init?.method === "POST") {
        const body = JSON.parse(String(init.body));
        posted.push(body);
        const restartRequired = ["fps", "bookmarkHotkey"].filter((k) => k in body);
        return new Response(JSON.stringify({ settings: { ...stored, ...body }, restartRequired, move, warning }), { status: 200 });
      }
      loads += 1;
      return new Response(JSON.stringify({ settings: stored, restartRequired: [] }), { status: 200 });
    });
    opened = [];
    dialog = new SettingsDialog(document.getElementById("settings") as HTMLDialogElement, {
      toast: (t) => toasts.push(t),
      saved: () => {},
      setup: () => opened.push("setup"),
      feedback: () => opened.push("feedback"),
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const input = (id: string) => document.getElementById(id) as HTMLInputElement & HTMLSelectElement;

  it("sends nothing when nothing changed", async () => {
    await dialog.open();
    await dialog.save();
    expect(posted).toEqual([]);
    expect(dialog.isOpen()).toBe(false);
  });

  it("saves the microphone picked, and the System default as null", async () => {
    await dialog.open();
    await vi.waitFor(() => expect(input("set-mic-device").options).toHaveLength(3));
    input("set-mic-device").value = "usb-mic";
    await dialog.save();
    stored = { ...SETTINGS, micDevice: "usb-mic" };
    await dialog.open();
    await vi.waitFor(() => expect(input("set-mic-device").value).toBe("usb-mic"));
    input("set-mic-device").value = "";
    await dialog.save();
    expect(posted).toEqual([{ micDevice: "usb-mic" }, { micDevice: null }]);
  });

  it.each([["-5"], ["lots"], [""]])("a size limit of %j is reported on its tab and nothing is saved", async (text) => {
    await dialog.open();
    input("set-kept-max").value = text;
    input("set-kept-max").dispatchEvent(new Event("input"));
    await dialog.save();
    expect(posted).toEqual([]);
    expect(dialog.isOpen()).toBe(true);
    expect(document.activeElement?.id).toBe("set-kept-max");
    expect(document.querySelector<HTMLElement>("#set-pane-saved")!.hidden).toBe(false);
  });

  it("reads a size limit's comma as the decimal point, as its hint does", async () => {
    await dialog.open();
    input("set-buffer-gb").value = "1,5";
    input("set-buffer-gb").dispatchEvent(new Event("input"));
    await dialog.save();
    expect(posted).toEqual([{ bufferMaxGb: 1.5 }]);
  });

  it("disables what a build without the maker's site or an update service can't do, saying so", async () => {
    const status = { share: { enabled: true, available: false }, update: { state: "unavailable", error: "no site" } } as Status;
    dialog = new SettingsDialog(document.getElementById("settings") as HTMLDialogElement, {
      toast: () => {}, saved: () => {}, page: { status, covered: false, subscribe: () => {} },
    });
    await dialog.open();
    for (const id of ["set-share", "set-crash-reports", "set-auto-update"]) expect(input(id).disabled).toBe(true);
    expect(document.getElementById("set-share-hint")!.textContent).toBe("Sharing isn't available in this build");
    dialog.renderStatus({ share: { enabled: true, available: true }, update: { state: "idle" } } as Status);
    expect(input("set-share").disabled).toBe(false);
    expect(document.getElementById("set-share-hint")!.textContent).toBe("Upload a clip for a link that works for 30 days");
    await dialog.save();
    expect(posted).toEqual([]);
  });

  it("asked to open again while it opens or is open, it keeps what was changed meanwhile", async () => {
    const first = dialog.open();
    await Promise.all([first, dialog.open()]);
    input("set-fps").value = "60";
    await dialog.open();
    expect(loads).toBe(1);
    expect(input("set-fps").value).toBe("60");
  });

  it("shows a stored 75 minutes as 1.25 hours", async () => {
    await dialog.open();
    const select = input("set-buffer");
    expect(select.selectedOptions[0]!.textContent).toBe("1.25 hours");
  });

  it("posts just the frame rate and the bookmark hotkey and toasts the restart", async () => {
    await dialog.open();
    input("set-fps").value = "60";
    input("set-bookmark-hotkey").value = " Ctrl+Alt+K ";
    await dialog.save();
    expect(posted).toEqual([{ fps: 60, bookmarkHotkey: "Ctrl+Alt+K" }]);
    expect(toasts).toEqual([
      "Settings saved. Restart Tickreel (quit it from the tray) to apply the new frame rate and \"Mark this moment\" hotkey.",
    ]);
  });

  it("saves a drop value of 1,5 as 1,500,000 gp", async () => {
    await dialog.open();
    input("set-hl-drop-value").value = "1,5";
    await dialog.save();
    expect(posted).toEqual([{ highlightDropValue: 1_500_000 }]);
  });

  it("opens with the drop value off while its switch is off, and follows the switch", async () => {
    stored = { ...SETTINGS, highlightDrops: false };
    await dialog.open();
    expect(input("set-hl-drop-value").disabled).toBe(true);
    input("set-hl-drops").click();
    expect(input("set-hl-drop-value").disabled).toBe(false);
  });

  it("stays open after a save that started a move, saying so, with Close for Cancel", async () => {
    move = { state: "running", from: "/a", to: "/b", bytesDone: 0, bytesTotal: 10 };
    await dialog.open();
    input("set-fps").value = "60";
    await dialog.save();
    expect(dialog.isOpen()).toBe(true);
    expect(document.getElementById("set-saved")!.textContent).toBe(
      "Settings saved. Moving the recordings… Restart Tickreel (quit it from the tray) to apply the new frame rate.",
    );
    expect(document.getElementById("set-cancel")!.textContent).toBe("Close");
    expect(toasts).toEqual([]);
  });

  it("says, as the move starts, when the new drive can't hold the buffer's limit", async () => {
    move = { state: "running", from: "/a", to: "/b", bytesDone: 0, bytesTotal: 10 };
    warning = "The drive of /b has room for about 3.0 GB of footage, less than the buffer's limit of about 20.0 GB: " +
      "once the recordings are there, the oldest footage is trimmed to fit";
    await dialog.open();
    input("set-fps").value = "60";
    await dialog.save();
    expect(document.getElementById("set-saved")!.textContent).toBe(
      `Settings saved. Moving the recordings… ${warning}. ` +
        "Restart Tickreel (quit it from the tray) to apply the new frame rate.",
    );
  });

  it("keeps the tab the user chose for the next opening", async () => {
    await dialog.open();
    (document.getElementById("set-tab-storage") as HTMLButtonElement).click();
    dialog.close();
    await dialog.open();
    expect(document.getElementById("set-pane-storage")!.hidden).toBe(false);
    expect(document.getElementById("set-pane-recording")!.hidden).toBe(true);
    expect(document.getElementById("set-pane-sound")!.closest("dialog")).not.toBeNull();
    expect(document.querySelectorAll("#set-pane-sound").length).toBe(1);
  });

  it("About's Open and Send feedback… close the dialog before opening the guide or the feedback form", async () => {
    for (const [id, what] of [["set-setup-guide", "setup"], ["set-feedback", "feedback"]] as const) {
      await dialog.open();
      (document.getElementById(id) as HTMLButtonElement).click();
      expect(dialog.isOpen()).toBe(false);
      expect(opened.at(-1)).toBe(what);
    }
  });
});
