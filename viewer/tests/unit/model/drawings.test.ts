import { describe, expect, it } from "vitest";
import {
  applyOp, checkDrawing, DrawingLayer, opacityAt, simplifyStroke, type Drawing, type DrawingOp, type DrawingStore, type Point,
} from "../../../src/model/drawings";

const pen = (id: string, ts: number, dur = 4000): Drawing => ({
  id, ts, dur, tool: "pen", color: "red", width: 2, points: [[0.5, 0.5]],
});

/** A store whose saves the test sees and may refuse. */
function handStore(initial: Drawing[], limit = 300) {
  const saved: DrawingOp[][] = [];
  let kept = initial.slice();
  let refuse: string | null = null;
  const store: DrawingStore = {
    limit,
    load: async () => kept.slice(),
    save: async (ops) => {
      saved.push(ops);
      if (refuse !== null) throw new Error(refuse);
      for (const op of ops) kept = applyOp(kept, op).list;
    },
  };
  return { store, saved, refuseWith: (text: string | null) => (refuse = text), kept: () => kept };
}

async function readyLayer(initial: Drawing[], limit = 300) {
  const hand = handStore(initial, limit);
  const toasts: string[] = [];
  const layer = new DrawingLayer(hand.store, (t) => toasts.push(t));
  await layer.reload();
  return { ...hand, layer, toasts };
}

describe("drawings", () => {
  it("show from their moment for their length and fade over the last 600 ms, or half", () => {
    const noon = 43_200_000;
    const d = pen("a", noon);
    expect(opacityAt(d, noon - 2)).toBe(0);
    expect(opacityAt(d, noon - 1)).toBe(1);
    expect(opacityAt(d, noon + 3400)).toBe(1);
    expect(opacityAt(d, noon + 3700)).toBeCloseTo(0.5);
    expect(opacityAt(d, noon + 4000)).toBe(0);
    expect(opacityAt(pen("b", 0, 800), 600)).toBeCloseTo(0.5);
  });

  it("check values strictly, as the program does", () => {
    const good = { id: "a1", ts: 10.4, dur: 100.4, tool: "arrow", color: "blue", width: 3, points: [[0.123456, 0], [1, 1]], author: "a\tb" };
    expect(checkDrawing(good, 0, 100)).toEqual({ ...good, ts: 10, dur: 100, points: [[0.1235, 0], [1, 1]], author: "a\ufffdb" });
    expect(checkDrawing({ ...good, author: "C:/Users" }, 0, 100)?.author).toBeUndefined();
    for (const bad of [
      { ...good, ts: 101 }, { ...good, dur: 99 }, { ...good, tool: "brush" }, { ...good, width: 2.5 },
      { ...good, points: [[0, 0]] }, { ...good, points: [[0, 1.1], [0, 0]] }, { ...good, id: "a.b" }, null, [],
    ]) {
      expect(checkDrawing(bad, 0, 100)).toBeNull();
    }
  });

  it("thin a pen stroke to at most 128 points, keeping its ends", () => {
    const wavy: Point[] = Array.from({ length: 1000 }, (_, i) => [i / 999, 0.5 + 0.3 * Math.sin(i / 5)]);
    const thinned = simplifyStroke(wavy, 16 / 9);
    expect(thinned.length).toBeLessThanOrEqual(128);
    expect(thinned[0]).toEqual([0, 0.5]);
    expect(thinned.at(-1)).toEqual(wavy.at(-1)!.map((v) => Math.round(v * 10000) / 10000));
    const straight: Point[] = Array.from({ length: 50 }, (_, i) => [i / 49, i / 49]);
    expect(simplifyStroke(straight, 1)).toEqual([[0, 0], [1, 1]]);
    expect(simplifyStroke([[0.2, 0.2], [0.2, 0.2]], 1)).toEqual([[0.2, 0.2]]);
  });
});

describe("DrawingLayer", () => {
  it("sends each change in order and undoes an add by removing it", async () => {
    const { layer, saved } = await readyLayer([]);
    expect(layer.apply({ op: "add", drawing: pen("a", 1000) })).toBe(true);
    await layer.settled();
    expect(layer.undo()).toBe(true);
    await layer.settled();
    expect(saved).toEqual([[{ op: "add", drawing: pen("a", 1000) }], [{ op: "remove", ids: ["a"] }]]);
    expect(layer.drawings).toEqual([]);
  });

  it("brings back exactly the drawings a clear took", async () => {
    const { layer, kept } = await readyLayer([pen("a", 1000), pen("b", 9000), pen("c", 2000)]);
    expect(layer.apply({ op: "clear", at: 2500 })).toBe(true);
    expect(layer.drawings.map((d) => d.id)).toEqual(["b"]);
    expect(layer.apply({ op: "clear", at: 50_000 })).toBe(false);
    layer.undo();
    await layer.settled();
    expect(layer.drawings.map((d) => d.id).sort()).toEqual(["a", "b", "c"]);
    expect(kept().map((d) => d.id).sort()).toEqual(["a", "b", "c"]);
  });

  it("refuses the drawing past its limit", async () => {
    const { layer } = await readyLayer([pen("a", 0), pen("b", 0)], 2);
    expect(layer.full).toBe(true);
    expect(layer.apply({ op: "add", drawing: pen("c", 0) })).toBe(false);
    expect(layer.apply({ op: "add", drawing: pen("a", 5) })).toBe(true);
  });

  it("on a refused send drops the queue, says why and loads what is really kept", async () => {
    const { layer, toasts, refuseWith } = await readyLayer([pen("a", 0)]);
    refuseWith("This replay holds at most 300 drawings: clear some first.");
    layer.apply({ op: "add", drawing: pen("b", 0) });
    expect(layer.drawings.map((d) => d.id)).toEqual(["a", "b"]);
    await layer.settled();
    await new Promise((r) => setTimeout(r, 0));
    await layer.reload();
    expect(toasts).toEqual(["Couldn't keep that drawing: This replay holds at most 300 drawings: clear some first."]);
    expect(layer.drawings.map((d) => d.id)).toEqual(["a"]);
    expect(layer.canUndo).toBe(false);
  });

  it("takes nothing before it has loaded", () => {
    const layer = new DrawingLayer(handStore([]).store, () => {});
    expect(layer.ready).toBe(false);
    expect(layer.apply({ op: "add", drawing: pen("a", 0) })).toBe(false);
  });
});
