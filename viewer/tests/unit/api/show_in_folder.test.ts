import { describe, expect, it } from "vitest";
import { LateOpenFailures } from "../../../src/api/show_in_folder";
import type { Status } from "../../../src/api/status";

const failed = (count: number, last: string | null = null): Status => ({ lateOpenFailures: { count, last } });

describe("LateOpenFailures", () => {
  it("tells each late failure once with its sentence, none from before the page, and follows a restarted program", () => {
    const told: string[] = [];
    const late = new LateOpenFailures();
    const statuses: (Status | null)[] = [
      failed(2, "Couldn't open the clips folder /v: before the page"),
      failed(2, "Couldn't open the clips folder /v: before the page"),
      null,
      {},
      failed(3, "Couldn't open the clips folder /v: xdg-open failed (exit code 4)"),
      failed(3, "Couldn't open the clips folder /v: xdg-open failed (exit code 4)"),
      failed(0),
      failed(1, "Couldn't show /v/a.mp4 in its folder: xdg-open failed (exit code 2)"),
    ];
    for (const s of statuses) late.apply(s, (text) => told.push(text));
    expect(told).toEqual([
      "Couldn't open the clips folder /v: xdg-open failed (exit code 4)",
      "Couldn't show /v/a.mp4 in its folder: xdg-open failed (exit code 2)",
    ]);
  });
});
