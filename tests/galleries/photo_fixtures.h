// Small generated pictures and checks shared by the photo tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "galleries/image.h"
#include "shell/command.h"
#include "tests/support/testsupport.h"

namespace photo_fixtures {

using tolv::galleries::Image;

// A smooth colourful picture (compresses like a photo, no flat areas).
inline Image gradient(uint32_t w, uint32_t h, int channels = 3) {
  Image img(w, h, channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.row(y) + size_t(x) * channels;
      // Red runs from 0 at the left edge to 255 at the right: with w = 400, x = 399 gives 399 *
      // 255 / 399 = 255. The max keeps a picture one pixel wide from dividing by zero.
      p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
      // Blue follows the diagonal and stays below 127; the last pixel of a 400x300 picture gets
      // 698 * 127 / 700 = 126.
      p[2] = uint8_t((x + y) * 127 / std::max(1u, w + h));
      if (channels == 4) p[3] = 255;
    }
  return img;
}

// px is one pixel, and its length sets the channel count: three values make an RGB picture, four
// an RGBA one.
inline Image solid(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
  Image img(w, h, int(px.size()));
  for (size_t i = 0; i < img.pixels.size(); i += px.size()) std::memcpy(&img.pixels[i], px.data(), px.size());
  return img;
}

// A JPEG written straight with libjpeg, optionally with an EXIF orientation and an ICC profile.
inline void write_jpeg(const std::filesystem::path& path, const Image& img, int quality = 95, int orientation = 0,
                       const std::vector<uint8_t>& icc = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // The standard handler prints a fatal libjpeg error and exits, so such a failure ends the whole
  // test program.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also load quality 75
  // tables, so the wanted quality must come after them. TRUE there limits table entries to 255,
  // which keeps the tables in the 8-bit form jpeg_quality_of reads.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Extra markers have to go between jpeg_start_compress and the first scanline. An orientation of
  // 0 writes no EXIF block.
  if (orientation) {
    // "Exif\0\0" + little-endian TIFF with one IFD entry: Orientation (0x0112), SHORT, 1, value.
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    // EXIF lives in APP1. The 32 bytes are 6 of prefix, 8 of TIFF header, 2 of entry count, 12 for
    // the entry and 4 zeros meaning no further directory.
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
  // The compressor was told to expect three components, so an RGBA picture must lose its alpha
  // before its rows are passed on.
  Image rgb = tolv::galleries::to_rgb(img);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = rgb.row(c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// An 8-bit RGB or RGBA PNG, or a 16-bit one when sixteen is set.
inline void write_png(const std::filesystem::path& path, const Image& img, bool sixteen = false) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, img.width, img.height, sixteen ? 16 : 8,
               img.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row16(size_t(img.width) * img.channels * 2);
  for (uint32_t y = 0; y < img.height; ++y) {
    if (!sixteen) {
      png_write_row(png, const_cast<uint8_t*>(img.row(y)));
      continue;
    }
    // Writing the sample into both bytes multiplies it by 257, so 255 becomes 65535 and 200
    // becomes 51400. Equal bytes also make the byte order irrelevant.
    for (size_t i = 0; i < size_t(img.width) * img.channels; ++i) row16[2 * i] = row16[2 * i + 1] = img.row(y)[i];
    png_write_row(png, row16.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

inline std::vector<uint8_t> bytes_of(const std::filesystem::path& p) {
  std::string s = tolv::testing::read_file(p);
  return {s.begin(), s.end()};
}

// The quality whose Annex K luminance table (scaled the standard way) equals the file's first table; 0 if none.
inline int jpeg_quality_of(const std::filesystem::path& path) {
  static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  auto data = bytes_of(path);
  // Starts after the two-byte start-of-image marker and looks for FF DB, which introduces a
  // quantization table.
  for (size_t i = 2; i + 4 < data.size(); ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0xDB) continue;
    const uint8_t* t = &data[i + 5];  // after length and the precision/table-id byte (8-bit tables)
    // The file stores its table in zigzag order while kLuma is in row order, so entry k is
    // compared with kLuma[kZigzag[k]].
    static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (int q = 1; q <= 100; ++q) {
      // Quality 90 gives scale 20, so the first entry is (16 * 20 + 50) / 100 = 3; quality 25
      // gives scale 200 and 32. At 100 the scale is 0 and the clamp raises each entry to 1.
      int scale = q < 50 ? 5000 / q : 200 - 2 * q;
      bool same = true;
      for (int k = 0; k < 64 && same; ++k) {
        int v = std::clamp((kLuma[kZigzag[k]] * scale + 50) / 100, 1, 255);
        same = t[k] == v;
      }
      if (same) return q;
    }
    return 0;
  }
  return 0;
}

inline std::vector<uint8_t> icc_of(const std::filesystem::path& path) {
  auto data = bytes_of(path);
  jpeg_decompress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data.data(), data.size());
  // Must come before jpeg_read_header, because libjpeg drops APP2 markers it wasn't asked to keep.
  // The profile is stored in these, and 0xFFFF keeps them at full length.
  jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&c, TRUE);
  JOCTET* p = nullptr;
  unsigned n = 0;
  std::vector<uint8_t> out;
  // libjpeg allocates the profile with malloc, so it's copied out and freed here. Without a
  // profile p stays null, free does nothing and the result is empty.
  if (jpeg_read_icc_profile(&c, &p, &n)) out.assign(p, p + n);
  std::free(p);
  jpeg_destroy_decompress(&c);
  return out;
}

// A made-up RGB display profile: only the header fields the code looks at matter.
inline std::vector<uint8_t> fake_rgb_profile() {
  // In an ICC header, offset 16 holds the colour space and offset 36 the "acsp" signature. The
  // rest is filler, including the size field, so this won't pass as a complete profile.
  std::vector<uint8_t> p(300, 7);
  std::memcpy(&p[16], "RGB ", 4);
  std::memcpy(&p[36], "acsp", 4);
  return p;
}

// A file that can't be decoded gives a default Image instead of an error, so callers should check
// the size before reading pixels. The orientation is already applied to the result.
inline Image decode(const std::filesystem::path& path) {
  auto d = tolv::galleries::decode_file(path.string());
  if (!d) return Image();
  Image img = std::move(d->image);
  tolv::galleries::apply_orientation(img, d->orientation);
  return img;
}

// Collects events sent through the shell while alive.
class EventLog {
 public:
  EventLog() {
    tolv::shell::set_event_sink([this](const std::string& name, const tolv::shell::Json& payload) {
      std::lock_guard lk(mu_);
      events_.push_back({name, payload});
    });
  }
  ~EventLog() { tolv::shell::set_event_sink(nullptr); }
  std::vector<std::pair<std::string, tolv::shell::Json>> events() {
    std::lock_guard lk(mu_);
    // Returns a copy made under the lock, so the caller can walk it while more events come in.
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, tolv::shell::Json>> events_;
};

}  // namespace photo_fixtures
