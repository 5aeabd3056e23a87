/*
 * Runs run_image_tool with argument lists as a command line would give them, and checks the text
 * it returns as well as the picture files it writes. Each test makes its own temporary folder,
 * fills it with generated pictures from the fixtures, and then measures the output with
 * image_dimensions, jpeg_quality_of or decode. Expected sizes, qualities and messages are written
 * out by hand, so a change in the tool's rounding, defaults or wording shows up here.
 */
#include <gtest/gtest.h>

#include "galleries/image_tool.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;

TEST(ImageTool, PropertiesModeAnswersTheSizeInThreeLines) {
  TempDir dir;
  std::string p = (dir / "a.jpg").string();
  write_jpeg(p, gradient(400, 300));
  auto r = run_image_tool({"-g", "pixelWidth", "-g", "pixelHeight", p});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, p + "\n  pixelWidth: 400\n  pixelHeight: 300\n");
  EXPECT_EQ(image_dimensions(p), std::make_pair(400u, 300u));
  EXPECT_EQ(image_dimensions((dir / "missing.jpg").string()), std::make_pair(0u, 0u));
}

TEST(ImageTool, ShrinksToTheLimitAndNeverEnlarges) {
  TempDir dir;
  // w and h are the source size, z the -Z argument, ew and eh the expected result. The limit
  // applies to the longer side: 600x800 at 320 becomes 600 * 320 / 800 = 240 wide. For 1500x1 the
  // height would shrink to about 0.2, and it has to stay at 1. A leading plus is accepted, and a
  // limit that isn't a number leaves the size alone.
  struct Case {
    uint32_t w, h;
    std::string z;
    uint32_t ew, eh;
  } cases[] = {
      {800, 600, "320", 320, 240}, {240, 180, "320", 240, 180}, {1500, 1, "320", 320, 1},
      {600, 800, "+320", 240, 320}, {500, 100, "big", 500, 100},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string src = (dir / ("s" + std::to_string(n) + ".jpg")).string();
    std::string out = (dir / ("o" + std::to_string(n++) + ".jpg")).string();
    write_jpeg(src, gradient(c.w, c.h));
    auto r = run_image_tool({"-s", "format", "jpeg", "-Z", c.z, src, "--out", out});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "");
    EXPECT_EQ(image_dimensions(out), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h << " -Z " << c.z;
  }
}

TEST(ImageTool, QualityArgument) {
  TempDir dir;
  std::string src = (dir / "s.png").string();
  write_png(src, gradient(64, 64));
  // A quality of 300 or "x" falls back to 90, the same as giving none. The last case asks for png,
  // yet the output must still hold a JPEG table of quality 90.
  struct Case {
    std::vector<std::string> opts;
    int quality;
  } cases[] = {
      {{"-s", "formatOptions", "82"}, 82}, {{"-s", "formatOptions", "300"}, 90}, {{"-s", "formatOptions", "+85"}, 85},
      {{"-s", "formatOptions", "x"}, 90},  {{}, 90},                              {{"-s", "format", "png"}, 90},
  };
  for (const auto& c : cases) {
    std::string out = (dir / "o.jpg").string();
    auto args = c.opts;
    args.insert(args.end(), {src, "--out", out});
    auto r = run_image_tool(args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(jpeg_quality_of(out), c.quality) << (c.opts.empty() ? "" : c.opts.back());
  }
}

TEST(ImageTool, Errors) {
  TempDir dir;
  std::string jpg = (dir / "a.jpg").string();
  write_jpeg(jpg, gradient(32, 32));
  // The bytes "II*" open a little-endian TIFF, but no picture follows, so decoding has to fail.
  tolv::testing::write_file(dir / "photo.tiff", "II*\0 not really");
  tolv::testing::write_file(dir / "photo.HEIC", "whatever");
  std::string tiff = (dir / "photo.tiff").string();
  EXPECT_EQ(run_image_tool({"-s", "format", "jpeg"}).error(), "No file given");
  // The content is no picture at all, so this message depends on the file name, with the extension
  // matched in capitals too.
  EXPECT_EQ(run_image_tool({(dir / "photo.HEIC").string(), "--out", jpg}).error(),
            "HEIC photos aren't supported on Windows yet. Export them as JPEG first.");
  EXPECT_EQ(run_image_tool({jpg, "--out"}).error(), "No output file given");
  auto t = run_image_tool({tiff, "--out", jpg});
  ASSERT_FALSE(t);
  // rfind with position 0 tests for a prefix; the decoder's own reason after it isn't pinned down.
  EXPECT_EQ(t.error().rfind("Couldn't read " + tiff + ": ", 0), 0u) << t.error();
  auto m = run_image_tool({(dir / "none.jpg").string(), "--out", jpg});
  EXPECT_EQ(m.error(), "Couldn't read " + (dir / "none.jpg").string() + ": No such file or directory");
}

TEST(ImageTool, TransparentPngPixelsKeepTheirStoredColour) {
  TempDir dir;
  // Alpha is 0 everywhere, so blending onto a background would lose the colour entirely; the
  // checks below allow 4 levels for JPEG loss.
  Image rgba = solid(16, 16, {200, 30, 60, 0});
  write_png(dir / "t.png", rgba);
  ASSERT_TRUE(run_image_tool({(dir / "t.png").string(), "--out", (dir / "t.jpg").string()}));
  Image out = decode(dir / "t.jpg");
  ASSERT_EQ(out.width, 16u);
  EXPECT_NEAR(out.row(8)[8 * 3 + 0], 200, 4);
  EXPECT_NEAR(out.row(8)[8 * 3 + 1], 30, 4);
  EXPECT_NEAR(out.row(8)[8 * 3 + 2], 60, 4);
}
