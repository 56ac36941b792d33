// The shape of GET /api/status as the viewer reads it. Every field is optional: the page must draw
// whatever part of it the back end sends.

import type { UpdateInfo } from "./answers";

export interface AudioSource {
  /** "on", "off" or "error". */
  state?: string;
  error?: string | null;
  note?: string | null;
  missing?: string | null;
  silent?: boolean;
  device?: string | null;
}

export interface Sources {
  dink?: { lastMs?: number | null; killCountMs?: number | null; deathMs?: number | null };
  combatLog?: { file?: string | null; lastLineMs?: number | null; linesParsed?: number; parseErrors?: number };
  screenshots?: { lastMs?: number | null; deathMs?: number | null };
  lootLogger?: { lastMs?: number | null };
  tickButton?: { calibratedRuns?: number };
  runeliteDir?: { dir?: string; via?: string; valid?: boolean; [k: string]: unknown } | null;
}

/** The recordings' move to another folder. */
export interface MoveRecord {
  /** "running", "done" or "failed". */
  state?: string;
  from?: string;
  to?: string;
  bytesDone?: number;
  bytesTotal?: number;
  error?: string | null;
}

/** The recordings drive: its space and the low-disk state. */
export interface DiskRecord {
  state?: string;
  freeBytes?: number | null;
  totalBytes?: number | null;
  lowBytes?: number;
  floorBytes?: number;
  resumeBytes?: number;
  trimmedSecs?: number;
}

export interface Status {
  audio?: { game?: AudioSource; discord?: AudioSource; mic?: AudioSource } | null;
  bitrateMbps?: number | null;
  bookmarkHotkey?: string;
  bookmarkHotkeyOk?: boolean;
  bufferBytes?: number;
  bufferSecs?: number;
  bufferTargetSecs?: number;
  /** Why nothing can be recorded here at all (no display); null where recording can start. */
  cantRecord?: string | null;
  /** What the running recording leaves out of the picture, and why; null when it records all of the window. */
  captureNote?: string | null;
  clipHotkey?: string;
  clipHotkeyOk?: boolean;
  clipSeconds?: number;
  disk?: DiskRecord | null;
  diskFreeBytes?: number | null;
  encoder?: string | null;
  export?: unknown;
  ffmpeg?: { state?: string } | null;
  ffmpegVersion?: string | null;
  fps?: number;
  height?: number;
  historyStamp?: number;
  hotkey?: string;
  hotkeyOk?: boolean;
  /** Why no hotkey was even tried (no display); null when they were. */
  hotkeysOff?: string | null;
  import?: unknown;
  itemPictures?: boolean;
  keptBytes?: number;
  keptCount?: number;
  lastError?: string | null;
  /** Folder openers that failed after they were judged to have opened it, and the last one's sentence. */
  lateOpenFailures?: { count?: number; last?: string | null } | null;
  move?: MoveRecord | null;
  newestEndMs?: number | null;
  paused?: boolean;
  protectingSince?: number | null;
  recording?: boolean;
  share?: unknown;
  sources?: Sources | null;
  sourcesActive?: boolean;
  stopped?: boolean;
  update?: UpdateInfo | null;
  version?: string;
  video?: {
    av1?: { encoder?: string | null; why?: string | null } | null;
    fixed?: boolean;
    /** "h264" or "av1". */
    format?: string;
    /** "h264", "av1" or "hevc". */
    recording?: string | null;
  } | null;
  width?: number;
  windowTitle?: string | null;
  [key: string]: unknown;
}
