// Recording runs made by FFmpeg into a data folder's buffer, as the recorder leaves them: one folder
// per run with 2-second segments and its index.jsonl, the runs' sound sources in
// audio-streams.json, and game events in events.jsonl. Shared by the browser tests and the bench.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * Records one run of `secs` seconds starting at wall time `startMs` into <data>/buffer/<startMs>/:
 * MPEG-TS with sound, or fragmented MP4 (".m4s" with init.mp4) without. `tracks` sound tracks (one tone
 * each); `rate` pictures a second in segments of `segSecs`; `bitrate` (like "8M") pads the picture to
 * that constant rate, so the footage has the size a test needs. Returns its segments.
 */
export function recordRun(data, {
  startMs, secs, fmp4 = false, sound = !fmp4, size = "320x180", counter = false, tracks = sound ? 1 : 0, rate = 30,
  segSecs = 2, bitrate = null,
}) {
  const run = String(startMs);
  const dir = join(data, "buffer", run);
  mkdirSync(dir, { recursive: true });
  // Not live.m3u8, the recorder's own playlist, which the program would read at start.
  const playlist = join(dir, "made.m3u8");
  const args = ["-v", "error", "-y", "-f", "lavfi", "-i", counter ? tickCounter(size, secs) : `testsrc=size=${size}:rate=${rate}:duration=${secs}`];
  for (let i = 0; i < tracks; i++) args.push("-f", "lavfi", "-i", `sine=frequency=${440 + 220 * i}:duration=${secs}`);
  for (let i = 0; i <= tracks; i++) args.push("-map", String(i));
  const gop = String(rate * segSecs);
  args.push("-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", gop, "-keyint_min", gop, "-sc_threshold", "0");
  if (bitrate) {
    args.push("-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate, "-bufsize", bitrate, "-x264-params", "nal-hrd=cbr:filler=1");
  }
  if (tracks) args.push("-c:a", "aac", "-b:a", "64k");
  args.push("-f", "hls", "-hls_time", String(segSecs), "-hls_list_size", "0", "-hls_playlist_type", "vod");
  if (fmp4) {
    args.push("-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename", join(dir, "seg_%06d.m4s"));
  } else {
    args.push("-hls_segment_filename", join(dir, "seg_%06d.ts"));
  }
  args.push(playlist);
  execFileSync("ffmpeg", args, { cwd: dir, stdio: ["ignore", "ignore", "inherit"] });
  const segments = [];
  let dur = 0;
  let pdt = startMs;
  for (const line of readFileSync(playlist, "utf8").split("\n")) {
    const inf = /^#EXTINF:([\d.]+)/.exec(line);
    if (inf) dur = Number(inf[1]);
    else if (/^seg_\d+\.(ts|m4s)$/.test(line.trim())) {
      const file = line.trim();
      segments.push({ run, file, pdt, dur, bytes: statSync(join(dir, file)).size });
      pdt += Math.round(dur * 1000);
    }
  }
  rmSync(playlist, { force: true });
  writeIndex(dir, segments);
  return segments;
}

/** A plain picture with a 14 px tick counter that steps every 18 pictures (0.6 s), as RuneLite's Report Button draws one. */
function tickCounter(size, secs) {
  return `color=c=0x203040:size=${size}:rate=30:duration=${secs},` +
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=14:fontcolor=yellow:" +
    "x=200:y=40:text='%{eif\\:100+floor(n/18)\\:d}'";
}

export function writeIndex(dir, segments) {
  writeFileSync(join(dir, "index.jsonl"), segments.map((s) =>
    JSON.stringify({ run: s.run, file: s.file, pdt: s.pdt, dur: s.dur, bytes: s.bytes }) + "\n").join(""));
}

/** The sound sources of each run: a list of names, empty for a run recorded without sound. */
export function writeAudioStreams(data, runs) {
  writeFileSync(join(data, "audio-streams.json"), JSON.stringify(runs));
}

export function writeEvents(data, events) {
  writeFileSync(join(data, "events.jsonl"), events.map((e) => JSON.stringify(e) + "\n").join(""));
}

/** Tick rows every 0.6 s from `fromMs` to `toMs`, numbered from `first`. */
export function tickEvents(fromMs, toMs, first = 1000) {
  const out = [];
  for (let ts = fromMs, n = first; ts < toMs; ts += 600, n += 1) {
    out.push({ type: "tick", ts, tick: n, hp: 70 + (n % 30), maxHp: 99, prayer: 40 + (n % 20), maxPrayer: 70 });
  }
  return out;
}
