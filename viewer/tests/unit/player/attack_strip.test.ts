// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { AttackStrip } from "../../../src/player/attack_strip";
import type { TickCell, TickState, TimelineModel } from "../../../src/model/timeline_model";
import { PageStore } from "../../../src/page/page_store";

function fakeModel(cells: TickCell[]): TimelineModel {
  return {
    ticks: [{ t: 1, tick: 10 }],
    tickCells: () => cells,
    fightTicks: () => ({ attacked: 3, total: 10, every: 3 }),
  } as unknown as TimelineModel;
}

describe("AttackStrip", () => {
  it("marks attacked, current and missing ticks and seeks on a click", () => {
    const element = document.createElement("span");
    const picked: number[] = [];
    const strip = new AttackStrip(element, (t) => picked.push(t), new PageStore());
    const cells: TickCell[] = [
      { tick: 9, t: 0.4, attacked: true, current: false },
      { tick: 10, t: 1.0, attacked: false, current: true },
      { tick: 11, t: null, attacked: false, current: false },
    ];
    strip.setModel(fakeModel(cells));
    expect(element.hidden).toBe(false);
    const tick = { t: 1, tick: 10 } as TickState;
    strip.update(tick, { label: "Zulrah" } as never);
    const boxes = [...element.querySelectorAll<HTMLElement>(".strip-cell")];
    expect(boxes.map((b) => b.className)).toEqual(["strip-cell hit", "strip-cell now", "strip-cell none"]);
    expect(boxes.map((b) => b.title)).toEqual(["Tick 9: you attacked", "Tick 10", "Tick 11"]);
    expect(element.querySelector('[aria-label="Your attacks by game tick"]')).not.toBeNull();
    expect(element.querySelector(".strip-note")!.textContent).toBe("Attacked 3 of 10 ticks up to the kill · every 3 ticks");
    boxes[0]!.click();
    boxes[2]!.click();
    expect(picked).toEqual([0.4]);
  });

  it("hides itself for a model without tick rows", () => {
    const element = document.createElement("span");
    const strip = new AttackStrip(element, () => {}, new PageStore());
    strip.setModel({ ticks: [] } as unknown as TimelineModel);
    expect(element.hidden).toBe(true);
  });
});
