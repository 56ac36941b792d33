import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, apiUrl, baseFromPage, copyText, dinkUrl, request } from "../../../src/api/api";
import { pointApiAt } from "../page";

type Call = { url: string; init?: RequestInit };
let calls: Call[];

function answer(status: number, body: string, statusText = "") {
  return vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, init });
    return new Response(status === 204 ? null : body, { status, statusText });
  });
}

beforeEach(() => {
  calls = [];
  pointApiAt("http://127.0.0.1:37717");
});
afterEach(() => vi.unstubAllGlobals());

describe("request", () => {
  it("a 409 rejects with exactly the answer's sentence", async () => {
    vi.stubGlobal("fetch", answer(409, "The recordings are being moved; try again once that's done"));
    await expect(request("/api/keep", {})).rejects.toThrow(/^The recordings are being moved; try again once that's done$/);
  });

  it("a refusal with an empty body rejects with the status text", async () => {
    vi.stubGlobal("fetch", answer(500, "", "Internal Server Error"));
    await expect(request("/api/status")).rejects.toThrow("Internal Server Error");
  });

  it("a POST answered 204 resolves with nothing and sends JSON without undefined members", async () => {
    vi.stubGlobal("fetch", answer(204, ""));
    await expect(api.reveal()).resolves.toBeUndefined();
    expect(calls[0]!.url).toBe("http://127.0.0.1:37717/api/reveal");
    expect(calls[0]!.init?.method).toBe("POST");
    expect(new Headers(calls[0]!.init?.headers).get("content-type")).toBe("application/json");
    expect(calls[0]!.init?.body).toBe("{}");
  });

  it("a GET answered 200 resolves with the parsed JSON", async () => {
    vi.stubGlobal("fetch", answer(200, '{"recording":true}'));
    await expect(api.status()).resolves.toEqual({ recording: true });
    expect(calls[0]!.init?.method ?? "GET").toBe("GET");
  });

  it("a network failure rejects", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => { throw new TypeError("Failed to fetch"); }));
    await expect(request("/api/status")).rejects.toThrow("Failed to fetch");
  });
});

describe("route table", () => {
  beforeEach(() => vi.stubGlobal("fetch", answer(200, "{}")));

  it.each<[string, () => Promise<unknown>, string]>([
    ["kept with empty filters", () => api.kept({ boss: "", q: "", kind: "death" }), "/api/kept?kind=death"],
    ["kept without filters", () => api.kept(), "/api/kept"],
    ["tick edges with three decimals", () => api.tickEdges(3, 12.3456, 20), "/api/tick-edges?snapshot=3&from=12.346&to=20.000"],
    ["share fit", () => api.shareFit(7, 1, 2.5), "/api/share/fit?snapshot=7&start=1.000&end=2.500"],
    ["an id is URL-encoded", () => api.keptTimeline("a b/c"), "/api/kept/a%20b%2Fc/timeline"],
    ["timeline without hold", () => api.timeline(false), "/api/timeline?hold=0"],
    ["timeline with hold", () => api.timeline(), "/api/timeline"],
    ["mic meter for a device", () => api.micMeter("x&y"), "/api/audio/meter?device=x%26y"],
    ["drawings of a saved replay", () => api.drawings("k1"), "/api/drawings?kept=k1"],
  ])("%s", async (_name, call, path) => {
    await call();
    expect(calls[0]!.url).toBe(`http://127.0.0.1:37717${path}`);
  });

  it("shareStart merges the options into {path}", async () => {
    await api.shareStart("/v/a.mp4", { sound: true });
    expect(JSON.parse(String(calls[0]!.init?.body))).toEqual({ path: "/v/a.mp4", sound: true });
  });

  it("keptReplay gives the text unparsed", async () => {
    vi.stubGlobal("fetch", answer(200, "not json"));
    await expect(api.keptReplay("x")).resolves.toBe("not json");
  });
});

describe("addresses", () => {
  it("dinkUrl takes the port of the base, or 80 without one", () => {
    expect(dinkUrl()).toBe("http://127.0.0.1:37717/dink");
    pointApiAt("http://127.0.0.1:4000/");
    expect(dinkUrl()).toBe("http://127.0.0.1:4000/dink");
    expect(apiUrl("/x")).toBe("http://127.0.0.1:4000/x");
    pointApiAt("http://localhost");
    expect(dinkUrl()).toBe("http://127.0.0.1:80/dink");
  });

  it("outside the program the base is the page's api query, else its own origin", () => {
    expect(baseFromPage("http://127.0.0.1:5000/?api=http://127.0.0.2:9000")).toBe("http://127.0.0.2:9000");
    expect(baseFromPage("http://127.0.0.1:5000/index.html")).toBe("http://127.0.0.1:5000");
    expect(baseFromPage("file:///tmp/index.html")).toBeNull();
  });

  it("copyText is false outside the program", async () => {
    await expect(copyText("x")).resolves.toBe(false);
  });
});
