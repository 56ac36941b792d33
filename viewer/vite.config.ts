/// <reference types="vitest" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { replayDataRangesPlugin } from "./tools/replay-data-ranges.mjs";
import { stackableItemsPlugin } from "./tools/stackable-items.mjs";

// The build gives exactly the page's five files: index.html, one script, one style sheet, the icon and the small
// script that asks for the first timeline before the page's own script is in (public/).
export default defineConfig({
  base: "/",
  // The stackable items the Loadout panel needs, made from the game table at build time, and the replay data
  // document's ranges, from the table every reader of it shares.
  plugins: [
    stackableItemsPlugin(fileURLToPath(new URL("../data/stackable-items.tsv", import.meta.url))),
    replayDataRangesPlugin(fileURLToPath(new URL("../data/replay-data-ranges.tsv", import.meta.url))),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    // One script on purpose: hls.js alone is about 400 kB.
    chunkSizeWarningLimit: 1024,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // Most files share their worker's modules: a fresh module graph and DOM for each file took most of the
    // run. The file that mocks a module runs apart, in a fresh process, so that its mock takes effect.
    pool: "threads",
    poolOptions: { threads: { isolate: false } },
    poolMatchGlobs: [["**/player/playback.test.ts", "forks"]],
  },
});
