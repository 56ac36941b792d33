// The binary searches and the span index that the timeline finds its view's items with.
import { describe, expect, it } from "vitest";
import { SpanIndex } from "../../../src/base/sorted";
import { fightBarSpan } from "../../../src/timeline/timeline_render";

describe("SpanIndex", () => {
  const spans = [
    { name: "long", a: 0, b: 500 },
    { name: "early", a: 10, b: 20 },
    { name: "mid", a: 100, b: 130 },
    { name: "late", a: 400, b: 410 },
  ];
  const index = new SpanIndex([...spans].reverse(), (s) => s.a, (s) => s.b);
  const names = (from: number, to: number) => index.overlapping(from, to).map((s) => s.name);

  it.each([
    [0, 5, ["long"]],
    [15, 105, ["long", "early", "mid"]],
    [131, 399, ["long"]],
    [405, 600, ["long", "late"]],
    [501, 900, []],
    [20, 20, ["long", "early"]],
  ])("spans over %d..%d", (from, to, want) => {
    expect(names(from, to)).toEqual(want);
  });
});

describe("fightBarSpan", () => {
  it.each([
    ["inside the view", 100, 300, 1000, [100, 300]],
    ["begun before the view", -3157, 200, 1000, [0, 200]],
    ["running past the view", 800, 2311, 1000, [800, 1000]],
    ["over the whole view", -3157, 2311, 1211, [0, 1211]],
  ])("%s", (_name, x0, x1, width, want) => {
    expect(fightBarSpan(x0, x1, width)).toEqual(want);
  });
});
