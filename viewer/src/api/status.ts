// The shape of GET /api/status as the viewer reads it. Every field is optional: the page must draw
// whatever part of it the back end sends.

export interface AudioSource {
  state?: "on" | "off" | "error" | string;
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

export interface Status {
  audio?: { game?: AudioSource; discord?: AudioSource; mic?: AudioSource } | null;
  bitrateMbps?: number | null;
  bookmarkHotkey?: string;
  bookmarkHotkeyOk?: boolean;
  bufferBytes?: number;
  bufferSecs?: number;
  bufferTargetSecs?: number;
  clipHotkey?: string;
  clipHotkeyOk?: boolean;
  clipSeconds?: number;
  disk?: { state?: string; freeBytes?: number | null } | null;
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
  import?: unknown;
  itemPictures?: boolean;
  keptBytes?: number;
  keptCount?: number;
  lastError?: string | null;
  move?: {
    bytesDone?: number;
    bytesTotal?: number;
    error?: string;
    from?: string;
    state?: "running" | "done" | "failed" | string;
    to?: string;
  } | null;
  newestEndMs?: number | null;
  paused?: boolean;
  protectingSince?: number | null;
  recording?: boolean;
  share?: unknown;
  sources?: Sources | null;
  sourcesActive?: boolean;
  stopped?: boolean;
  update?: Record<string, unknown> | null;
  version?: string;
  video?: {
    av1?: { encoder?: string | null; why?: string | null } | null;
    fixed?: boolean;
    format?: "h264" | "av1" | string;
    recording?: "h264" | "av1" | "hevc" | string | null;
  } | null;
  width?: number;
  windowTitle?: string | null;
  [key: string]: unknown;
}
