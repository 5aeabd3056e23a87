#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "galleries/image.h"
#include "galleries/image_tool.h"
#include "galleries/resample.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;

namespace {

int max_diff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return d;
}

double mean_diff(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return a.pixels.empty() ? 0 : sum / double(a.pixels.size());
}

}  // namespace

TEST(ImageCoding, JpegRoundTripKeepsPixelsAndQuality) {
  TempDir dir;
  Image src = gradient(64, 48);
  ASSERT_TRUE(write_jpeg_file((dir / "a.jpg").string(), src, 92));
  EXPECT_EQ(jpeg_quality_of(dir / "a.jpg"), 92);
  auto d = decode_file((dir / "a.jpg").string());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->image.width, 64u);
  EXPECT_EQ(d->image.height, 48u);
  EXPECT_LE(max_diff(d->image, src), 12);
}

TEST(ImageCoding, PngRoundTripsAreExactIncludingAlphaAndSixteenBits) {
  TempDir dir;
  Image rgba = gradient(20, 10, 4);
  rgba.row(3)[5 * 4 + 3] = 0;  // a transparent pixel keeps its stored colour
  write_png(dir / "a.png", rgba);
  write_png(dir / "b.png", gradient(20, 10), true);
  DecodeOptions keep;
  keep.keep_alpha = true;
  auto a = decode_file((dir / "a.png").string(), keep);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->image.pixels, rgba.pixels);
  auto rgb = decode_file((dir / "a.png").string());
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->image.pixels, to_rgb(rgba).pixels);
  auto b = decode_file((dir / "b.png").string());
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->image.pixels, gradient(20, 10).pixels);
}

TEST(ImageCoding, ExifOrientationTurnsTheCameraPictureUpright) {
  TempDir dir;
  // Stored 40 × 20: left half red, right half blue. Orientation 6 means "turn 90° clockwise to show".
  Image img(40, 20, 3);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t* p = img.row(y) + x * 3;
      p[0] = x < 20 ? 255 : 0;
      p[2] = x < 20 ? 0 : 255;
    }
  write_jpeg(dir / "o.jpg", img, 95, 6);
  Image up = decode(dir / "o.jpg");
  ASSERT_EQ(up.width, 20u);
  ASSERT_EQ(up.height, 40u);
  EXPECT_GT(up.row(5)[10 * 3 + 0], 200);  // top is the stored left (red)
  EXPECT_GT(up.row(35)[10 * 3 + 2], 200);  // bottom is the stored right (blue)
  auto size = probe_file((dir / "o.jpg").string());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 20u);
  EXPECT_EQ(size->height, 40u);
}

TEST(ImageCoding, ColourProfileIsCarriedOnlyWhenItIsRgb) {
  TempDir dir;
  auto icc = fake_rgb_profile();
  write_jpeg(dir / "p.jpg", gradient(16, 16), 90, 0, icc);
  auto d = decode_file((dir / "p.jpg").string());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.icc, icc);
  ASSERT_TRUE(write_jpeg_file((dir / "q.jpg").string(), d->image, 80));
  EXPECT_EQ(icc_of(dir / "q.jpg"), icc);

  auto gray = icc;
  std::memcpy(&gray[16], "GRAY", 4);
  write_jpeg(dir / "g.jpg", gradient(16, 16), 90, 0, gray);
  auto g = decode_file((dir / "g.jpg").string());
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->image.icc.empty());
}

TEST(ImageCoding, CorruptOrHugeFilesAnswerErrorsNotCrashes) {
  TempDir dir;
  write_jpeg(dir / "whole.jpg", gradient(64, 64), 90);
  std::string whole = tolv::testing::read_file(dir / "whole.jpg");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut.jpg", whole.substr(0, whole.size() / 2)},
      {"noise.jpg", std::string(500, '\x5a')},
      {"empty.png", ""},
      {"text.png", "this is not a picture"},
  };
  for (const auto& c : cases) {
    tolv::testing::write_file(dir / c.name, c.bytes);
    auto r = decode_file((dir / c.name).string());
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
  // A valid PNG header claiming 30000 × 30000 pixels is refused before any pixel memory is taken.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr = std::string("IHDR") + std::string("\x00\x00\x75\x30\x00\x00\x75\x30\x08\x02\x00\x00\x00", 13);
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size())));
  png += std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int s = 24; s >= 0; s -= 8) png += char(crc >> s);
  png += std::string("\x00\x00\x00\x00IDAT\x35\xaf\x06\x1e", 12);
  tolv::testing::write_file(dir / "huge.png", png);
  auto r = decode_file((dir / "huge.png").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("too large"), std::string::npos) << r.error();
}

// The signatures are compared whole, NULs included: a file that only starts like one is read as any unknown file
// (by the JPEG reader), not handed to that format's reader.
TEST(ImageCoding, OnlyAWholeSignatureNamesTheFormat) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    PhotoFormat format;
  } cases[] = {
      {"big-endian TIFF", std::string("MM\0*\0\0\0\x08", 8), PhotoFormat::tiff},
      {"little-endian TIFF", std::string("II*\0\x08\0\0\0", 8), PhotoFormat::tiff},
      {"MM then text", "MMORPG screenshots, a text file", PhotoFormat::unknown},
      {"MM then a NUL", std::string("MM\0\0 not a picture", 18), PhotoFormat::unknown},
      {"II* then text", "II*X not a picture", PhotoFormat::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(sniff_format(bytes), c.format);
    if (c.format != PhotoFormat::unknown) continue;
    tolv::testing::write_file(dir / "photo.tif", c.bytes);
    auto r = decode_file((dir / "photo.tif").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Not a JPEG file", 0), 0u) << r.error();
  }
}

TEST(Resample, FitSizesAndRounding) {
  struct Case {
    uint32_t w, h, limit, ew, eh;
  } cases[] = {
      {4000, 3000, 1600, 1600, 1200}, {3000, 4000, 1600, 1200, 1600}, {1200, 900, 1600, 1200, 900},
      {1000, 800, 1600, 1000, 800},   {3000, 1, 1600, 1600, 1},       {1, 3000, 1600, 1, 1600},
      {1600, 1600, 1600, 1600, 1600}, {1601, 1001, 1600, 1600, 1000}, {3001, 2001, 1600, 1600, 1067},
      {3200, 1001, 1600, 1600, 501},  // 500.5 rounds away from zero
      {1600, 1067, 1200, 1200, 800},  {6000, 4000, 1600, 1600, 1067},
  };
  for (const auto& c : cases) {
    FitSize f = fit_size(c.w, c.h, c.limit);
    EXPECT_EQ(f.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(f.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Resample, LanczosKeepsFlatColourAndAveragesDetail) {
  Image flat = solid(97, 61, {40, 120, 200});
  Image small = resize_lanczos3(flat, 13, 7);
  ASSERT_EQ(small.width, 13u);
  ASSERT_EQ(small.height, 7u);
  for (size_t i = 0; i < small.pixels.size(); i += 3) {
    EXPECT_NEAR(small.pixels[i], 40, 1);
    EXPECT_NEAR(small.pixels[i + 1], 120, 1);
    EXPECT_NEAR(small.pixels[i + 2], 200, 1);
  }
  // One-pixel black and white stripes shrink to mid grey.
  Image stripes(200, 40, 3);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 200; ++x) std::memset(stripes.row(y) + x * 3, x % 2 ? 255 : 0, 3);
  Image grey = resize_lanczos3(stripes, 50, 10);
  for (uint32_t x = 3; x < 47; ++x) EXPECT_NEAR(grey.row(5)[x * 3], 128, 3) << x;
  // Upscaling works too.
  EXPECT_EQ(resize_lanczos3(flat, 300, 200).width, 300u);
}

TEST(Resample, TransparentPixelsDoNotDarkenEdges) {
  Image logo(40, 40, 4);  // white opaque square in the middle, transparent black around
  for (uint32_t y = 10; y < 30; ++y)
    for (uint32_t x = 10; x < 30; ++x) std::memset(logo.row(y) + x * 4, 255, 4);
  Image small = resize_lanczos3(logo, 13, 13);
  for (uint32_t y = 0; y < 13; ++y)
    for (uint32_t x = 0; x < 13; ++x) {
      const uint8_t* p = small.row(y) + x * 4;
      if (p[3] > 20) {
        EXPECT_GE(p[0], 235) << x << "," << y;
      }
    }
}

// ---- TIFF, WebP and HEIC, each file made here by its own library's encoder ----

namespace {

std::vector<uint8_t> tiff_of(const TempDir& dir, const Image& img) {
  std::string path = (dir / "p.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, img.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, img.height);
  for (uint32_t y = 0; y < img.height; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(img.row(y)), y, 0);
  TIFFClose(t);
  return *read_whole_file(path);
}

std::vector<uint8_t> webp_of(const Image& img) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGB(img.pixels.data(), int(img.width), int(img.height), int(img.width * 3), &out);
  std::vector<uint8_t> data(out, out + n);
  WebPFree(out);
  return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

heif_error heif_to_vector(heif_context*, const void* data, size_t size, void* userdata) {
  auto* v = static_cast<std::vector<uint8_t>*>(userdata);
  v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Empty when this machine's libheif has no HEVC encoder.
std::vector<uint8_t> heic_of(const Image& img) {
  std::vector<uint8_t> data;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(enc, 95);
    heif_image* hi = nullptr;
    heif_image_create(int(img.width), int(img.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &hi);
    heif_image_add_plane(hi, heif_channel_interleaved, int(img.width), int(img.height), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(hi, heif_channel_interleaved, &stride);
    for (uint32_t y = 0; y < img.height; ++y) std::memcpy(plane + size_t(y) * stride, img.row(y), img.width * 3);
    heif_context_encode_image(ctx, hi, enc, nullptr, nullptr);
    heif_writer writer{1, heif_to_vector};
    heif_context_write(ctx, &writer, &data);
    heif_image_release(hi);
    heif_encoder_release(enc);
  }
  heif_context_free(ctx);
  return data;
}

}  // namespace

TEST(ImageCoding, TiffWebpAndHeicDecodeByTheirContentWhateverTheName) {
  TempDir dir;
  Image src = gradient(64, 40);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    PhotoFormat format;
    int tolerance;
  };
  std::vector<Case> cases = {
      {"tiff", tiff_of(dir, src), PhotoFormat::tiff, 0},
      {"webp", webp_of(src), PhotoFormat::webp, 0},
      {"heic", heic_of(src), PhotoFormat::heif, 24},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data.empty()) {
      std::cerr << "no HEVC encoder in this libheif; the HEIC case is left out\n";
      continue;
    }
    EXPECT_EQ(sniff_format(c.data), c.format);
    // Named .jpg on purpose: the first bytes decide, not the name.
    std::string path = (dir / (std::string(c.name) + ".jpg")).string();
    write_file(path, c.data);
    auto d = decode_file(path);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->image.width, 64u);
    EXPECT_EQ(d->image.height, 40u);
    EXPECT_EQ(d->image.channels, 3);
    EXPECT_LE(max_diff(d->image, src), c.tolerance);
    auto rgba = decode_file(path, DecodeOptions{.keep_alpha = true});
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(rgba->image.channels, 4);
    EXPECT_EQ(rgba->image.pixels[3], 255);
    auto size = probe_file(path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 64u);
    EXPECT_EQ(size->height, 40u);
    // Under its own extension too: the photo tools take an exported .heic like any other photo.
    std::string own = (dir / (std::string("own.") + c.name)).string();
    write_file(own, c.data);
    auto loaded = load_photo(own, std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->width, 64u);

    // A file cut short answers the decoder's sentence instead of a picture.
    std::vector<uint8_t> cut(c.data.begin(), c.data.begin() + c.data.size() / 2);
    write_file(path, cut);
    EXPECT_FALSE(decode_file(path));
  }
}

namespace {

// A HEIC seed of the fuzz target, without the option byte the target reads first.
std::vector<uint8_t> heif_seed(const char* name) {
  auto bytes = read_whole_file((std::filesystem::path(TOLV_SOURCE_DIR) / "tests/galleries/heif_corpus" / name).string());
  EXPECT_TRUE(bytes) << name;
  if (!bytes || bytes->empty()) return {};
  return std::vector<uint8_t>(bytes->begin() + 1, bytes->end());
}

size_t find_text(const std::vector<uint8_t>& d, std::string_view s) {
  return size_t(std::search(d.begin(), d.end(), s.begin(), s.end()) - d.begin());
}

// The file with its first `from` written over by `to`, as long.
std::vector<uint8_t> with(std::vector<uint8_t> d, std::string_view from, std::string_view to) {
  size_t at = find_text(d, from);
  EXPECT_LT(at, d.size()) << from;
  if (at < d.size()) std::copy(to.begin(), to.end(), d.begin() + at);
  return d;
}

}  // namespace

// libheif aborts the program when a derived picture is made from an item it holds no picture for, and allocates a
// grid or overlay, and a grid that is a picture's alpha, at the size its own record declares whatever size the file
// gives the picture: such files answer the damaged or too-large sentence from the decoder and the size probe
// alike, and their well-formed kin still decode.
TEST(ImageCoding, HeicThatWouldTakeLibheifDownIsRefusedNotFatal) {
  // Item 2, the primary, is a one-tile grid made from item 1, an HEVC picture; its grid record is in idat.
  std::vector<uint8_t> grid = heif_seed("small.heic");
  std::vector<uint8_t> iden = with(grid, "grid", "iden");
  std::vector<uint8_t> iden_of_absent = iden;
  iden_of_absent[find_text(iden, "dimg") + 9] = 7;  // the low byte of the one item it is made from
  // The same grid declaring 30312x25393 for its 16x16 picture.
  std::vector<uint8_t> huge = heif_seed("grid-declaring-huge-size.heic");
  // Item 2's record read from the file at idat's data (offset 95) in place of from idat.
  std::string_view from_idat("\x00\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01", 12);
  std::string_view from_file("\x00\x02\x00\x00\x00\x00\x00\x00\x00\x5f\x00\x01", 12);
  // The same with a data reference naming another file, which libheif doesn't follow.
  std::string_view other_reference("\x00\x02\x00\x01\x00\x01\x00\x00\x00\x00\x00\x01", 12);
  std::string_view index_width_0("iloc\x01\x00\x00\x00\x44\x40", 10), index_width_8("iloc\x01\x00\x00\x00\x44\x48", 10);
  const std::string damaged = "the HEIC file is damaged", too_large = too_large_text(30312, 25393);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string error;  // empty: it decodes
  };
  std::vector<Case> cases = {
      {"a grid", grid, ""},
      {"a grid whose record is found by file offset", with(grid, from_idat, from_file), ""},
      {"an identity of the picture", iden, ""},
      {"an identity of an item whose item info is damaged", heif_seed("iden-of-item-without-info.heic"), damaged},
      {"an identity of Exif data", with(iden, "hvc1", "Exif"), damaged},
      {"an identity of a picture type libheif doesn't decode", with(iden, "hvc1", "jpeg"), damaged},
      {"an identity of an item the file doesn't have", iden_of_absent, damaged},
      {"a grid whose record declares more than the limit", huge, too_large},
      {"that grid with its record found by file offset", with(huge, from_idat, from_file), too_large},
      {"that grid with its record under another data reference", with(huge, from_idat, other_reference), too_large},
      {"a grid under another data reference", with(grid, from_idat, other_reference), ""},
      // Version 1 of iloc has no extent index for libheif, whatever width the header gives one.
      {"a grid whose iloc names an index width", with(grid, index_width_0, index_width_8), ""},
      {"that grid declaring more than the limit", with(huge, index_width_0, index_width_8), too_large},
      {"an overlay of the picture", heif_seed("overlay.heic"), ""},
      {"an overlay whose record declares more than the limit", heif_seed("overlay-declaring-huge-size.heic"),
       too_large},
      // The same grid with an alpha picture, itself a grid made from the HEVC picture.
      {"a grid with an alpha grid", heif_seed("alpha-grid.heic"), ""},
      {"an alpha grid whose record declares more than the limit", heif_seed("alpha-grid-declaring-huge-size.heic"),
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = probe_other(PhotoFormat::heif, c.data);
    for (bool alpha : {false, true}) {
      auto d = decode_heif(c.data, DecodeOptions{.keep_alpha = alpha});
      if (c.error.empty()) {
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->image.channels, alpha ? 4 : 3);
      } else {
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), c.error);
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(size->width, 16u);
    } else {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), c.error);
    }
  }
}

namespace {

// A grey TIFF by hand: the header, each strip's bytes, then one IFD of SHORT and LONG entries.
std::vector<uint8_t> grey_tiff(uint32_t w, uint32_t h, uint16_t compression, uint32_t rows_per_strip,
                               const std::vector<std::string>& strips) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint32_t> offsets, counts;
  for (const auto& s : strips) {
    offsets.push_back(uint32_t(out.size()));
    counts.push_back(uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  // Where there are several strips, their offsets and counts are arrays after the IFD.
  uint32_t ifd = uint32_t(out.size()), entries = 9, arrays = ifd + 2 + entries * 12 + 4;
  auto array_of = [&](const std::vector<uint32_t>& v, uint32_t at) { return v.size() == 1 ? v[0] : at; };
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } list[] = {{256, 4, 1, w},
              {257, 4, 1, h},
              {258, 3, 1, 8},
              {259, 3, 1, compression},
              {262, 3, 1, 1},
              {273, 4, uint32_t(strips.size()), array_of(offsets, arrays)},
              {277, 3, 1, 1},
              {278, 4, 1, rows_per_strip},
              {279, 4, uint32_t(strips.size()), array_of(counts, arrays + 4 * uint32_t(strips.size()))}};
  out[4] = uint8_t(ifd), out[5] = uint8_t(ifd >> 8);
  put(entries, 2);
  for (const Entry& e : list) {
    put(e.tag, 2), put(e.type, 2), put(e.count, 4), put(e.value, 4);
  }
  put(0, 4);
  if (strips.size() > 1) {
    for (uint32_t v : offsets) put(v, 4);
    for (uint32_t v : counts) put(v, 4);
  }
  return out;
}

std::string deflated(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  out.resize(n);
  return out;
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A RIFF WebP of one chunk.
std::vector<uint8_t> webp_chunk(std::string_view type, const std::string& payload) {
  std::string chunk = std::string(type) + std::string(4, '\0') + payload;
  for (int i = 0; i < 4; ++i) chunk[4 + i] = char(payload.size() >> (8 * i));
  std::string riff = "RIFF" + std::string(4, '\0') + "WEBP" + chunk;
  for (int i = 0; i < 4; ++i) riff[4 + i] = char((riff.size() - 8) >> (8 * i));
  return bytes_of(riff);
}

std::vector<uint8_t> encoded_webp(const Image& img, bool lossless) {
  uint8_t* out = nullptr;
  int w = int(img.width), h = int(img.height), stride = int(img.width * 3);
  size_t n = lossless ? WebPEncodeLosslessRGB(img.pixels.data(), w, h, stride, &out)
                      : WebPEncodeRGB(img.pixels.data(), w, h, stride, 75, &out);
  std::vector<uint8_t> data(out, out + n);
  WebPFree(out);
  return data;
}

}  // namespace

// A small file whose header declares a picture its bytes can't hold is refused as damaged by the size probe and
// the decoder alike, before any picture memory is taken (the probe takes none); the flattest pictures the
// formats' own coders write, and files whose last strip is short, still decode.
TEST(ImageCoding, DamagedSmallPhotosDeclaringLargePicturesAreRefusedUpFront) {
  // VP8L: the signature byte, then 14 bits each of width - 1 and height - 1 (11528 × 7175), then no data.
  uint32_t vp8l_size = (11528 - 1) | (7175 - 1) << 14;
  std::string vp8l = "\x2f" + std::string(reinterpret_cast<const char*>(&vp8l_size), 4) + std::string(7, '\0');
  // VP8: a key frame's tag (shown, first partition of 10 bytes), the start code, 8000 × 6000, then 10 bytes.
  std::string vp8("\x50\x01\x00\x9d\x01\x2a\x40\x1f\x70\x17", 10);
  vp8 += std::string(10, '\0');
  Image flat(2000, 2000, 3);
  std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(200));
  // The seed's two grid records in idat: the picture's, then its alpha's, each 16 × 16 from one 64 × 64 tile.
  std::vector<uint8_t> grids = heif_seed("alpha-grid.heic");
  std::string_view records("\0\0\0\0\0\x10\0\x10\0\0\0\0\0\x10\0\x10", 16);
  std::string_view big_picture("\0\0\0\0\x2e\xe0\x2e\xe0\0\0\0\0\0\x10\0\x10", 16);  // 12000 × 12000
  std::string_view big_alpha("\0\0\0\0\0\x10\0\x10\0\0\0\0\x2e\xe0\x2e\xe0", 16);
  std::string_view big_both("\0\0\0\0\x2e\xe0\x2e\xe0\0\0\0\0\x2e\xe0\x2e\xe0", 16);
  std::string_view tile_sized("\0\0\0\0\0\x40\0\x40\0\0\0\0\0\x40\0\x40", 16);  // 64 × 64, the tile
  const std::string tiff = "the TIFF file is damaged", webp = "the WebP file is damaged",
                    heic = "the HEIC file is damaged";
  struct Case {
    const char* name;
    PhotoFormat format;
    std::vector<uint8_t> data;
    std::string error;  // empty: it decodes
  };
  std::vector<Case> cases = {
      {"a deflated TIFF of 30472 x 1536 in 16 bytes", PhotoFormat::tiff,
       grey_tiff(30472, 1536, COMPRESSION_ADOBE_DEFLATE, 1536, {deflated(std::string(8, '\x80'))}), tiff},
      {"a plain TIFF of 5 x 3000 in one strip of 15 bytes", PhotoFormat::tiff,
       grey_tiff(5, 3000, COMPRESSION_NONE, 3000, {std::string(15, '\x80')}), tiff},
      {"a plain TIFF of 5 x 3 whose last strip is one row", PhotoFormat::tiff,
       grey_tiff(5, 3, COMPRESSION_NONE, 2, {std::string(10, '\x80'), std::string(5, '\x80')}), ""},
      {"a deflated TIFF of one grey", PhotoFormat::tiff,
       grey_tiff(2000, 2000, COMPRESSION_ADOBE_DEFLATE, 2000, {deflated(std::string(4'000'000, '\x80'))}), ""},
      {"a lossless WebP of 11528 x 7175 in 32 bytes", PhotoFormat::webp, webp_chunk("VP8L", vp8l), webp},
      {"a lossy WebP of 8000 x 6000 in 40 bytes", PhotoFormat::webp, webp_chunk("VP8 ", vp8), webp},
      {"libwebp's lossless picture of one colour", PhotoFormat::webp, encoded_webp(flat, true), ""},
      {"libwebp's lossy picture of one colour", PhotoFormat::webp, encoded_webp(flat, false), ""},
      {"a grid of 12000 x 12000 from one 64 x 64 tile", PhotoFormat::heif, with(grids, records, big_picture), heic},
      {"an alpha grid of 12000 x 12000 from one tile", PhotoFormat::heif, with(grids, records, big_alpha), heic},
      {"both grids at 12000 x 12000", PhotoFormat::heif, with(grids, records, big_both), heic},
      // The tile covers 64 x 64, but the file gives the picture 16 x 16: what it decodes is held to that.
      {"both grids at their tile's size, past the picture's", PhotoFormat::heif, with(grids, records, tile_sized),
       heic},
      {"both grids at the picture's size", PhotoFormat::heif, grids, ""},
      // The same file with its one 64 x 64 tile coded as 12000 x 12000 (tests/galleries/make_damaged.py).
      {"a tile coded far past its size", PhotoFormat::heif, heif_seed("heic-16-coding-its-tile-as-12000.heic"), heic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_format(c.data), c.format);
    auto size = probe_other(c.format, c.data);
    auto d = c.format == PhotoFormat::tiff   ? decode_tiff(c.data)
             : c.format == PhotoFormat::webp ? decode_webp(c.data)
                                             : decode_heif(c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_TRUE(d) << d.error();
    } else {
      ASSERT_FALSE(size) << size->width << " x " << size->height;
      EXPECT_EQ(size.error(), c.error);
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), c.error);
    }
  }
}

namespace {

// A TIFF of the picture in one layout: 8 or 16 bits, RGB or grey (MINISWHITE stores the grey inverted), LZW.
std::vector<uint8_t> tiff_layout(const TempDir& dir, const Image& rgb, int bits, uint16_t photometric) {
  std::string path = (dir / "layout.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  int samples = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 7);
  std::vector<uint16_t> line(size_t(rgb.width) * samples);
  for (uint32_t y = 0; y < rgb.height; ++y) {
    for (uint32_t x = 0; x < rgb.width; ++x)
      for (int c = 0; c < samples; ++c) {
        // Sixteen-bit values that are no multiple of 257, so the reduction to eight bits shows.
        unsigned v = rgb.row(y)[x * 3 + c];
        if (photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
        line[size_t(x) * samples + c] = uint16_t(bits == 8 ? v : v * 257 + (x * 37 + y) % 257);
      }
    std::vector<uint8_t> bytes(line.size() * size_t(bits / 8));
    for (size_t i = 0; i < line.size(); ++i)
      if (bits == 8) bytes[i] = uint8_t(line[i]);
      else std::memcpy(&bytes[i * 2], &line[i], 2);
    TIFFWriteScanline(t, bytes.data(), y, 0);
  }
  TIFFClose(t);
  return *read_whole_file(path);
}

// What the converter made of a photo before it was read in rows: the whole picture decoded (a JPEG already
// reduced), shrunk with Lanczos to fit, then turned upright.
Image shrunk_whole(const std::string& path, uint32_t fit) {
  auto d = decode_file(path, DecodeOptions{.fit_within = fit});
  EXPECT_TRUE(d) << d.error();
  if (!d) return {};
  EXPECT_FALSE(d->streamed);
  FitSize t = fit_size(d->source_width, d->source_height, fit);
  Image out = resize_lanczos3(to_rgb(d->image), t.width, t.height);
  apply_orientation(out, d->orientation);
  return out;
}

}  // namespace

// Large photos are read in rows (strips, scanlines) straight into the resampler: the copies come out the same
// pixels as from the whole picture, for every layout the rows are read from, while keeping just a few rows.
TEST(ImageCoding, PhotosReadInRowsShrinkToTheSamePixelsAsWholeOnes) {
  TempDir dir;
  Image src = gradient(301, 203);
  // Grain, so the filters' taps all count.
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = uint8_t(src.pixels[i] ^ ((i * 2654435761u) >> 27));
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    double tolerance;  // 0: the same bytes; else the most the mean of the differences may be
  };
  write_png(dir / "a.png", src);
  write_jpeg(dir / "a.jpg", src, 92);
  write_jpeg(dir / "turned.jpg", src, 92, 6);
  std::vector<Case> cases = {
      {"PNG", *read_whole_file((dir / "a.png").string()), 0},
      {"JPEG", *read_whole_file((dir / "a.jpg").string()), 0},
      {"JPEG turned upright", *read_whole_file((dir / "turned.jpg").string()), 0},
      {"TIFF of 8-bit RGB", tiff_layout(dir, src, 8, PHOTOMETRIC_RGB), 0},
      {"TIFF of 16-bit RGB", tiff_layout(dir, src, 16, PHOTOMETRIC_RGB), 0},
      {"TIFF of 8-bit grey", tiff_layout(dir, src, 8, PHOTOMETRIC_MINISBLACK), 0},
      {"TIFF of 8-bit grey, white as 0", tiff_layout(dir, src, 8, PHOTOMETRIC_MINISWHITE), 0},
      // libwebp shrinks a large one halfway itself, so it is alike rather than the same.
      {"WebP", encoded_webp(src, true), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / "photo").string();
    write_file(path, c.data);
    for (uint32_t fit : {120u, 64u, 301u, 1600u}) {
      SCOPED_TRACE(fit);
      Image whole = shrunk_whole(path, fit);
      auto rows = load_photo(path, fit);
      ASSERT_TRUE(rows) << rows.error();
      ASSERT_EQ(rows->width, whole.width);
      ASSERT_EQ(rows->height, whole.height);
      ASSERT_EQ(rows->channels, 3);
      if (c.tolerance == 0) EXPECT_TRUE(rows->pixels == whole.pixels) << "off by up to " << max_diff(*rows, whole);
      else EXPECT_LE(mean_diff(*rows, whole), c.tolerance);
    }
  }
  // The row resampler alone, against the whole-picture one, across and down, larger and smaller.
  for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{301, 203}, {40, 203}, {301, 7}, {1, 1}}) {
    Image out;
    ResampleScratch scratch;
    RowResizer shrink(100, out, scratch);
    shrink.begin({301, 203, w, h, nullptr, 1});
    Image part = resize_lanczos3(src, w, h);
    for (uint32_t y = 0; y < h; ++y) shrink.row(part.row(y));
    ASSERT_TRUE(shrink.complete());
    FitSize t = fit_size(301, 203, 100);
    EXPECT_TRUE(out.pixels == resize_lanczos3(part, t.width, t.height).pixels) << w << " x " << h;
  }
}

// A decode that ends early or reports an error is refused, never made into a blank or grey picture: a JPEG cut
// where its data stops at a marker, a progressive JPEG whose scans stop early, a TIFF strip that won't decode.
TEST(ImageCoding, DecodesThatEndEarlyAreRefusedNotFilled) {
  TempDir dir;
  Image src = gradient(96, 64);
  write_jpeg(dir / "a.jpg", src, 90);
  std::vector<uint8_t> jpeg = *read_whole_file((dir / "a.jpg").string());
  // The entropy data cut at half with the end marker put right after: libjpeg would fill the rest grey.
  std::vector<uint8_t> cut_at_marker(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 4));
  cut_at_marker.insert(cut_at_marker.end(), {0xFF, 0xD9});
  // A progressive JPEG by libjpeg's own scans, with its end marker right after the first scan.
  std::vector<uint8_t> progressive;
  {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long n = 0;
    jpeg_mem_dest(&c, &buf, &n);
    c.image_width = src.width, c.image_height = src.height, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = src.row(c.next_scanline);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    progressive.assign(buf, buf + n);
    jpeg_destroy_compress(&c);
    std::free(buf);
  }
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) scans.push_back(i);
  ASSERT_GE(scans.size(), 3u);
  std::vector<uint8_t> one_scan(progressive.begin(), progressive.begin() + long(scans[1]));
  one_scan.insert(one_scan.end(), {0xFF, 0xD9});
  // An LZW TIFF whose second strip is noise.
  std::vector<uint8_t> tiff = tiff_layout(dir, src, 8, PHOTOMETRIC_RGB);
  std::vector<uint8_t> noisy = tiff;
  for (size_t i = 300; i < 900 && i < noisy.size(); ++i) noisy[i] = uint8_t(i * 7919u >> 3);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool decodes;
  } cases[] = {
      {"a whole JPEG", jpeg, true},
      {"a JPEG ended at a marker", cut_at_marker, false},
      {"a whole progressive JPEG", progressive, true},
      {"a progressive JPEG ended after its first scan", one_scan, false},
      {"a whole TIFF", tiff, true},
      {"a TIFF with a strip of noise", noisy, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / "photo").string();
    write_file(path, c.data);
    for (std::optional<uint32_t> fit : {std::optional<uint32_t>(), std::optional<uint32_t>(40)}) {
      auto d = load_photo(path, fit);
      EXPECT_EQ(bool(d), c.decodes) << (d ? "decoded" : d.error());
    }
  }
}

// A full-size copy is coded as the rows are read: the same bytes as coding the whole decoded picture, for files
// read in rows and for those read whole (an interlaced PNG), colour profile included; a photo still to be turned
// upright comes out turned.
TEST(ImageCoding, FullSizeCopiesCodedFromRowsAreTheSameBytesAsFromTheWhole) {
  TempDir dir;
  Image src = gradient(123, 77);
  src.icc = fake_rgb_profile();
  write_png(dir / "a.png", src);
  write_jpeg(dir / "turned.jpg", src, 92, 6);
  // The same picture, interlaced, by libpng.
  {
    std::FILE* f = std::fopen((dir / "interlaced.png").c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, src.width, src.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(src.height);
    for (uint32_t y = 0; y < src.height; ++y) rows[y] = src.row(y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  write_file((dir / "a.tif").string(), tiff_layout(dir, src, 8, PHOTOMETRIC_RGB));
  for (const char* name : {"a.png", "interlaced.png", "a.tif", "turned.jpg"}) {
    SCOPED_TRACE(name);
    std::string path = (dir / name).string();
    auto d = decode_file(path);
    ASSERT_TRUE(d) << d.error();
    Image whole = to_rgb(d->image);
    apply_orientation(whole, d->orientation);
    ASSERT_TRUE(write_jpeg_file((dir / "whole.jpg").string(), whole, 92));
    ASSERT_TRUE(convert_photo(path, (dir / "rows.jpg").string(), 92));
    EXPECT_TRUE(read_whole_file((dir / "rows.jpg").string()).value() ==
                read_whole_file((dir / "whole.jpg").string()).value());
  }
  // A file that fails part-way writes no copy.
  std::vector<uint8_t> png = *read_whole_file((dir / "a.png").string());
  png.resize(png.size() * 2 / 3);
  write_file((dir / "cut.png").string(), png);
  EXPECT_FALSE(convert_photo((dir / "cut.png").string(), (dir / "cut.jpg").string(), 92));
  EXPECT_FALSE(std::filesystem::exists(dir / "cut.jpg"));
}
