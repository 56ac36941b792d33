// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { replayHasSound, VolumeControl } from "../../../src/player/volume";
import { loadPage } from "../page";

const el = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

function make(): { vc: VolumeControl; video: HTMLVideoElement; button: HTMLButtonElement; slider: HTMLInputElement } {
  const video = el<HTMLVideoElement>("video");
  const button = el<HTMLButtonElement>("btn-mute");
  const slider = el<HTMLInputElement>("volume-level");
  return { vc: new VolumeControl(video, button, slider), video, button, slider };
}

function slide(slider: HTMLInputElement, value: number) {
  slider.value = String(value);
  slider.dispatchEvent(new Event("input"));
}

beforeEach(() => {
  localStorage.clear();
  loadPage();
});

describe("volume control", () => {
  it("reads its stored state; a stored volume that isn't a number counts as 0", () => {
    localStorage.setItem("tickreel.volume", '"loud"');
    localStorage.setItem("tickreel.muted", "1");
    const { vc } = make();
    expect(vc.volume).toBe(0);
    expect(vc.muted).toBe(false);
    localStorage.setItem("tickreel.volume", "3");
    expect(make().vc.volume).toBe(1);
  });

  it("a replay without sound disables both controls and never unmutes the video", () => {
    const { vc, video, button, slider } = make();
    vc.setAudio({ game: [] });
    expect(replayHasSound({ game: [] })).toBe(false);
    expect(button.disabled).toBe(true);
    expect(slider.disabled).toBe(true);
    expect(button.title).toBe("This replay has no sound");
    vc.toggleMute();
    vc.setMuted(false);
    expect(video.muted).toBe(true);
  });

  it("with sound the main video is heard; mute toggles and is remembered", () => {
    const { vc, video, button } = make();
    vc.setAudio({ game: ["a"] });
    expect(video.muted).toBe(false);
    expect(button.title).toBe("Mute (M)");
    button.click();
    expect(video.muted).toBe(true);
    expect(button.title).toBe("Unmute (M)");
    expect(localStorage.getItem("tickreel.muted")).toBe("true");
    expect(el<HTMLInputElement>("volume-level").value).toBe("0");
  });

  it("unmuting with the slider at 0 sets the volume to 0.5", () => {
    const { vc, slider } = make();
    vc.setAudio({ game: ["a"] });
    slide(slider, 0);
    vc.setMuted(true);
    vc.setMuted(false);
    expect(vc.volume).toBe(0.5);
    expect(slider.value).toBe("0.5");
    expect(slider.style.getPropertyValue("--fill")).toBe("50%");
  });

  it("dragging the slider up from 0 while muted unmutes", () => {
    const { vc, slider, video } = make();
    vc.setAudio({ game: ["a"] });
    vc.setMuted(true);
    slide(slider, 0.35);
    expect(vc.muted).toBe(false);
    expect(video.muted).toBe(false);
    expect(video.volume).toBeCloseTo(0.35);
    expect(localStorage.getItem("tickreel.volume")).toBe("0.35");
  });

  it("only the video chosen to be heard has sound; muting mutes both", () => {
    const { vc, video } = make();
    vc.setAudio({ game: ["a"] });
    const other = document.createElement("video");
    const listener = vi.fn();
    vc.onChange(listener);
    vc.follow(other, false);
    expect(other.muted).toBe(true);
    vc.follow(other, true);
    expect(other.muted).toBe(false);
    vc.setMuted(true);
    expect(other.muted && video.muted).toBe(true);
    expect(listener).toHaveBeenCalled();
  });

  it("a play refused for sound plays silently and the sound comes on with the first key, without a restart", async () => {
    const { vc, video, button } = make();
    vc.setAudio({ game: ["a"] });
    let calls = 0;
    video.play = vi.fn(async () => {
      calls += 1;
      if (calls === 1) throw Object.assign(new Error("no"), { name: "NotAllowedError" });
    });
    await vc.play();
    expect(vc.held).toBe(true);
    expect(video.muted).toBe(true);
    expect(button.title).toBe("Sound comes on with your next click or key");
    expect(calls).toBe(2);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(vc.held).toBe(false);
    expect(video.muted).toBe(false);
    expect(calls).toBe(2);
  });
});
