// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { setUpChrome } from "../../src/page_chrome";
import { loadPage } from "./page";

beforeEach(() => {
  loadPage();
  document.documentElement.className = "";
});

const playing = () => document.documentElement.classList.contains("video-playing");

describe("the page's video-playing class", () => {
  it("holds while any video of the page plays, the compare view's as well as the player's", async () => {
    setUpChrome();
    const main = document.getElementById("video") as HTMLVideoElement;
    const side = document.createElement("video");
    document.body.append(side);
    expect(playing()).toBe(false);
    await side.play();
    expect(playing()).toBe(true);
    await main.play();
    main.pause();
    expect(playing()).toBe(true);
    side.pause();
    expect(playing()).toBe(false);
  });
});
