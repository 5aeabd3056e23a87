// Measuring a site's photos: the pixel size read from the file's header, then one decode straight to
// the downscaled copy the AI looks at. A file that would decode to more than MAX_PIXELS is never decoded.

import { httpFetch } from '../../shell/http';
import { withTimeout } from '../../store';

export const MIN_IMAGE_BYTES = 4_000;
export const MAX_IMAGE_BYTES = 25_000_000;
export const MAX_PIXELS = 50_000_000;
export const SAMPLE_LONG_SIDE = 1200;
/** Smaller images are icons and thumbnails, not photos. */
export const MIN_LONG_SIDE = 300;

export interface PixelSize {
  width: number;
  height: number;
}

export interface MeasuredImage extends PixelSize {
  url: string;
  /** The downscaled JPEG copy. */
  dataUrl: string;
}

/** Decodes the bytes straight to a JPEG data URL of the given size; null when it cannot. */
export type ImageDecoder = (bytes: Uint8Array, type: string, size: PixelSize) => Promise<string | null>;

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
const i32le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
const ascii = (b: Uint8Array, i: number, n: number) => String.fromCharCode(...b.subarray(i, i + n));

function jpegSize(b: Uint8Array): PixelSize | null {
  let i = 2;
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker === 0xff) {
      i += 1;
      continue;
    }
    // Start-of-frame markers carry the size; C4 (DHT), C8 (JPG) and CC (DAC) do not.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: u16be(b, i + 5), width: u16be(b, i + 7) };
    }
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      i += 2;
      continue;
    }
    i += 2 + u16be(b, i + 2);
  }
  return null;
}

function webpSize(b: Uint8Array): PixelSize | null {
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8X' && b.length >= 30) return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  if (chunk === 'VP8L' && b.length >= 25) {
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
    return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
  }
  if (chunk === 'VP8 ' && b.length >= 30) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  return null;
}

// AVIF and HEIF keep the size in an "ispe" property box.
function ispeSize(b: Uint8Array): PixelSize | null {
  const limit = Math.min(b.length - 16, 64 * 1024);
  for (let i = 4; i < limit; i++) {
    if (b[i] === 0x69 && ascii(b, i, 4) === 'ispe') return { width: u32be(b, i + 8), height: u32be(b, i + 12) };
  }
  return null;
}

/** The pixel size the file's header declares; null for a format it cannot read. */
export function imageSize(b: Uint8Array): PixelSize | null {
  if (b.length < 24) return null;
  if (b[0] === 0x89 && ascii(b, 1, 3) === 'PNG') return { width: u32be(b, 16), height: u32be(b, 20) };
  if (b[0] === 0xff && b[1] === 0xd8) return jpegSize(b);
  if (ascii(b, 0, 3) === 'GIF') return { width: u16le(b, 6), height: u16le(b, 8) };
  if (ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') return webpSize(b);
  if (ascii(b, 4, 4) === 'ftyp') return ispeSize(b);
  if (b[0] === 0x42 && b[1] === 0x4d) return { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
  return null;
}

/** The size of the copy: at most SAMPLE_LONG_SIDE on the long side, never enlarged. */
export function sampleSize(size: PixelSize): PixelSize {
  const scale = Math.min(1, SAMPLE_LONG_SIDE / Math.max(size.width, size.height));
  return { width: Math.max(1, Math.round(size.width * scale)), height: Math.max(1, Math.round(size.height * scale)) };
}

// The web view's own decoder: asked for the small size directly, so the full-size bitmap is never kept.
const canvasDecoder: ImageDecoder = async (bytes, type, size) => {
  const target = sampleSize(size);
  const blob = new Blob([bytes as BlobPart], { type });
  const bitmap = await createImageBitmap(blob, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: 'high' });
  try {
    const canvas = document.createElement('canvas');
    canvas.width = target.width;
    canvas.height = target.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(bitmap, 0, 0, target.width, target.height);
    return canvas.toDataURL('image/jpeg', 0.85);
  } finally {
    bitmap.close();
  }
};

let decoder: ImageDecoder = canvasDecoder;

/** Replaces the decoder (tests run where no canvas exists); null puts the web view's one back. */
export function setImageDecoder(next: ImageDecoder | null): void {
  decoder = next ?? canvasDecoder;
}

/** Downloads and measures one image; null when it is not a usable photo or anything fails. */
export async function measureImage(url: string): Promise<MeasuredImage | null> {
  const stop = new AbortController();
  try {
    const res = await withTimeout(
      httpFetch(url, { connectTimeout: 10_000, signal: stop.signal, maxBytes: MAX_IMAGE_BYTES + 1 }),
      20_000,
      'The image',
    );
    if (!res.ok) return null;
    const type = (res.headers.get('content-type') || 'image/jpeg').split(';')[0].trim().toLowerCase();
    if (!type.startsWith('image/') || type.includes('svg')) return null;
    const bytes = await res.bytes();
    if (bytes.length < MIN_IMAGE_BYTES || bytes.length > MAX_IMAGE_BYTES) return null;
    const size = imageSize(bytes);
    if (!size || !size.width || !size.height || size.width * size.height > MAX_PIXELS) return null;
    if (Math.max(size.width, size.height) < MIN_LONG_SIDE) return null;
    // A file its header describes but that does not decode is broken, not a photo.
    const dataUrl = await decoder(bytes, type, size);
    return dataUrl ? { url, ...size, dataUrl } : null;
  } catch {
    stop.abort();
    return null;
  }
}
