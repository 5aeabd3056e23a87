// TIFF, WebP and HEIC/HEIF decoding, for photos exported in those formats.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include <unistd.h>
#include <cerrno>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "galleries/image.h"

namespace tolv::galleries {

namespace {

// ---- TIFF, read from memory or from an open file ----

// A file is read where libtiff asks (its strips one by one), so a large export is never held whole.
struct TiffMem {
  const uint8_t* data;  // null: read from fd
  uint64_t size;
  toff_t pos;
  int fd = -1;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->pos >= m->size || n <= 0) return 0;
  size_t take = std::min<uint64_t>(uint64_t(n), m->size - m->pos);
  if (!m->data) {
    size_t got = 0;
    while (got < take) {
      ssize_t r = ::pread(m->fd, static_cast<uint8_t*>(buf) + got, take - got, off_t(m->pos + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    m->pos += got;
    return tmsize_t(got);
  }
  std::memcpy(buf, m->data + m->pos, take);
  m->pos += take;
  return tmsize_t(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? toff_t(m->size) : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff reports through a handler; the last error of this thread becomes the answer. While pixels are read,
// every error or warning counts as trouble: libtiff reads on past data that runs out or won't decode (a fax
// coding's early end is only a warning) and fills the rest blank.
thread_local std::string tiff_error;
thread_local bool tiff_reading = false;
thread_local std::string tiff_trouble;
int tiff_on_error(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[400];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_error = buf;
  if (tiff_reading && tiff_trouble.empty()) tiff_trouble = buf;
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  if (!tiff_reading || !tiff_trouble.empty()) return 1;
  char buf[400];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_trouble = buf;
  return 1;
}

constexpr const char* kTiffDamaged = "the TIFF file is damaged";

std::string tiff_damaged(const std::string& why) { return why.empty() ? kTiffDamaged : std::string(kTiffDamaged) + " (" + why + ")"; }

// The most picture bytes one stored byte can stand for in each coding; row_bytes is one row's (or tile row's).
uint64_t tiff_expansion(uint16_t compression, uint64_t row_bytes) {
  switch (compression) {
    case COMPRESSION_NONE: return 2;  // its own size, with room for how a last strip is rounded
    case COMPRESSION_PACKBITS: return 64;  // two bytes repeat one byte at most 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;  // deflate's most: 258 bytes for two bits
    case COMPRESSION_LZW: return 3641;  // a code of 9 bits or more names at most 4,096 bytes
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return 4096;  // an 8x8 block takes a few bits at the least
    // The two-dimensional fax codings say "the same as the row above" in one bit; the others spend more.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG: return std::max<uint64_t>(row_bytes, 1) * 8;
    // LZMA, Zstandard and the rest can say a great deal in a few bytes (Zstandard repeats one byte 128 KiB
    // times in four); this much still keeps a header of a few hundred bytes from a picture of many megapixels.
    default: return 65536;
  }
}

// The coding's name for the refusal: libtiff's own, else its number.
std::string tiff_coding_name(uint16_t compression) {
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  if (codec && codec->name) return codec->name;
  return "number " + std::to_string(compression);
}

// Whether the strips or tiles the file holds can make the picture its header declares. libtiff reads missing
// data as blank rows, so a header of a few hundred bytes could otherwise have a picture of many megapixels filled.
bool tiff_data_can_hold(TIFF* tif, uint32_t h, uint64_t file_size) {
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  bool tiled = TIFFIsTiled(tif);
  uint64_t ceiling = tiff_expansion(compression, tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
  uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t needed = tiled ? TIFFTileSize64(tif) * pieces
                          : TIFFScanlineSize64(tif) * h * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  uint64_t present = 0;
  for (uint32_t i = 0; i < pieces && present < needed / ceiling; ++i) {
    int err = 0;
    uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    if (err || offset >= file_size) continue;
    uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (!err) present += std::min(count, file_size - offset);
  }
  return present >= needed / ceiling;
}

// Reads a stripped picture of 8- or 16-bit RGB or grey, stored top row first, scanline by scanline into rows,
// with the colours TIFFReadRGBAImage gives; false (nothing read) for any other layout.
struct TiffRows {
  bool handled = false;
  bool ok = false;
};
TiffRows tiff_stream(TIFF* tif, uint32_t w, uint32_t h, RowSink& sink, std::vector<uint8_t>& line,
                     std::vector<uint8_t>& rgb, const Decoded& d) {
  uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, orientation = ORIENTATION_TOPLEFT,
           compression = COMPRESSION_NONE, extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return {};
  bool rgb_layout = photometric == PHOTOMETRIC_RGB && samples == 3;
  bool grey_layout = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples == 1;
  // Left-top keeps the stored row order in libtiff's reader too; the turn is applied afterwards as for top-left.
  bool upright = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_LEFTTOP;
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16) || !(rgb_layout || grey_layout) ||
      extra_count != 0 || !upright || compression == COMPRESSION_OJPEG)
    return {};
  tmsize_t size = TIFFScanlineSize(tif);
  if (size < tmsize_t(uint64_t(w) * samples * (bits / 8))) return {};
  line.resize(size_t(size));
  rgb.resize(size_t(w) * 3);
  bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  sink.begin({w, h, w, h, &d.image.icc, d.orientation});
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || !tiff_trouble.empty()) return {true, false};
    uint8_t* out = rgb.data();
    for (uint32_t x = 0; x < w; ++x) {
      for (uint16_t c = 0; c < samples; ++c) {
        size_t i = size_t(x) * samples + c;
        // libtiff's reader brings 16 bits to 8 by rounding to the nearest step of 257.
        unsigned v = bits == 8 ? line[i] : (unsigned(reinterpret_cast<const uint16_t*>(line.data())[i]) + 128) / 257;
        if (invert) v = 255 - v;
        out[size_t(x) * 3 + c] = uint8_t(v);
      }
      if (grey_layout) out[size_t(x) * 3 + 1] = out[size_t(x) * 3 + 2] = out[size_t(x) * 3];
    }
    sink.row(rgb.data());
  }
  return {true, true};
}

Result<Decoded> tiff_core(TiffMem mem, const DecodeOptions& opt, bool header_only) {
  tiff_error = "not a TIFF file";
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, nullptr);
  TIFF* tif = TIFFClientOpenExt("photo", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                                tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return fail(tiff_error);
  uint32_t w = 0, h = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  Decoded d;
  d.source_width = w;
  d.source_height = h;
  // The reader below brings every orientation to top-left except the transposed ones (5 to 8).
  d.orientation = orientation >= 5 && orientation <= 8 ? int(orientation) : 1;
  if (w == 0 || h == 0) {
    TIFFClose(tif);
    return fail("the TIFF file has no picture size");
  }
  if (uint64_t(w) * h > kMaxPixels) {
    TIFFClose(tif);
    return fail(too_large_text(w, h));
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    TIFFClose(tif);
    return fail("the TIFF file's coding (" + tiff_coding_name(compression) + ") isn't one this program reads");
  }
  if (!tiff_data_can_hold(tif, h, mem.size)) {
    TIFFClose(tif);
    return fail(kTiffDamaged);
  }
  if (header_only) {
    TIFFClose(tif);
    return d;
  }
  uint32_t icc_len = 0;
  void* icc = nullptr;
  std::vector<uint8_t> profile;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len >= 128 &&
      std::memcmp(static_cast<uint8_t*>(icc) + 16, "RGB ", 4) == 0)
    profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
  struct Reading {
    Reading() { tiff_reading = true, tiff_trouble.clear(); }
    ~Reading() { tiff_reading = false; }
  };
  if (opt.rows && !opt.keep_alpha) {
    std::vector<uint8_t> line, rgb;
    d.image.icc = profile;
    Reading reading;
    TiffRows r = tiff_stream(tif, w, h, *opt.rows, line, rgb, d);
    if (r.handled) {
      TIFFClose(tif);
      if (!r.ok) return fail(tiff_damaged(tiff_trouble));
      d.streamed = true;
      return d;
    }
  }
  std::vector<uint32_t> raster;
  int read_ok = 0;
  {
    Reading reading;
    // The first strip or tile is decoded before the whole picture's memory is taken, where it is a small part.
    bool tiled = TIFFIsTiled(tif);
    tmsize_t first = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (first > 0 && first <= tmsize_t(16) << 20) {
      std::vector<uint8_t> piece(static_cast<size_t>(first));
      tmsize_t got = tiled ? TIFFReadEncodedTile(tif, 0, piece.data(), first)
                           : TIFFReadEncodedStrip(tif, 0, piece.data(), first);
      if (got < 0 || !tiff_trouble.empty()) {
        TIFFClose(tif);
        return fail(tiff_damaged(tiff_trouble));
      }
    }
    raster.resize(size_t(w) * h);
    read_ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    if (!read_ok || !tiff_trouble.empty()) return fail(tiff_damaged(tiff_trouble));
  }
  int ch = opt.keep_alpha ? 4 : 3;
  d.image = Image(w, h, ch);
  d.image.icc = std::move(profile);
  uint8_t* out = d.image.pixels.data();
  for (uint32_t px : raster) {
    uint8_t a = uint8_t(TIFFGetA(px));
    // The reader answers premultiplied colours; photos want them straight.
    auto straight = [a](uint32_t c) { return a == 0 || a == 255 ? uint8_t(c) : uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    *out++ = straight(TIFFGetR(px));
    *out++ = straight(TIFFGetG(px));
    *out++ = straight(TIFFGetB(px));
    if (ch == 4) *out++ = a;
  }
  return d;
}

// ---- WebP ----

constexpr const char* kWebpDamaged = "the WebP file is damaged";

// Whether the file is long enough for the picture its header declares. A lossy picture spends more than a bit on
// each 16x16 block's modes alone. A lossless one can in principle spend no bits on a pixel, but only on a picture of
// next to nothing: libwebp's own coding of one colour, or of a logo's few shapes, takes a byte per 20,000 pixels.
bool webp_data_can_hold(const WebPBitstreamFeatures& f, uint64_t file_size) {
  uint64_t w = uint64_t(f.width), h = uint64_t(f.height);
  if (f.format == 1) return (w + 15) / 16 * ((h + 15) / 16) <= file_size * 8;
  return w * h <= file_size * 32768;
}

// The decoded size for rows on their way to be shrunk to fit within fit: libwebp's own scaling down to twice that,
// so the full-size picture is never made and the final shrink is still the Lanczos one.
std::pair<int, int> webp_scaled(int w, int h, uint32_t fit) {
  double limit = 2.0 * fit;
  if (!fit || std::max(w, h) <= limit) return {w, h};
  double ratio = std::min(limit / w, limit / h);
  return {std::max(1, int(w * ratio + 0.5)), std::max(1, int(h * ratio + 0.5))};
}

Result<Decoded> webp_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, bool header_only) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return fail("not a WebP file");
  Decoded d;
  d.source_width = uint32_t(f.width);
  d.source_height = uint32_t(f.height);
  if (uint64_t(f.width) * uint64_t(f.height) > kMaxPixels) return fail(too_large_text(f.width, f.height));
  if (!webp_data_can_hold(f, data.size())) return fail(kWebpDamaged);
  if (header_only) return d;
  int ch = opt.keep_alpha ? 4 : 3;
  if (opt.rows && ch == 3 && !f.has_animation) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail(kWebpDamaged);
    auto [sw, sh] = webp_scaled(f.width, f.height, opt.fit_within);
    if (sw != f.width || sh != f.height) {
      config.options.use_scaling = 1;
      config.options.scaled_width = sw;
      config.options.scaled_height = sh;
    }
    config.output.colorspace = MODE_RGB;
    if (WebPDecode(data.data(), data.size(), &config) != VP8_STATUS_OK) {
      WebPFreeDecBuffer(&config.output);
      return fail(kWebpDamaged);
    }
    const WebPRGBABuffer& out = config.output.u.RGBA;
    opt.rows->begin({uint32_t(f.width), uint32_t(f.height), uint32_t(sw), uint32_t(sh), nullptr, 1});
    for (int y = 0; y < sh; ++y) opt.rows->row(out.rgba + size_t(y) * size_t(out.stride));
    WebPFreeDecBuffer(&config.output);
    d.streamed = true;
    return d;
  }
  d.image = Image(uint32_t(f.width), uint32_t(f.height), ch);
  size_t stride = size_t(f.width) * ch;
  uint8_t* ok = ch == 4 ? WebPDecodeRGBAInto(data.data(), data.size(), d.image.pixels.data(), d.image.pixels.size(), int(stride))
                        : WebPDecodeRGBInto(data.data(), data.size(), d.image.pixels.data(), d.image.pixels.size(), int(stride));
  if (!ok) return fail(f.has_animation ? "animated WebP files aren't supported" : kWebpDamaged);
  return d;
}

// ---- HEIC / HEIF ----

constexpr const char* kHeicDamaged = "the HEIC file is damaged";

// A bounds-checked read over part of the file, big-endian as boxes are.
struct Bytes {
  const uint8_t* p = nullptr;
  size_t n = 0;
  size_t at = 0;
  size_t left() const { return n - at; }
  bool read(size_t k, uint64_t& v) {
    if (left() < k) return false;
    v = 0;
    while (k--) v = v << 8 | p[at++];
    return true;
  }
  bool skip(size_t k) {
    if (left() < k) return false;
    at += k;
    return true;
  }
  bool full_box_version(uint64_t& version) { return read(1, version) && skip(3); }
};

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

enum class Next { box, end, damaged };

// The next box in r. Fewer bytes left than a box header is the end; a box running past r's end is damage, or
// with clip, cut to what there is.
Next next_box(Bytes& r, uint32_t& type, Bytes& body, bool clip = false) {
  if (r.left() < 8) return Next::end;
  size_t start = r.at;
  uint64_t size = 0, t = 0;
  r.read(4, size);
  r.read(4, t);
  if (size == 1 && !r.read(8, size)) return Next::damaged;
  if (size == 0) size = r.n - start;
  if (t == fourcc("uuid") && !r.skip(16)) return Next::damaged;
  size_t header = r.at - start;
  if (clip && size > r.n - start) size = r.n - start;
  if (size < header || size > r.n - start) return Next::damaged;
  type = uint32_t(t);
  body = Bytes{r.p + r.at, size_t(size) - header};
  r.at = start + size_t(size);
  return Next::box;
}

// The picture types this libheif decodes; any other item a derived picture names leaves it without a picture.
bool decodable_picture(uint64_t type) {
  for (uint32_t t : {fourcc("hvc1"), fourcc("av01"), fourcc("grid"), fourcc("iden"), fourcc("iovl")})
    if (type == t) return true;
  return false;
}

// Item ID → whether every item info entry under that ID names a decodable picture.
using ItemInfos = std::map<uint64_t, bool>;

// Item ID → type, for the derived pictures libheif allocates at the size their own record declares.
using SizedPictures = std::map<uint64_t, uint64_t>;

bool read_item_infos(Bytes iinf, ItemInfos& items, SizedPictures& sized) {
  uint64_t version = 0, count = 0;
  if (!iinf.full_box_version(version) || !iinf.read(version == 0 ? 2 : 4, count)) return false;
  uint32_t type = 0;
  Bytes infe;
  for (uint64_t i = 0; i < count; ++i) {
    Next n = next_box(iinf, type, infe);
    if (n == Next::end) break;
    if (n == Next::damaged) return false;
    if (type != fourcc("infe")) continue;
    uint64_t v = 0, id = 0, item_type = 0;
    if (!infe.full_box_version(v)) return false;
    if (v > 3) continue;  // unknown layout: no item info we can vouch for
    if (!infe.read(v == 3 ? 4 : 2, id)) return false;
    // Entries before version 2 carry no item type, so name no picture.
    if (v >= 2 && !(infe.skip(2) && infe.read(4, item_type))) return false;
    bool picture = decodable_picture(item_type);
    if (item_type == fourcc("grid") || item_type == fourcc("iovl")) sized[id] = item_type;
    auto [it, fresh] = items.emplace(id, picture);
    if (!fresh) it->second = it->second && picture;
  }
  return true;
}

// Every item a reference names, separately those a derived picture is made from, and each auxiliary picture with
// the picture it belongs to.
// Item ID → the items a derived picture is made from, in order (a grid's tiles).
using Sources = std::map<uint64_t, std::vector<uint64_t>>;

bool read_references(Bytes iref, std::vector<uint64_t>& named, std::vector<uint64_t>& sources,
                     std::vector<std::pair<uint64_t, uint64_t>>& auxiliary, Sources& made_from) {
  uint64_t version = 0;
  if (!iref.full_box_version(version)) return false;
  size_t width = version == 0 ? 2 : 4;
  uint32_t type = 0;
  Bytes ref;
  for (Next n; (n = next_box(iref, type, ref)) != Next::end;) {
    if (n == Next::damaged) return false;
    uint64_t from = 0, count = 0;
    if (!ref.read(width, from) || !ref.read(2, count)) return false;
    named.push_back(from);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t to = 0;
      if (!ref.read(width, to)) return false;
      named.push_back(to);
      if (type == fourcc("dimg")) {
        sources.push_back(to);
        made_from[from].push_back(to);
      }
      if (type == fourcc("auxl")) auxiliary.emplace_back(from, to);
    }
  }
  return true;
}

// Item ID → the picture size its ispe property gives.
using Extents = std::map<uint64_t, std::pair<uint64_t, uint64_t>>;

// Reads H.265's unsigned Exp-Golomb and fixed-width fields from a NAL unit's payload, its emulation prevention
// bytes taken out.
struct Bits {
  std::vector<uint8_t> d;
  size_t at = 0;  // in bits
  bool ok = true;
  uint64_t u(int n) {
    uint64_t v = 0;
    while (n--) {
      if (at >= d.size() * 8) {
        ok = false;
        return 0;
      }
      v = v << 1 | ((d[at / 8] >> (7 - at % 8)) & 1);
      ++at;
    }
    return v;
  }
  uint64_t ue() {
    int zeros = 0;
    while (ok && u(1) == 0)
      if (++zeros > 32) ok = false;
    return ok ? (uint64_t(1) << zeros) - 1 + u(zeros) : 0;
  }
};

// The picture size a sequence parameter set (NAL unit, header included) codes; false when it can't be read.
bool sps_size(const uint8_t* p, size_t n, uint64_t& w, uint64_t& h) {
  if (n < 3 || ((p[0] >> 1) & 0x3f) != 33) return false;
  Bits b;
  for (size_t i = 2; i < n; ++i) {
    if (i >= 4 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0) continue;
    b.d.push_back(p[i]);
  }
  b.u(4);
  uint64_t sub_layers = b.u(3);
  b.u(1);
  b.u(96);  // the general profile, tier and level
  std::vector<std::pair<bool, bool>> present;
  for (uint64_t i = 0; i < sub_layers; ++i) {
    bool profile = b.u(1), level = b.u(1);
    present.emplace_back(profile, level);
  }
  if (sub_layers > 0)
    for (uint64_t i = sub_layers; i < 8; ++i) b.u(2);
  for (auto [profile, level] : present) {
    if (profile) b.u(88);
    if (level) b.u(8);
  }
  b.ue();
  if (b.ue() == 3) b.u(1);
  w = b.ue();
  h = b.ue();
  return b.ok;
}

// The largest picture the sequence parameter sets of an hvcC property code (0 × 0 when it names none).
std::pair<uint64_t, uint64_t> hvcc_coded_size(Bytes hvcc) {
  uint64_t arrays = 0, w = 0, h = 0;
  std::pair<uint64_t, uint64_t> largest{0, 0};
  if (!hvcc.skip(22) || !hvcc.read(1, arrays)) return largest;
  for (uint64_t a = 0; a < arrays; ++a) {
    uint64_t type = 0, count = 0;
    if (!hvcc.read(1, type) || !hvcc.read(2, count)) return largest;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t len = 0;
      if (!hvcc.read(2, len) || hvcc.left() < len) return largest;
      if ((type & 0x3f) == 33 && sps_size(hvcc.p + hvcc.at, size_t(len), w, h) && w * h > largest.first * largest.second)
        largest = {w, h};
      hvcc.skip(size_t(len));
    }
  }
  return largest;
}

// The ispe property of each item, from the property list and its associations, and in coded the size its hvcC's
// parameter sets code. False when they can't be read.
bool read_extents(Bytes iprp, Extents& out, Extents& coded) {
  std::vector<std::pair<uint64_t, uint64_t>> sizes;  // by property index - 1; 0 × 0 for any other property
  std::vector<std::pair<uint64_t, uint64_t>> codes;  // the same for hvcC properties
  std::vector<Bytes> associations;
  uint32_t type = 0;
  Bytes body;
  for (Next n; (n = next_box(iprp, type, body)) != Next::end;) {
    if (n == Next::damaged) return false;
    if (type == fourcc("ipma")) associations.push_back(body);
    if (type != fourcc("ipco")) continue;
    Bytes property;
    for (Next m; (m = next_box(body, type, property)) != Next::end;) {
      if (m == Next::damaged) return false;
      uint64_t version = 0, w = 0, h = 0;
      codes.push_back(type == fourcc("hvcC") ? hvcc_coded_size(property) : std::pair<uint64_t, uint64_t>{0, 0});
      if (type == fourcc("ispe") && property.full_box_version(version) && property.read(4, w) && property.read(4, h))
        sizes.emplace_back(w, h);
      else
        sizes.emplace_back(0, 0);
    }
  }
  for (Bytes ipma : associations) {
    uint64_t version = 0, flags = 0, count = 0;
    if (!ipma.read(1, version) || !ipma.read(3, flags) || !ipma.read(4, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t id = 0, links = 0;
      if (!ipma.read(version < 1 ? 2 : 4, id) || !ipma.read(1, links)) return false;
      for (uint64_t k = 0; k < links; ++k) {
        uint64_t link = 0;
        if (!ipma.read(flags & 1 ? 2 : 1, link)) return false;
        uint64_t index = link & (flags & 1 ? 0x7fff : 0x7f);
        if (index >= 1 && index <= sizes.size() && sizes[index - 1].first) out.emplace(id, sizes[index - 1]);
        if (index >= 1 && index <= codes.size() && codes[index - 1].first) coded.emplace(id, codes[index - 1]);
      }
    }
  }
  return true;
}

// Where one item's data lies: extents of the file (construction method 0) or of the idat box (method 1).
struct ItemLocation {
  uint64_t id = 0;
  bool in_idat = false;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length (0: to the end)
};

// The locations this reader can follow, read as libheif reads them: it takes an extent index only from version 2
// on and a field only of 4 or 8 bytes, counting any other width as no bytes and the value 0. The data reference is
// not a reason to leave an item: libheif reads it from this file whatever it names. An item stored any other way
// is left to libheif. False when the box can't be read through, and then no location is vouched for.
bool read_locations(Bytes iloc, std::vector<ItemLocation>& out) {
  uint64_t version = 0, sizes = 0, more = 0, count = 0;
  if (!iloc.full_box_version(version) || version > 2 || !iloc.read(1, sizes) || !iloc.read(1, more)) return false;
  auto width = [](uint64_t w) { return w == 4 || w == 8 ? size_t(w) : size_t(0); };
  size_t offset_size = width(sizes >> 4), length_size = width(sizes & 15), base_size = width(more >> 4);
  size_t index_size = version < 2 ? 0 : width(more & 15);
  auto field = [&](size_t w, uint64_t& v) {
    v = 0;
    return w == 0 || iloc.read(w, v);
  };
  if (!iloc.read(version < 2 ? 2 : 4, count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    ItemLocation loc;
    uint64_t method = 0, base = 0, extents = 0;
    if (!iloc.read(version < 2 ? 2 : 4, loc.id)) return false;
    if (version > 0 && !iloc.read(2, method)) return false;
    // The data reference is skipped: libheif doesn't read it.
    if (!iloc.skip(2) || !field(base_size, base) || !iloc.read(2, extents)) return false;
    for (uint64_t e = 0; e < extents; ++e) {
      uint64_t offset = 0, length = 0;
      if (!iloc.skip(index_size) || !field(offset_size, offset) || !field(length_size, length)) return false;
      if (base > UINT64_MAX - offset) return false;
      loc.extents.emplace_back(base + offset, length);
    }
    method &= 15;
    if (method > 1) continue;
    loc.in_idat = method == 1;
    out.push_back(std::move(loc));
  }
  return true;
}

// Up to the first `want` bytes of an item's data, as far as the file has them.
std::vector<uint8_t> item_start(const ItemLocation& loc, Bytes file, Bytes idat, size_t want) {
  Bytes from = loc.in_idat ? idat : file;
  std::vector<uint8_t> out;
  for (auto [offset, length] : loc.extents) {
    if (offset >= from.n) break;
    uint64_t there = from.n - offset;
    uint64_t take = std::min<uint64_t>({length == 0 ? there : length, there, want - out.size()});
    out.insert(out.end(), from.p + offset, from.p + offset + take);
    if (out.size() == want || take < length) break;
  }
  return out;
}

// A grid or overlay picture's size as its record declares it; false when the record can't be read. Both begin
// with version and flags; the grid's row and column counts or the overlay's four fill values come before the size.
bool declared_size(uint64_t type, const std::vector<uint8_t>& record, uint64_t& w, uint64_t& h) {
  Bytes r{record.data(), record.size()};
  uint64_t version = 0, flags = 0;
  if (!r.read(1, version) || !r.read(1, flags) || !r.skip(type == fourcc("grid") ? 2 : 8)) return false;
  size_t width = flags & 1 ? 4 : 2;
  return r.read(width, w) && r.read(width, h);
}

// Whether a grid's tiles, at the sizes their properties give, cover the size its record declares: libheif
// allocates the grid at that size and fills what the tiles cover, so a few bytes could otherwise ask for a
// picture of many megapixels with one 16x16 tile in it. A tile without a size is left to libheif.
bool grid_is_covered(const std::vector<uint8_t>& record, const std::vector<uint64_t>& tiles, const Extents& extents) {
  Bytes r{record.data(), record.size()};
  uint64_t version = 0, flags = 0, rows = 0, columns = 0, w = 0, h = 0;
  if (!r.read(1, version) || !r.read(1, flags) || !r.read(1, rows) || !r.read(1, columns)) return true;
  size_t width = flags & 1 ? 4 : 2;
  if (!r.read(width, w) || !r.read(width, h)) return true;
  uint64_t tile_w = 0, tile_h = 0;
  for (uint64_t tile : tiles) {
    auto e = extents.find(tile);
    if (e == extents.end()) return true;
    tile_w = std::max(tile_w, e->second.first);
    tile_h = std::max(tile_h, e->second.second);
  }
  return w <= (columns + 1) * tile_w && h <= (rows + 1) * tile_h;
}

struct MetaCheck {
  bool holds = true;
  uint64_t too_large_w = 0, too_large_h = 0;  // a grid or overlay libheif would decode at more than kMaxPixels
};

MetaCheck meta_holds_together(Bytes meta, Bytes file) {
  uint64_t version = 0;
  if (!meta.full_box_version(version)) return {false};
  ItemInfos items;
  SizedPictures sized;
  std::vector<uint64_t> named, sources;
  std::set<uint64_t> decoded;  // a set: a damaged file can name thousands of items, and each location looks here
  std::vector<std::pair<uint64_t, uint64_t>> auxiliary;
  std::vector<ItemLocation> locations;
  Sources made_from;
  Extents extents, coded;
  bool seen_iinf = false, seen_idat = false, seen_iloc = false;
  Bytes idat;
  uint32_t type = 0;
  Bytes body;
  for (Next n; (n = next_box(meta, type, body)) != Next::end;) {
    if (n == Next::damaged) return {false};
    if (type == fourcc("pitm")) {
      uint64_t v = 0, id = 0;
      if (!body.full_box_version(v) || !body.read(v == 0 ? 2 : 4, id)) return {false};
      named.push_back(id);
      decoded.insert(id);
    } else if (type == fourcc("iinf")) {
      // A second list is damage, whichever of the two libheif would go by.
      if (seen_iinf || !read_item_infos(body, items, sized)) return {false};
      seen_iinf = true;
    } else if (type == fourcc("iref")) {
      if (!read_references(body, named, sources, auxiliary, made_from)) return {false};
    } else if (type == fourcc("iprp")) {
      if (!read_extents(body, extents, coded)) return {false};
    } else if (type == fourcc("idat") && !seen_idat) {
      idat = body;
      seen_idat = true;
    } else if (type == fourcc("iloc") && !seen_iloc) {
      seen_iloc = true;
      if (!read_locations(body, locations)) locations.clear();
    }
  }
  for (uint64_t id : named)
    if (!items.count(id)) return {false};
  for (uint64_t id : sources)
    if (!items.at(id)) return {false};
  // libheif allocates a grid or overlay picture at its record's size, not the size the file gives the picture.
  decoded.insert(sources.begin(), sources.end());
  // libheif decodes a picture's alpha with it, whichever output is asked for. Other auxiliary pictures (a depth
  // map) it decodes only on request; this reader doesn't tell them from alpha, and no real one nears the limit.
  for (auto [aux, of] : auxiliary)
    if (decoded.count(of)) decoded.insert(aux);
  bool uncovered = false;
  // libde265 makes each coded picture at the size its parameter sets give: one far past the size the file gives
  // that picture (a few bytes of a 64 x 64 tile coded as 12000 x 12000) would take seconds and gigabytes to make
  // a picture that is then cut down to the header's size. A coded size rounds up by at most one coding block.
  for (uint64_t id : decoded) {
    auto c = coded.find(id);
    if (c == coded.end()) continue;
    auto [cw, ch] = c->second;
    if (cw * ch > kMaxPixels) return {true, cw, ch};
    auto given = extents.find(id);
    if (given != extents.end() && (cw > given->second.first + 64 || ch > given->second.second + 64)) uncovered = true;
  }
  for (const ItemLocation& loc : locations) {
    auto picture = sized.find(loc.id);
    if (picture == sized.end() || !decoded.count(loc.id)) continue;
    uint64_t w = 0, h = 0;
    std::vector<uint8_t> record = item_start(loc, file, idat, 18);
    bool declared = declared_size(picture->second, record, w, h);
    if (declared && w * h > kMaxPixels) return {true, w, h};
    if (picture->second == fourcc("grid") && !grid_is_covered(record, made_from[loc.id], extents)) uncovered = true;
    // libheif makes the picture at its record's size; one larger than the size the file gives that picture would
    // take the memory and time of a picture the header never declared.
    auto given = extents.find(loc.id);
    if (declared && given != extents.end() && (w > given->second.first || h > given->second.second)) uncovered = true;
  }
  // Too large is the plainer answer where a picture is both.
  if (uncovered) return {false};
  return {};
}

// libheif 1.15 aborts the whole program when it decodes a derived picture made from an item it holds no picture
// for (one without item info, or whose type is no picture), so the file's own item lists are checked first: the
// primary item and every item a reference names need item info, and what a derived picture is made from must be
// a decodable picture.
MetaCheck heif_items_hold_together(const std::vector<uint8_t>& data) {
  Bytes file{data.data(), data.size()};
  uint32_t type = 0;
  Bytes body;
  bool seen_meta = false;
  MetaCheck check;
  // A file cut short keeps what it has: libheif has read it that far, and its picture data answers libheif's words.
  while (next_box(file, type, body, true) == Next::box) {
    if (type != fourcc("meta")) continue;
    if (seen_meta) return {false};
    check = meta_holds_together(body, Bytes{data.data(), data.size()});
    if (!check.holds) return check;
    seen_meta = true;
  }
  return check;
}

Result<Decoded> heif_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, bool header_only) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* img = nullptr;
  auto done = [&] {
    if (img) heif_image_release(img);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
  };
  heif_error e = heif_context_read_from_memory_without_copy(ctx, data.data(), data.size(), nullptr);
  if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(ctx, &handle);
  if (e.code != heif_error_Ok) {
    std::string why = e.message;
    done();
    return fail(why);
  }
  MetaCheck check = heif_items_hold_together(data);
  if (!check.holds) {
    done();
    return fail(kHeicDamaged);
  }
  if (check.too_large_w) {
    done();
    return fail(too_large_text(check.too_large_w, check.too_large_h));
  }
  // The handle's size is the upright one: decoding applies the file's rotation and mirroring.
  uint32_t w = uint32_t(heif_image_handle_get_width(handle)), h = uint32_t(heif_image_handle_get_height(handle));
  Decoded d;
  d.source_width = w;
  d.source_height = h;
  if (uint64_t(w) * h > kMaxPixels) {
    done();
    return fail(too_large_text(w, h));
  }
  if (header_only) {
    done();
    return d;
  }
  int ch = opt.keep_alpha ? 4 : 3;
  e = heif_decode_image(handle, &img, heif_colorspace_RGB, ch == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        nullptr);
  if (e.code != heif_error_Ok) {
    std::string why = e.message;
    done();
    return fail(why);
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  uint32_t iw = uint32_t(heif_image_get_width(img, heif_channel_interleaved));
  uint32_t ih = uint32_t(heif_image_get_height(img, heif_channel_interleaved));
  // The picture is held to the size the file's header gives it (and the probe answered): a coded picture larger
  // than that is cut to it, one smaller is damage.
  if (!plane || iw < w || ih < h || stride < int(iw * ch)) {
    done();
    return fail(kHeicDamaged);
  }
  iw = w, ih = h;
  if (opt.rows && ch == 3) {
    // libheif holds the whole picture; its rows go on from there rather than into a second copy.
    opt.rows->begin({iw, ih, iw, ih, nullptr, 1});
    for (uint32_t y = 0; y < ih; ++y) opt.rows->row(plane + size_t(y) * size_t(stride));
    d.streamed = true;
    done();
    return d;
  }
  d.image = Image(iw, ih, ch);
  for (uint32_t y = 0; y < ih; ++y) std::memcpy(d.image.row(y), plane + size_t(y) * size_t(stride), size_t(iw) * ch);
  done();
  return d;
}

}  // namespace

PhotoFormat sniff_format(const std::vector<uint8_t>& d) {
  using namespace std::string_view_literals;
  // Signatures are measured by their literal's length, so one holding a NUL is compared whole.
  auto at = [&](size_t off, std::string_view s) { return d.size() >= off + s.size() && std::memcmp(d.data() + off, s.data(), s.size()) == 0; };
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PhotoFormat::jpeg;
  if (at(0, "\x89PNG")) return PhotoFormat::png;
  if (at(0, "II*\0"sv) || at(0, "MM\0*"sv)) return PhotoFormat::tiff;
  if (at(0, "RIFF") && at(8, "WEBP")) return PhotoFormat::webp;
  if (at(4, "ftyp")) {
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
      if (at(8, brand)) return PhotoFormat::heif;
  }
  return PhotoFormat::unknown;
}

Result<Decoded> decode_tiff(const std::vector<uint8_t>& data, const DecodeOptions& opt) {
  return tiff_core(TiffMem{data.data(), data.size(), 0}, opt, false);
}
Result<Decoded> decode_tiff_fd(int fd, uint64_t size, const DecodeOptions& opt) {
  return tiff_core(TiffMem{nullptr, size, 0, fd}, opt, false);
}
Result<Decoded> decode_webp(const std::vector<uint8_t>& data, const DecodeOptions& opt) { return webp_core(data, opt, false); }
Result<Decoded> decode_heif(const std::vector<uint8_t>& data, const DecodeOptions& opt) { return heif_core(data, opt, false); }

Result<PictureSize> probe_other(PhotoFormat format, const std::vector<uint8_t>& data) {
  auto d = format == PhotoFormat::tiff ? tiff_core(TiffMem{data.data(), data.size(), 0}, {}, true)
           : format == PhotoFormat::webp ? webp_core(data, {}, true)
                                         : heif_core(data, {}, true);
  if (!d) return d.failure();
  if (d->orientation >= 5) return PictureSize{d->source_height, d->source_width};
  return PictureSize{d->source_width, d->source_height};
}

}  // namespace tolv::galleries
