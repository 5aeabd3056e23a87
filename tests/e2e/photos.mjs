// Test photos: a JPEG holding only an Exif block with the given camera data, in either byte order,
// optionally padded after its end so hosts that ignore Range send far more than the block; or, given
// `image` (the bytes of a real JPEG), that picture with the Exif block in front, so it also decodes.

const ASCII = 2;
const SHORT = 3;
const LONG = 4;
const RATIONAL = 5;

function ratio(x) {
  const den = Number.isInteger(x) ? 1 : 10;
  return [Math.round(x * den), den];
}

/**
 * @param {{model?: string, lens?: string, fNumber?: number, focal?: number, iso?: number, little?: boolean, size?: number, image?: Uint8Array}} data
 * @returns {Uint8Array}
 */
export function exifJpeg({ model, lens, fNumber, focal, iso, little = true, size = 0, image } = {}) {
  const tiff = new Uint8Array(1024);
  const v = new DataView(tiff.buffer);
  let end = 8;
  const u16 = (at, n) => v.setUint16(at, n, little);
  const u32 = (at, n) => v.setUint32(at, n, little);
  // Lays out one directory with its out-of-line values after it; answers the directory's offset.
  const directory = (entries) => {
    const at = end;
    u16(at, entries.length);
    let data = at + 2 + 12 * entries.length + 4;
    entries.forEach((e, i) => {
      const p = at + 2 + 12 * i;
      u16(p, e.tag);
      u16(p + 2, e.type);
      if (e.type === ASCII) {
        const bytes = new TextEncoder().encode(e.value + '\0');
        u32(p + 4, bytes.length);
        if (bytes.length <= 4) tiff.set(bytes, p + 8);
        else {
          u32(p + 8, data);
          tiff.set(bytes, data);
          data += bytes.length + (bytes.length % 2);
        }
      } else if (e.type === RATIONAL) {
        u32(p + 4, 1);
        u32(p + 8, data);
        const [num, den] = ratio(e.value);
        u32(data, num);
        u32(data + 4, den);
        data += 8;
      } else if (e.type === SHORT) {
        u32(p + 4, 1);
        u16(p + 8, e.value);
      } else {
        u32(p + 4, 1);
        u32(p + 8, e.value);
        e.patch = p + 8;
      }
    });
    u32(at + 2 + 12 * entries.length, 0);
    end = data;
    return at;
  };
  tiff.set(little ? [0x49, 0x49] : [0x4d, 0x4d], 0);
  u16(2, 42);
  u32(4, 8);
  const first = [];
  if (model) first.push({ tag: 272, type: ASCII, value: model });
  const pointer = { tag: 34665, type: LONG, value: 0 };
  first.push(pointer);
  directory(first);
  const camera = [];
  if (fNumber !== undefined) camera.push({ tag: 33437, type: RATIONAL, value: fNumber });
  if (iso !== undefined) camera.push({ tag: 34855, type: SHORT, value: iso });
  if (focal !== undefined) camera.push({ tag: 37386, type: RATIONAL, value: focal });
  if (lens) camera.push({ tag: 42036, type: ASCII, value: lens });
  u32(pointer.patch, directory(camera));

  const block = tiff.subarray(0, end);
  const head = [0xff, 0xd8, 0xff, 0xe1, (block.length + 8) >> 8, (block.length + 8) & 0xff, 0x45, 0x78, 0x69, 0x66, 0, 0];
  // The picture's own segments follow (its start marker left out), or at once the end marker.
  const rest = image ? image.subarray(2) : new Uint8Array([0xff, 0xd9]);
  const total = Math.max(head.length + block.length + rest.length, size);
  const out = new Uint8Array(total);
  out.set(head, 0);
  out.set(block, head.length);
  out.set(rest, head.length + block.length);
  return out;
}
