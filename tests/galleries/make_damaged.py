#!/usr/bin/env python3
"""Writes small damaged photos whose headers declare large pictures, as a bad card or a cut download leaves them.

    make_damaged.py OUT_DIR            the photos, one file each
    make_damaged.py --seeds OUT_DIR    the same as fuzz seeds: each file led by the fuzz targets' option byte (0)

Each shape comes at 14000 px a side and at 8000 (where its format goes that far); the bytes after each header are
fixed pseudo-random data, so every run writes the same files. Only the standard library is used.
"""
import os
import random
import struct
import sys
import zlib

SIDES = (14000, 8000)


# ---- TIFF ----

def tiff(width, height, compression, bits, photometric, samples, data):
    """A little-endian TIFF of one strip holding `data`, its header and directory by hand."""
    out = bytearray(b"II*\0\0\0\0\0")
    strip_at = len(out)
    out += data
    if len(out) % 2:
        out += b"\0"
    bits_at = len(out)
    if samples > 1:
        out += struct.pack("<%dH" % samples, *([bits] * samples))
    entries = [
        (256, 4, 1, width),
        (257, 4, 1, height),
        (258, 3, samples, bits if samples == 1 else bits_at),
        (259, 3, 1, compression),
        (262, 3, 1, photometric),
        (273, 4, 1, strip_at),
        (277, 3, 1, samples),
        (278, 4, 1, height),
        (279, 4, 1, len(data)),
        (284, 3, 1, 1),
    ]
    ifd = len(out)
    struct.pack_into("<I", out, 4, ifd)
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    return bytes(out)


# ---- PNG ----

def png_chunk(kind, body, length=None):
    n = len(body) if length is None else length
    return struct.pack(">I", n) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png_cut(side, kept):
    """An RGB PNG whose one IDAT chunk says it holds a whole picture's data, cut after `kept` bytes of it."""
    rows = zlib.compress(b"\0" + b"\x80" * (side * 3) * 4, 9)
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
    idat = struct.pack(">I", len(rows) * 1000) + b"IDAT" + rows[:kept]
    return b"\x89PNG\r\n\x1a\n" + ihdr + idat


# ---- JPEG ----

def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


# The usual luminance DC table; one code of one bit for AC (an end of block), which libjpeg accepts.
DC_BITS = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0])
DC_VALUES = bytes(range(12))
AC_BITS = bytes([1] + [0] * 15)
AC_VALUES = bytes([0])


def jpeg_ended_after_scan_header(side, progressive):
    """A colour JPEG (4:2:0) whose end marker follows its first scan's header, no scan data between."""
    out = b"\xFF\xD8"
    out += segment(0xDB, b"\0" + bytes([1] * 64))
    components = b"".join(bytes([i + 1, 0x22 if i == 0 else 0x11, 0]) for i in range(3))
    out += segment(0xC2 if progressive else 0xC0, struct.pack(">BHHB", 8, side, side, 3) + components)
    out += segment(0xC4, b"\x00" + DC_BITS + DC_VALUES + b"\x10" + AC_BITS + AC_VALUES)
    selectors = b"".join(bytes([i + 1, 0x00]) for i in range(3))
    # A progressive file's first scan: the DC coefficients at half precision; a baseline one's: everything.
    scan = bytes([0, 0, 0x01]) if progressive else bytes([0, 63, 0])
    out += segment(0xDA, b"\x03" + selectors + scan)
    return out + b"\xFF\xD9"


# ---- WebP ----

def webp_lossless(side, noise):
    """A lossless WebP's header declaring side × side, then noise for its data."""
    payload = b"\x2f" + struct.pack("<I", (side - 1) | (side - 1) << 14) + noise
    chunk = b"VP8L" + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


# ---- HEIC ----

HERE = os.path.dirname(os.path.abspath(__file__))


def heic_grid_of(width, height):
    """The alpha-grid seed (a 16 x 16 picture, and its alpha, each a grid of one 64 x 64 tile) with the picture's
    grid record declaring width x height in 256 x 256 tiles: the file still gives the picture 16 x 16."""
    with open(os.path.join(HERE, "heif_corpus", "alpha-grid.heic"), "rb") as f:
        data = f.read()[1:]
    records = b"\0\0\0\0\0\x10\0\x10\0\0\0\0\0\x10\0\x10"
    at = data.index(records)
    picture = b"\0\0\xff\xff" + struct.pack(">HH", width, height)
    return data[:at] + picture + data[at + 8:]


def shapes():
    rng = random.Random(85)
    noise = lambda n: bytes(rng.randrange(256) for _ in range(n))
    files = {}
    for side in SIDES:
        files["tiff-g4-%d-in-16-bytes.tif" % side] = tiff(side, side, 4, 1, 0, 1, noise(16))
        files["tiff-g3-%d-in-16-bytes.tif" % side] = tiff(side, side, 3, 1, 0, 1, noise(16))
        files["png-%d-idat-cut-after-12-bytes.png" % side] = png_cut(side, 12)
        files["jpeg-progressive-%d-eoi-after-first-scan-header.jpg" % side] = jpeg_ended_after_scan_header(side, True)
        files["jpeg-baseline-%d-eoi-after-first-scan-header.jpg" % side] = jpeg_ended_after_scan_header(side, False)
        files["webp-lossless-%d-header-and-980-random-bytes.webp" % side] = webp_lossless(side, noise(980))
    files["heic-16-declaring-a-12000-grid.heic"] = heic_grid_of(12000, 12000)
    files["heic-16-declaring-an-8000-grid.heic"] = heic_grid_of(8000, 8000)
    # 34925 is LZMA, 50000 Zstandard; 39999 no coding at all.
    for name, number in (("lzma", 34925), ("zstd", 50000), ("unknown-coding", 39999)):
        files["tiff-%s-8000-in-16-bytes.tif" % name] = tiff(8000, 8000, number, 8, 2, 3, noise(16))
    return files


def main(argv):
    seeds = "--seeds" in argv
    folder = [a for a in argv[1:] if a != "--seeds"]
    if len(folder) != 1:
        sys.exit(__doc__)
    os.makedirs(folder[0], exist_ok=True)
    for name, data in sorted(shapes().items()):
        with open(os.path.join(folder[0], name), "wb") as f:
            f.write((b"\0" if seeds else b"") + data)


if __name__ == "__main__":
    main(sys.argv)
