// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { backOffMs, liveMessage, MultipartReader, PART_CAP_BYTES, requestedWidth } from "../../../src/player/live_view";

const enc = new TextEncoder();
const part = (type: string, body: string, extra = "") =>
  `--live-part\r\nContent-Type: ${type}\r\nContent-Length: ${enc.encode(body).length}\r\n${extra}\r\n${body}\r\n`;
const text = (b: Uint8Array) => new TextDecoder().decode(b);

describe("MultipartReader", () => {
  const stream = part("application/json", '{"state":"live"}') + part("video/h264", "abc", "X-Key: 1\r\n") + part("image/jpeg", "jpeg!");

  it.each([1, 7, 40, stream.length])("cuts the same parts from chunks of %i bytes", (size) => {
    const reader = new MultipartReader();
    const got: Array<[string, boolean, string]> = [];
    const bytes = enc.encode(stream);
    for (let at = 0; at < bytes.length; at += size) {
      for (const p of reader.push(bytes.subarray(at, at + size))) got.push([p.type, p.key, text(p.body)]);
    }
    expect(got).toEqual([
      ["application/json", false, '{"state":"live"}'],
      ["video/h264", true, "abc"],
      ["image/jpeg", false, "jpeg!"],
    ]);
  });

  it("skips a header block without content-length and reads the next part", () => {
    const reader = new MultipartReader();
    const parts = reader.push(enc.encode("--live-part\r\nContent-Type: image/jpeg\r\n\r\n" + part("application/json", "{}")));
    expect(parts.map((p) => [p.type, text(p.body)])).toEqual([["application/json", "{}"]]);
  });

  it("refuses a part larger than 16 MiB and a header that never ends", () => {
    expect(() => new MultipartReader().push(enc.encode(`Content-Length: ${PART_CAP_BYTES + 1}\r\n\r\n`))).toThrow();
    const reader = new MultipartReader();
    const noEnd = new Uint8Array(PART_CAP_BYTES + 10).fill(65);
    expect(() => reader.push(noEnd)).toThrow();
  });
});

describe("live view", () => {
  it("asks for a width within 320 and 1280, even", () => {
    expect([requestedWidth(1000, 1.5), requestedWidth(200, 1), requestedWidth(641, 1), requestedWidth(0, 2)]).toEqual([1280, 320, 640, 320]);
  });

  it("waits longer after each failed connection, up to 5 s", () => {
    expect([0, 1, 2, 3, 4, 9].map(backOffMs)).toEqual([500, 1000, 2000, 5000, 5000, 5000]);
  });

  it.each([
    [false, { state: "live" }, "Live view stopped"],
    [true, { state: "minimized" }, "RuneLite is minimized"],
    [true, { state: "failed", error: "No display" }, "Can't show the game live"],
    [true, null, "Can't reach the recorder"],
    [true, { state: "odd" }, "Can't reach the recorder"],
  ])("armed %s in %j says %s", (armed, s, title) => {
    expect(liveMessage(armed, s)?.[0]).toBe(title);
  });

  it("says nothing over a live picture", () => {
    expect(liveMessage(true, { state: "live" })).toBeNull();
  });
});
