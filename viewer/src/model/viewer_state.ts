// The state the viewer's components share, read by their callbacks at call time.

import type { KeptEntry } from "../api/kept";
import type { Status } from "../api/status";
import type { Marker } from "./markers";

/** The open replay's model as far as the main loop reads it; the timeline model fills in the rest. */
export interface OpenModel {
  markers?: unknown[];
  segments?: Array<{ pdt: number; dur: number }>;
}

export interface ClipPoints {
  begin: number | null;
  end: number | null;
}

export interface ViewerState {
  model: OpenModel | null;
  openSaved: KeptEntry | null;
  /**
   * While a friend's replay is open: its id, whether its replay data could be read, and its drawings. Its
   * data source is the player's while it is shown.
   */
  friendData: { id: string; ok: boolean; drawings: unknown[] } | null;
  status: Status | null;
  selected: Marker | null;
  clipPoints: ClipPoints;
  timeMode: "clock" | "video";
  sideTab: "kills" | "saved" | "progress";
  showKills: boolean;
  covered: boolean;
  loadGeneration: number;
  savedStamp: string;
  liveStamp: { stamp: string; at: number } | null;
}
