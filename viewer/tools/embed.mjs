// Turns the built page (the dist folder) into a C++ source that holds each file brotli-compressed,
// so the program serves its viewer without any file beside it.
//   node tools/embed.mjs <dist folder> <output .cpp>
import { brotliCompressSync, constants } from "node:zlib";
import { readdirSync, readFileSync, statSync, writeFileSync, renameSync } from "node:fs";
import { join, relative, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? filesUnder(full) : [full];
  });
}

function cppBytes(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) {
    lines.push("    " + Array.from(buf.subarray(i, i + 24), (b) => `${b},`).join(""));
  }
  return lines.join("\n");
}

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error("usage: node tools/embed.mjs <dist> <out.cpp>");
  process.exit(2);
}

const files = filesUnder(dist)
  .map((full) => ({ full, path: "/" + relative(dist, full).split(sep).join("/") }))
  .sort((a, b) => (a.path < b.path ? -1 : 1));

const entries = files.map(({ full, path }, i) => {
  const ext = path.slice(path.lastIndexOf("."));
  const type = TYPES[ext];
  if (!type) throw new Error(`No content type for ${path}`);
  const raw = readFileSync(full);
  const br = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: ext === ".svg" || ext === ".html" || ext === ".js" || ext === ".css"
        ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  return { i, path, type, raw, br };
});

const text = `// Generated from the viewer's build by viewer/tools/embed.mjs. Do not edit.
#include <array>
#include <span>

#include "server/viewer_assets.h"

namespace tickreel::server {
namespace {

${entries.map((e) => `// ${e.path}: ${e.raw.length} bytes, ${e.br.length} compressed
const unsigned char kFile${e.i}[] = {
${cppBytes(e.br)}
};`).join("\n\n")}

const std::array<EmbeddedFile, ${entries.length}> kFiles = {{
${entries.map((e) => `    {"${e.path}", "${e.type}", std::span<const unsigned char>(kFile${e.i}, sizeof kFile${e.i}), ${e.raw.length}u},`).join("\n")}
}};

}  // namespace

std::span<const EmbeddedFile> embedded_viewer_files() {
    return kFiles;
}

}  // namespace tickreel::server
`;

writeFileSync(out + ".tmp", text);
renameSync(out + ".tmp", out);
console.log(`Embedded ${entries.length} viewer files: ${entries.map((e) => `${e.path} ${e.raw.length}→${e.br.length}`).join(", ")}`);
