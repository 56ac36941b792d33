import { describe, expect, it } from "vitest";
import {
  bufferLimitTexts,
  diskChip,
  driveUsage,
  MoveFollower,
  moveProgress,
  moveQuestion,
  recordingsInfo,
} from "../../../src/settings/storage_settings";
import { samePath } from "../../../src/base/format";

const GB = 2 ** 30;

describe("folders", () => {
  it("compares paths lexically and with letter case", () => {
    expect(samePath("/mnt/games/Rec/", "/mnt//games/./x/../Rec")).toBe(true);
    expect(samePath("/mnt/games/rec", "/mnt/games/Rec")).toBe(false);
  });

  it.each<[string, boolean, number | null, Parameters<typeof recordingsInfo>[2], string, boolean]>([
    ["unchanged", false, 48 * GB, null, "48.0 GB of recordings", false],
    ["size unknown", false, null, null, "… of recordings", false],
    ["same drive", true, 48 * GB, { freeBytes: 50 * GB, sameDrive: true, problem: "" }, "48.0 GB to move on the same drive · 50.0 GB free there", false],
    ["other drive, no room", true, 48 * GB, { freeBytes: 50 * GB, sameDrive: false, problem: "" },
      "48.0 GB to copy to another drive · 50.0 GB free there · not enough room", true],
    ["other drive, room", true, 4 * GB, { freeBytes: 50 * GB, sameDrive: false, problem: "" }, "4.0 GB to copy to another drive · 50.0 GB free there", false],
    ["refused", true, 4 * GB, { freeBytes: null, sameDrive: true, problem: "Pick a folder" }, "Pick a folder", true],
  ])("the recordings line: %s", (_name, changed, size, check, text, warn) => {
    expect(recordingsInfo(changed, size, check)).toEqual({ text, warn });
  });

  it("asks before moving", () => {
    expect(moveQuestion(2 * GB, "/mnt/games/Tickreel")).toBe(
      "Move 2.0 GB of recordings to /mnt/games/Tickreel? Recording pauses until they're there, and the replay reloads.",
    );
    expect(moveQuestion(null, "/x")).toBe("Move the recordings to /x? Recording pauses until they're there, and the replay reloads.");
  });
});

describe("the move", () => {
  it("shows its progress, its end and its failure", () => {
    expect(moveProgress({ state: "running", to: "/t", bytesDone: GB, bytesTotal: 4 * GB })).toEqual({
      state: "running", width: 25, warn: false, text: "Moving the recordings to /t… 25% · 1.0 GB of 4.0 GB",
    });
    expect(moveProgress({ state: "done", to: "/t" }).text).toBe("The recordings are now in /t");
    expect(moveProgress({ state: "failed", from: "/f", error: null })).toMatchObject({
      warn: true, text: "Couldn't move the recordings: unknown error. They're still in /f.",
    });
  });

  it("the chip follows a running move and tells its end once", () => {
    const follower = new MoveFollower();
    expect(follower.step({ state: "done", from: "/f", to: "/t" }, false)).toEqual({ chip: null });
    expect(follower.step({ state: "running", from: "/f", to: "/t", bytesDone: 1, bytesTotal: 3 }, false).chip).toEqual({
      text: "Moving recordings 33%", title: "From /f to /t. Recording is paused until they're there.",
    });
    const ended = follower.step({ state: "done", from: "/f", to: "/t" }, false);
    expect(ended).toMatchObject({ chip: null, toast: "The recordings are now in /t", moved: true });
    expect(follower.step({ state: "done", from: "/f", to: "/t" }, false)).toEqual({ chip: null });

    follower.step({ state: "running", from: "/t", to: "/u" }, true);
    const failed = follower.step({ state: "failed", from: "/t", to: "/u", error: "Disk gone" }, true);
    expect(failed.toast).toBeUndefined();
    expect(failed.reloadSettings).toBe(true);
  });
});

describe("the drive", () => {
  it("splits the usage bar into buffer, saved and other files", () => {
    const usage = driveUsage({ bufferBytes: 10 * GB, keptBytes: 30 * GB, disk: { state: "low", totalBytes: 100 * GB, freeBytes: 70 * GB } })!;
    expect(usage).toMatchObject({ buf: 10, kept: 20, other: 0, low: true });
    expect(usage.text).toEqual(["Buffer 10.0 GB", "Saved 20.0 GB", "70.0 GB free of 100 GB"]);
    expect(driveUsage({ disk: { state: "ok", freeBytes: 1 } })).toBeNull();
  });

  it("the disk chips say what happens and what to do", () => {
    expect(diskChip({ disk: { state: "ok", freeBytes: GB } })).toBeNull();
    const full = diskChip({ disk: { state: "full", freeBytes: 0.5 * GB, resumeBytes: 2 * GB } })!;
    expect(full.text).toBe("Disk full · 512 MB free");
    expect(full.cls).toBe("full");
    expect(full.title).toContain("It starts again by itself once 2.0 GB is free.");
    const low = diskChip({ disk: { state: "low", freeBytes: 3 * GB, lowBytes: 5 * GB, floorBytes: GB, trimmedSecs: 65 } })!;
    expect(low.text).toBe("Low disk space · 3.0 GB free");
    expect(low.title).toContain("So far 1:05 of footage went for it. Below 1.0 GB recording pauses.");
  });

  it.each<[number, number, number | null, string]>([
    [0, 60, null, "0 means no limit: the buffer's length decides"],
    [10, 60, null, "The length comes first: 10 GB holds about 6 hours"],
    [10, 600, null, "10 GB comes first: it holds about 6 hours"],
    [0.01, 60, 40, "0.01 GB comes first: it holds about 1 minutes"],
  ])("%d GB with a %d-minute buffer", (gb, minutes, mbps, hint) => {
    expect(bufferLimitTexts(gb, minutes, mbps).hint).toBe(hint);
  });

  it("the tip names the bitrate it assumed", () => {
    expect(bufferLimitTexts(10, 600, null).tip).toBe(
      "Whichever is reached first: 10 GB holds about 6 hours at a typical bitrate (4 Mbps). While you watch a replay it can go up to 3 times over, so that isn't trimmed.",
    );
    expect(bufferLimitTexts(10, 60, 8).tip).toContain("at your current bitrate (8.0 Mbps)");
  });
});
