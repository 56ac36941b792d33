import { describe, expect, it } from "vitest";
import {
  atSmallestSpan, carryView, centreOn, isZoomed, normalise, panBy, reveal, showsRange, timeAtX, wheelZoomFactor, xOf,
  zoomBy, zoomToRange,
} from "../../../src/timeline/timeline_zoom";
import { TimelineModel } from "../../../src/model/timeline_model";
import { answer, footage, T0 } from "../timeline_answer";

const v = (start: number, end: number) => ({ start, end });

describe("view arithmetic", () => {
  it.each([
    ["a span under 10 s widens to 10 s", v(50, 52), 100, v(50, 60)],
    ["a start past the end is pulled back", v(95, 105), 100, v(90, 100)],
    ["a 6 s replay is always whole", v(1, 2), 6, v(0, 6)],
    ["a view that isn't finite is the whole replay", v(NaN, NaN), 100, v(0, 100)],
  ])("normalise: %s", (_name, view, d, want) => expect(normalise(view, d)).toEqual(want));

  it("zooming in about the playhead keeps it at the same x; at 10 s more zooming changes nothing", () => {
    const width = 1000;
    let view = v(0, 100);
    const playhead = 37;
    const x = xOf(playhead, view, width);
    for (let i = 0; i < 6; i++) {
      view = zoomBy(view, 2, playhead, 100);
      expect(xOf(playhead, view, width)).toBeCloseTo(x, 6);
    }
    expect(view.end - view.start).toBe(10);
    expect(atSmallestSpan(view, 100)).toBe(true);
    expect(zoomBy(view, 2, playhead, 100)).toEqual(view);
  });

  it("a 6 s replay is never zoomed", () => {
    expect(isZoomed(zoomBy(v(0, 6), 2, 3, 6), 6)).toBe(false);
  });

  it.each([
    ["inside: unchanged", 50, v(40, 60)],
    ["just past the end: shows it at 10%", 65, v(63, 83)],
    ["just before the start: shows it 10% from the end", 35, v(17, 37)],
    ["far away: centred", 150, v(140, 160)],
  ])("reveal: %s", (_name, t, want) => {
    const got = reveal(v(40, 60), t, 300);
    expect(got.start).toBeCloseTo(want.start, 9);
    expect(got.end).toBeCloseTo(want.end, 9);
  });

  it("zoom to a range fills 80% of the view; the view then shows it within 2%", () => {
    const view = zoomToRange({ start: 100, end: 140 }, 1000);
    expect(view).toEqual(v(95, 145));
    expect(showsRange(view, { start: 100, end: 140 }, 1000)).toBe(true);
    expect(showsRange(panBy(view, 2, 1000), { start: 100, end: 140 }, 1000)).toBe(false);
    expect(centreOn(5, 60, 1000)).toEqual(v(0, 60));
  });

  it("the wheel's zoom factor is clamped at 300 px; time under x is clamped to the view", () => {
    expect(wheelZoomFactor(-200)).toBe(2);
    expect(wheelZoomFactor(1000)).toBe(wheelZoomFactor(300));
    expect(timeAtX(-5, v(10, 20), 100)).toBe(10);
    expect(timeAtX(-10, v(10, 20), 100, false)).toBe(9);
  });
});

describe("carrying a zoomed view over a refresh", () => {
  const old = new TimelineModel(footage(600));
  it("a zoomed live view at the end sticks to the new end", () => {
    const next = new TimelineModel(answer([[T0 + 60_000, 600]]));
    expect(carryView(v(570, 600), old, next, true)).toEqual(v(570, 600));
  });

  it("zoomed in the middle, the same wall-clock stretch stays in view after older footage was trimmed", () => {
    const next = new TimelineModel(answer([[T0 + 60_000, 600]]));
    expect(carryView(v(300, 330), old, next, false)).toEqual(v(240, 270));
  });

  it("a whole view stays whole", () => {
    const next = new TimelineModel(footage(700));
    expect(carryView(v(0, 600), old, next, true)).toEqual(v(0, 700));
  });
});
