// Draws the app icon (a lens ring on a rounded square) as PNGs of the sizes the window layer needs.
// Run once when the brand changes: node tools/make-icons.mjs icons
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size) {
  const rows = [];
  const s = size, r = s * 0.22, cx = s / 2, cy = s / 2;
  for (let y = 0; y < s; y++) {
    const row = Buffer.alloc(1 + s * 4);
    for (let x = 0; x < s; x++) {
      // coverage of the rounded square, 4x4 supersampled
      let sq = 0, ring = 0;
      for (let sy = 0; sy < 4; sy++) for (let sx = 0; sx < 4; sx++) {
        const px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
        const dx = Math.max(r - px, 0, px - (s - r)), dy = Math.max(r - py, 0, py - (s - r));
        if (dx * dx + dy * dy <= r * r) sq++;
        const d = Math.hypot(px - cx, py - cy);
        if (d <= s * 0.34 && d >= s * 0.2) ring++;
      }
      const a = sq / 16, w = ring / 16;
      const o = 1 + x * 4;
      row[o] = Math.round(0x1f * (1 - w) + 0xf4 * w);
      row[o + 1] = Math.round(0x3a * (1 - w) + 0xb9 * w);
      row[o + 2] = Math.round(0x4d * (1 - w) + 0x42 * w);
      row[o + 3] = Math.round(255 * a);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(s, 0);
  ihdr.writeUInt32BE(s, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}
const dir = process.argv[2] ?? 'icons';
mkdirSync(dir, { recursive: true });
for (const n of [16, 24, 32, 48, 64, 256]) writeFileSync(`${dir}/icon-${n}.png`, png(n));
writeFileSync(`${dir}/32x32.png`, png(32));
writeFileSync(`${dir}/128x128.png`, png(128));
writeFileSync(`${dir}/128x128@2x.png`, png(256));
writeFileSync(`${dir}/icon.png`, png(512));
