#include <gtest/gtest.h>
#include <zlib.h>

#include "galleries/image.h"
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
