#!/usr/bin/env node
// Draws one small picture per row of the boss table and writes them to data/boss-icons.tsv (slug, TAB, the
// PNG as base64), which the build embeds. Each picture is a coloured badge with a mirrored 5 x 5 pattern,
// both taken from a hash of the slug; rows that stand for one boss in two modes share one picture.
// Usage: node tools/gen-boss-icons/gen-boss-icons.js   (from the repository root; needs no packages)
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const root = path.resolve(__dirname, '..', '..');
const SIZE = 25;
// The second slug of each pair shows the first one's picture.
const SHARED = {
  callisto: 'artio',
  vetion: 'calvarion',
  'phosanis-nightmare': 'nightmare',
  venenatis: 'spindel',
  'theatre-of-blood-hard-mode': 'theatre-of-blood',
};

function bossSlugs() {
  const source = fs.readFileSync(path.join(root, 'src', 'game', 'bosses.cpp'), 'utf8');
  const table = source.slice(source.indexOf('kBosses'), source.indexOf('}};', source.indexOf('kBosses')));
  return [...table.matchAll(/\{"([a-z0-9-]+)", "/g)].map((m) => m[1]);
}

function hash(text) {
  let h = 2166136261;
  for (const c of Buffer.from(text)) {
    h ^= c;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h;
}

function hsl(h, s, l) {
  const f = (n) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function draw(slug) {
  const h = hash(slug);
  const body = hsl(h % 360, 0.55, 0.38);
  const mark = hsl((h >>> 9) % 360, 0.7, 0.78);
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  const put = (x, y, [r, g, b], a = 255) => {
    const i = (y * SIZE + x) * 4;
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  };
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const d = Math.hypot(x - 12, y - 12);
      if (d <= 11.5) put(x, y, d > 10.5 ? [20, 20, 20] : body);
    }
  }
  // Mirrored pattern: 15 bits of the hash fill the left three columns, the right two copy them.
  const bits = (h >>> 3) ^ (h >>> 17);
  for (let row = 0; row < 5; row++) {
    for (let col = 0; col < 3; col++) {
      if (!((bits >>> (row * 3 + col)) & 1)) continue;
      for (const c of col === 2 ? [2] : [col, 4 - col]) {
        for (let dy = 0; dy < 3; dy++) for (let dx = 0; dx < 3; dx++) put(5 + c * 3 + dx, 5 + row * 3 + dy, mark);
      }
    }
  }
  return png(pixels);
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(pixels) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const rows = [];
  for (let y = 0; y < SIZE; y++) rows.push(Buffer.from([0]), pixels.subarray(y * SIZE * 4, (y + 1) * SIZE * 4));
  const idat = zlib.deflateSync(Buffer.concat(rows), { level: 9 });
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', idat),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const slugs = bossSlugs();
if (slugs.length !== 71) throw new Error(`expected 71 boss rows, found ${slugs.length}`);
const pictures = new Map();
for (const slug of slugs) pictures.set(slug, draw(SHARED[slug] || slug));
const seen = new Map();
for (const [slug, bytes] of pictures) {
  const key = bytes.toString('base64');
  const other = seen.get(key);
  if (other && SHARED[slug] !== other && SHARED[other] !== slug) throw new Error(`${slug} looks like ${other}`);
  seen.set(key, slug);
}
const lines = slugs.map((slug) => `${slug}\t${pictures.get(slug).toString('base64')}\n`);
fs.writeFileSync(path.join(root, 'data', 'boss-icons.tsv'), lines.join(''));
console.log(`wrote ${slugs.length} pictures to data/boss-icons.tsv`);
