// Image files for the audit tests: real headers of a given pixel size, padded to a given byte length.
// No test decodes them; the decoder stand-in records what it was asked to draw.

function pad(head: Uint8Array, bytes: number): Uint8Array {
  const out = new Uint8Array(Math.max(bytes, head.length));
  out.set(head);
  return out;
}

export function pngOf(width: number, height: number, bytes = 8000): Uint8Array {
  const head = new Uint8Array(33);
  head.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(head.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  head.set([8, 6, 0, 0, 0], 24);
  return pad(head, bytes);
}

export function jpegOf(width: number, height: number, bytes = 8000): Uint8Array {
  // SOI, an APP0 segment of 16 bytes, then a baseline start-of-frame.
  const head = [0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0];
  head.push(0xff, 0xc0, 0, 17, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3);
  return pad(Uint8Array.from(head), bytes);
}

export function webpOf(width: number, height: number, bytes = 8000): Uint8Array {
  const head = new Uint8Array(30);
  head.set([...'RIFF'].map((c) => c.charCodeAt(0)), 0);
  head.set([...'WEBPVP8X'].map((c) => c.charCodeAt(0)), 8);
  const w = width - 1;
  const h = height - 1;
  head.set([w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff, h & 0xff, (h >> 8) & 0xff, (h >> 16) & 0xff], 24);
  return pad(head, bytes);
}

/** A decoder stand-in: answers a tiny JPEG data URL and remembers each size it was asked for. */
export function recordingDecoder() {
  const calls: { type: string; width: number; height: number }[] = [];
  const decode = async (_bytes: Uint8Array, type: string, size: { width: number; height: number }) => {
    calls.push({ type, ...size });
    return `data:image/jpeg;base64,${btoa(`${size.width}x${size.height}`)}`;
  };
  return { calls, decode };
}
