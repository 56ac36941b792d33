// Modules the build makes (vite.config.ts).
declare module "virtual:stackable-items" {
  /** The stackable item ids as base-36 range text ("2,4,1,1,1.1,..."). */
  const text: string;
  export default text;
}
declare module "virtual:replay-data-ranges" {
  /** The replay data document's ranged numbers and list caps by key (data/replay-data-ranges.tsv). */
  const ranges: Record<string, { kind: "whole" | "list"; least: number; most: number }>;
  export default ranges;
}
