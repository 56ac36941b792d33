#!/usr/bin/env node
// Writes the game tables under data/ from the npm package oldschooljs (MIT licence):
//   npc-names.tsv      id TAB name            (the package's monsters, plus npc-supplement.tsv)
//   item-names.tsv     id TAB name
//   stackable-items.tsv id                    (items the game stacks in one inventory slot, noted ones too)
//   weapon-speeds.tsv  id TAB ticks [TAB r]   (r: the weapon has a rapid style, one tick faster)
// Every file: one row per line, ids ascending and unique, each line ended by a line feed.
//
// Usage: install oldschooljs outside the repository, then
//   node tools/gen-tables/gen-tables.js /path/to/node_modules/oldschooljs [out-dir]
"use strict";

const fs = require("fs");
const path = require("path");

const here = __dirname;
const pkgDir = process.argv[2];
const outDir = process.argv[3] || path.join(here, "..", "..", "data");
if (!pkgDir) {
  console.error("usage: gen-tables.js <path to node_modules/oldschooljs> [out-dir]");
  process.exit(2);
}

// A name goes into a TAB-separated line: control characters (TAB, CR, LF among them) can't stay.
function cleanName(name) {
  return String(name).replace(/[\u0000-\u001f\u007f]/g, " ").trim();
}

function isId(id) {
  return Number.isInteger(id) && id >= 0 && id <= 4294967295;
}

function writeTable(file, rows) {
  rows.sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < rows.length; i++) {
    if (rows[i][0] === rows[i - 1][0]) throw new Error(`${file}: id ${rows[i][0]} twice`);
  }
  const text = rows.map((r) => r.join("\t") + "\n").join("");
  fs.writeFileSync(path.join(outDir, file), text);
  console.log(`${file}: ${rows.length} rows, ${Buffer.byteLength(text)} bytes`);
}

function readSupplement() {
  const text = fs.readFileSync(path.join(here, "npc-supplement.tsv"), "utf8");
  const rows = [];
  for (const line of text.split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const tab = line.indexOf("\t");
    const id = Number(line.slice(0, tab));
    if (tab < 0 || !isId(id)) throw new Error(`npc-supplement.tsv: bad line ${JSON.stringify(line)}`);
    rows.push([id, cleanName(line.slice(tab + 1))]);
  }
  return rows;
}

function npcRows(pkg) {
  const byId = new Map();
  for (const [id, monster] of pkg.Monsters) {
    if (isId(id) && monster && monster.name) byId.set(id, cleanName(monster.name));
  }
  // The typed-in rows fill the NPCs the package lacks; where both name an id, the typed-in row wins.
  for (const [id, name] of readSupplement()) {
    if (byId.has(id) && byId.get(id) !== name) {
      console.warn(`npc ${id}: package says ${JSON.stringify(byId.get(id))}, supplement says ${JSON.stringify(name)}`);
    }
    byId.set(id, name);
  }
  return [...byId.entries()];
}

function itemRows(items) {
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
  return { names, stackable, weapons };
}

function main() {
  const pkg = require(path.resolve(pkgDir));
  const items = require(path.join(path.resolve(pkgDir), "dist", "data", "items", "item_data.json"));
  fs.mkdirSync(outDir, { recursive: true });
  writeTable("npc-names.tsv", npcRows(pkg));
  const { names, stackable, weapons } = itemRows(items);
  writeTable("item-names.tsv", names);
  writeTable("stackable-items.tsv", stackable);
  writeTable("weapon-speeds.tsv", weapons);
}

main();
