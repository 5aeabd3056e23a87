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


def unescape(nal):
    out, zeros = bytearray(), 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        zeros = zeros + 1 if b == 0 else 0
        out.append(b)
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def sps_coding(sps, width, height):
    """An H.265 sequence parameter set (NAL header included, one layer) with its picture size rewritten."""
    bits = "".join("{:08b}".format(b) for b in unescape(sps[2:]))
    at = 4 + 3 + 1 + 96  # parameter set ids and layers, then the profile, tier and level
    assert bits[4:7] == "000", "one layer only"

    def ue_end(i):
        zeros = 0
        while bits[i + zeros] == "0":
            zeros += 1
        return i + 2 * zeros + 1

    at = ue_end(at)  # its id
    chroma_end = ue_end(at)
    chroma = int(bits[at:chroma_end], 2) - 1
    at = chroma_end + (1 if chroma == 3 else 0)
    end = ue_end(ue_end(at))

    def ue(v):
        code = "{:b}".format(v + 1)
        return "0" * (len(code) - 1) + code

    rest = bits[end:].rstrip("0")[:-1]  # without the stop bit and its alignment
    body = bits[:at] + ue(width) + ue(height) + rest + "1"
    body += "0" * (-len(body) % 8)
    return sps[:2] + escape(bytes(int(body[i:i + 8], 2) for i in range(0, len(body), 8)))


def heic_coded_as(width, height):
    """The alpha-grid seed with its one 64 x 64 tile's parameter sets saying width x height: the boxes holding
    them grow to fit, and the picture data they push along is found at its new place."""
    with open(os.path.join(HERE, "heif_corpus", "alpha-grid.heic"), "rb") as f:
        data = bytearray(f.read()[1:])
    hvcc = data.index(b"hvcC") - 4
    at = hvcc + 8 + 22
    arrays, grow = data[at], None
    at += 1
    for _ in range(arrays):
        kind, count = data[at] & 0x3F, struct.unpack(">H", data[at + 1:at + 3])[0]
        at += 3
        for _ in range(count):
            n = struct.unpack(">H", data[at:at + 2])[0]
            if kind == 33 and grow is None:
                old = bytes(data[at + 2:at + 2 + n])
                new = sps_coding(old, width, height)
                grow = len(new) - len(old)
                data[at:at + 2 + n] = struct.pack(">H", len(new)) + new
                n = len(new)
            at += 2 + n
    # Every box around the parameter sets grows by as much.
    for name in (b"hvcC", b"ipco", b"iprp", b"meta"):
        box = data.index(name) - 4
        struct.pack_into(">I", data, box, struct.unpack(">I", data[box:box + 4])[0] + grow)
    # Item data stored by file offset past them moves along (the seed's iloc: version 1, 4-byte fields).
    iloc = data.index(b"iloc") + 4
    version, sizes, more = data[iloc], data[iloc + 4], data[iloc + 5]
    assert version == 1 and sizes == 0x44 and more >> 4 in (0, 4) and (more & 15) == 0
    at, base_size = iloc + 8, more >> 4
    for _ in range(struct.unpack(">H", data[iloc + 6:iloc + 8])[0]):
        method = struct.unpack(">H", data[at + 2:at + 4])[0] & 15
        base = struct.unpack(">I", data[at + 6:at + 10])[0] if base_size else 0
        if method == 0 and base > hvcc:
            struct.pack_into(">I", data, at + 6, base + grow)
        at += 6 + base_size
        extents = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        for _ in range(extents):
            offset = struct.unpack(">I", data[at:at + 4])[0]
            if method == 0 and base <= hvcc and base + offset > hvcc:
                struct.pack_into(">I", data, at, offset + grow)
            at += 8
    return bytes(data)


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
    # The file gives the picture 16 x 16 and its tile 64 x 64, but the tile is coded as 12000 x 12000.
    files["heic-16-coding-its-tile-as-12000.heic"] = heic_coded_as(12000, 12000)
    files["heic-16-coding-its-tile-as-8000.heic"] = heic_coded_as(8000, 8000)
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
