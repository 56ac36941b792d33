import { describe, expect, it } from "vitest";
import type { Segment } from "../../../src/api/answers";
import { deleteNote, deletePlan, deleteQuestion, deleteResultText, planLine, positionAfterDelete } from "../../../src/dialogs/delete_footage";

const T0 = Date.UTC(2026, 0, 2, 10, 0, 0);
const seg = (t: number, bytes?: number): Segment => ({ t, dur: 2, pdt: T0 + t * 1000, run: "r", file: `s${t}.ts`, url: "", bytes });
const segs = [seg(0, 100), seg(2, 100), seg(4, 100), seg(6, 100)];

describe("delete plans", () => {
  it("a range takes the segments it overlaps, their length, times and size", () => {
    const plan = deletePlan("range", segs, null, { start: 1, end: 4.5 }, 0)!;
    expect(plan).toMatchObject({ kind: "range", from: 1, to: 4.5, secs: 6, startMs: T0, endMs: T0 + 6000, bytes: 300 });
  });

  it("before the playhead is open at its start; nothing before the first segment gives no plan", () => {
    expect(deletePlan("before", segs, null, null, 3)).toMatchObject({ from: null, to: 3, secs: 4 });
    expect(deletePlan("before", segs, null, null, 0)).toBeNull();
    expect(planLine(null)).toBe("Nothing before the playhead");
  });

  it("the whole buffer takes the status's figures and its newest end", () => {
    const status = { bufferSecs: 3600, bufferBytes: 2 ** 30, newestEndMs: T0 + 3_600_000 };
    const plan = deletePlan("all", segs, status, null, 0)!;
    expect(plan).toMatchObject({ from: null, to: null, secs: 3600, startMs: T0, endMs: T0 + 3_600_000, bytes: 2 ** 30 });
    expect(planLine(plan)).toBe("1:00:00 · about 1.0 GB");
  });

  it("without sizes the bytes come from the status's rate, else stay unknown", () => {
    const bare = segs.map((s) => ({ ...s, bytes: undefined }));
    expect(deletePlan("range", bare, { bufferSecs: 10, bufferBytes: 1000 }, { start: 0, end: 2 }, 0)!.bytes).toBe(200);
    expect(deletePlan("range", bare, null, { start: 0, end: 2 }, 0)!.bytes).toBeNull();
    expect(deletePlan("range", segs, null, { start: NaN, end: 2 }, 0)).toBeNull();
  });

  it("asks with the length, the times and the size, and notes what stays", () => {
    const plan = deletePlan("range", segs, null, { start: 0, end: 2 }, 0)!;
    expect(deleteQuestion(plan)).toMatch(/^Delete 0:02 of footage \(.+–.+, under 1 MB\)\?$/);
    expect(deleteNote("all", true)).toBe(
      "It's deleted in whole 2-second pieces, so its start and end are rounded out to them. " +
        "The seconds being recorded right now stay, and recording goes on. " +
        "Saved replays and saved clips aren't affected. This can't be undone.",
    );
    expect(deleteNote("range", true)).not.toContain("recorded right now");
  });
});

describe("after a deletion", () => {
  it.each([
    [{ deletedSecs: 125, deletedBytes: 3 * 2 ** 20 }, "Deleted 2:05 · 3 MB freed"],
    [{ deletedSecs: 10, deletedBytes: 0, keptLast: true, notDeletedSecs: 4, notDeletedWhy: "that drive can only be read, not written" },
      "Deleted 0:10 · 0 MB freed; the seconds being recorded now stay; 0:04 stays: that drive can only be read, not written"],
    [{ deletedSecs: 0, deletedBytes: 0 }, "Nothing deleted: that footage had left the buffer already"],
    [{ deletedSecs: 0, notDeletedSecs: 6, notDeletedWhy: "this program isn't allowed to write there" },
      "Nothing deleted: 0:06 stays: this program isn't allowed to write there"],
    [{ deletedSecs: 0, notDeletedSecs: 6 }, "Nothing deleted: 0:06 stays: it couldn't be deleted"],
  ])("%j reads %s", (answer, text) => {
    expect(deleteResultText(answer)).toBe(text);
  });

  it("the playhead moves to where its moment lands in what is left", () => {
    const left = [seg(0), { ...seg(2), pdt: T0 + 10_000 }];
    expect(positionAfterDelete([], T0)).toBeNull();
    expect(positionAfterDelete(left, null)).toBe(4);
    expect(positionAfterDelete(left, T0 + 1500)).toBe(1.5);
    expect(positionAfterDelete(left, T0 + 5000)).toBe(2);
    expect(positionAfterDelete(left, T0 + 60_000)).toBe(4);
  });
});
