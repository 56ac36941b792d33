// The page's frame set up once: the buttons' icons, and the classes that calm it while its window is hidden or
// not focused, or while a video plays.

import { byId } from "./base/dom";
import { iconNode, type icons } from "./base/icons";

function setIcons(): void {
  const glyphs: Array<[string, keyof typeof icons]> = [
    ["btn-settings", "gear"], ["btn-back", "tickBack"], ["btn-fwd", "tickForward"],
    ["btn-pencil", "pencil"], ["btn-delete", "trash"], ["btn-save-more", "caret"], ["update-banner-close", "close"],
  ];
  for (const [id, name] of glyphs) byId(id).replaceChildren(iconNode(name));
  const labelled: Array<[string, keyof typeof icons]> = [
    ["btn-save", "save"], ["btn-keep", "keep"], ["btn-stop", "stop"], ["btn-start", "record"], ["btn-clips", "folder"],
  ];
  for (const [id, name] of labelled) byId(id).prepend(iconNode(name));
}

function followWindow(): void {
  const root = document.documentElement;
  root.classList.toggle("window-hidden", document.hidden);
  root.classList.toggle("window-blurred", !document.hasFocus());
  document.addEventListener("visibilitychange", () => root.classList.toggle("window-hidden", document.hidden));
  window.addEventListener("blur", () => root.classList.add("window-blurred"));
  window.addEventListener("focus", () => root.classList.remove("window-blurred"));
}

// Media events don't bubble, so one listener in the capture phase hears every video of the page, the compare
// view's as well as the player's.
function followVideos(): void {
  const root = document.documentElement;
  const anyPlaying = () => [...document.querySelectorAll("video")].some((v) => !v.paused && !v.ended);
  const update = () => root.classList.toggle("video-playing", anyPlaying());
  for (const type of ["play", "pause", "ended", "emptied"]) document.addEventListener(type, update, true);
  update();
}

export function setUpChrome(): void {
  setIcons();
  followWindow();
  followVideos();
}
