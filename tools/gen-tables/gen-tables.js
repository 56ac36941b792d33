#!/usr/bin/env node
// Writes the game tables under data/:
//   npc-names.tsv       id TAB name
//   item-names.tsv      id TAB name
//   stackable-items.tsv id                    (items the game stacks in one inventory slot, noted ones too)
//   weapon-speeds.tsv   id TAB ticks [TAB r]  (r: the weapon has a rapid style, one tick faster)
// Every file: one row per line, ids ascending and unique, each line ended by a line feed.
//
// Rows come from several sources, newest first; for each id the newest source that holds it gives its row:
//   1. every folder given with --tables, in the order given: tables already in the form above (any of the
//      four files may be missing from a folder), taken byte for byte;
//   2. left-out.tsv: ids that those newer sources hold without a row, so that no older source brings one back;
//   3. npc-supplement.tsv (NPC names only): typed-in names;
//   4. the npm package oldschooljs (MIT licence): its item records (names, the stackable flag, weapon attack
//      speeds and stances) and its monster records.
//
// Usage: install oldschooljs outside the repository, then
//   node tools/gen-tables/gen-tables.js /path/to/node_modules/oldschooljs [--tables DIR]... [--out DIR]
"use strict";

const fs = require("fs");
const path = require("path");

const here = __dirname;
const TABLES = ["npc-names.tsv", "item-names.tsv", "stackable-items.tsv", "weapon-speeds.tsv"];

function usage(message) {
  if (message) console.error(message);
  console.error("usage: gen-tables.js <path to node_modules/oldschooljs> [--tables DIR]... [--out DIR]");
  process.exit(2);
}

function parseArgs(argv) {
  const args = { pkgDir: null, tableDirs: [], outDir: path.join(here, "..", "..", "data") };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--tables" || arg === "--out") {
      const value = argv[++i];
      if (!value) usage(`${arg} needs a folder`);
      if (arg === "--tables") args.tableDirs.push(value);
      else args.outDir = value;
    } else if (arg.startsWith("--") || args.pkgDir) {
      usage(`unexpected argument ${JSON.stringify(arg)}`);
    } else {
      args.pkgDir = arg;
    }
  }
  if (!args.pkgDir) usage();
  return args;
}

// A name goes into a TAB-separated line: control characters (TAB, CR, LF among them) can't stay.
function cleanName(name) {
  return String(name).replace(/[\u0000-\u001f\u007f]/g, " ").trim();
}

function isId(id) {
  return Number.isInteger(id) && id >= 0 && id <= 4294967295;
}

// What a row of each table looks like, and of the supplement.
const ROW = {
  "npc-names.tsv": /^\d+\t[^\t]+$/,
  "item-names.tsv": /^\d+\t[^\t]+$/,
  "stackable-items.tsv": /^\d+$/,
  "weapon-speeds.tsv": /^\d+\t[1-9]\d*(\tr)?$/,
};

// The rows of a table's text, each split into its fields with the first read as an id; with `comments`,
// empty lines and lines starting with # are passed over.
function readRows(file, shape, { comments }) {
  const rows = [];
  const lines = fs.readFileSync(file, "utf8").split("\n");
  lines.forEach((line, i) => {
    if (line === "" && i === lines.length - 1) return;
    if (comments && (line === "" || line.startsWith("#"))) return;
    const fields = line.split("\t");
    fields[0] = Number(fields[0]);
    if (!shape.test(line) || /[\u0000-\u001f\u007f]/.test(line.replaceAll("\t", "")) || !isId(fields[0])) {
      throw new Error(`${file} line ${i + 1}: not a table row: ${JSON.stringify(line)}`);
    }
    rows.push(fields);
  });
  return rows;
}

// One source's rows of one table: id to its row (a list of fields, the id first), or to null for an id the
// source holds without a row.
function layer(name, rows) {
  const byId = new Map();
  for (const row of rows) {
    if (byId.has(row[0])) throw new Error(`${name}: id ${row[0]} twice`);
    byId.set(row[0], row);
  }
  return { name, byId };
}

function folderLayers(dir) {
  const layers = {};
  for (const table of TABLES) {
    const file = path.join(dir, table);
    if (fs.existsSync(file)) layers[table] = layer(file, readRows(file, ROW[table], { comments: false }));
  }
  return layers;
}

function supplementRows() {
  const file = path.join(here, "npc-supplement.tsv");
  return readRows(file, ROW["npc-names.tsv"], { comments: true }).map(([id, name]) => [id, cleanName(name)]);
}

// left-out.tsv: table TAB id TAB why. Each id stands for no row.
function leftOutLayers() {
  const file = path.join(here, "left-out.tsv");
  const byTable = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const [table, id] = line.split("\t");
    if (!TABLES.includes(table) || !/^\d+$/.test(id || "")) throw new Error(`${file}: bad line ${JSON.stringify(line)}`);
    (byTable[table] ||= layer("left-out.tsv", [])).byId.set(Number(id), null);
  }
  return byTable;
}

function packageLayers(pkgDir) {
  const pkg = require(path.resolve(pkgDir));
  const items = require(path.join(path.resolve(pkgDir), "dist", "data", "items", "item_data.json"));
  const npcs = [];
  for (const [id, monster] of pkg.Monsters) {
    if (isId(id) && monster && monster.name) npcs.push([id, cleanName(monster.name)]);
  }
  const names = [];
  const stackable = [];
  const weapons = [];
  for (const item of Object.values(items)) {
    if (!item || !isId(item.id) || !item.name) continue;
    names.push([item.id, cleanName(item.name)]);
    // A noted item always stacks, whatever its unnoted form does.
    if (item.stackable === true || item.noted === true) stackable.push([item.id]);
    const weapon = item.weapon;
    if (weapon && Number.isInteger(weapon.attack_speed) && weapon.attack_speed > 0) {
      const rapid = (weapon.stances || []).some((s) => s && s.combat_style === "rapid");
      weapons.push(rapid ? [item.id, weapon.attack_speed, "r"] : [item.id, weapon.attack_speed]);
    }
  }
  const name = "oldschooljs";
  return {
    "npc-names.tsv": layer(name, npcs),
    "item-names.tsv": layer(name, names),
    "stackable-items.tsv": layer(name, stackable),
    "weapon-speeds.tsv": layer(name, weapons),
  };
}

// For each id, the row of the first layer that holds it. Also counted, for the maintainer: the rows each
// layer gave, the ids left out, and the rows that differ from an older layer's row for the same id.
function merge(layers) {
  const chosen = new Map();
  const counts = { given: new Map(), leftOut: 0, replaced: 0 };
  for (const { name, byId } of layers) {
    for (const [id, row] of byId) {
      if (chosen.has(id)) {
        const newer = chosen.get(id);
        if (newer && newer.join("\t") !== row.join("\t")) counts.replaced++;
        continue;
      }
      chosen.set(id, row);
      if (row) counts.given.set(name, (counts.given.get(name) || 0) + 1);
      else counts.leftOut++;
    }
  }
  const rows = [...chosen.values()].filter(Boolean).sort((a, b) => a[0] - b[0]);
  return { rows, counts };
}

function writeTable(outDir, table, layers) {
  const { rows, counts } = merge(layers);
  const text = rows.map((r) => r.join("\t") + "\n").join("");
  fs.writeFileSync(path.join(outDir, table), text);
  const from = [...counts.given].map(([name, n]) => `${n} from ${name}`).join(", ");
  console.log(
    `${table}: ${rows.length} rows (${from}; ${counts.leftOut} left out; ${counts.replaced} differ from an ` +
      `older source's row), ${Buffer.byteLength(text)} bytes`,
  );
}

function main() {
  const { pkgDir, tableDirs, outDir } = parseArgs(process.argv.slice(2));
  const folders = tableDirs.map(folderLayers);
  const leftOut = leftOutLayers();
  const supplement = { "npc-names.tsv": layer("npc-supplement.tsv", supplementRows()) };
  const pkg = packageLayers(pkgDir);
  fs.mkdirSync(outDir, { recursive: true });
  for (const table of TABLES) {
    const layers = [...folders, leftOut, supplement, pkg].map((l) => l[table]).filter(Boolean);
    writeTable(outDir, table, layers);
  }
}

main();
