/*
 * Checks how a watermark is loaded, sized, turned and blended into a photo. Tests fill in a
 * WatermarkSpec, turn it into a MarkSource with must_load and hand both to draw_watermark together
 * with a photo. A slow, simple painter made of over, rotate and reference draws the same picture
 * again, so the two can be compared byte by byte. It borrows build_mark and blend_mark from the
 * code under test, which is why these two also have tests with numbers worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "galleries/watermark.h"
#include "tests/galleries/photo_fixtures.h"

using namespace tolv::galleries;
using namespace photo_fixtures;
using tolv::testing::TempDir;

namespace {

// The spaces around the text are on purpose: TextMarkSizeAndOutline expects load_mark to trim
// them.
WatermarkSpec text_spec(std::string layout = "tile", double angle = 30) {
  WatermarkSpec s;
  s.kind = "text";
  s.text = "  Ann Photo  ";
  s.opacity = 0.5;
  s.layout = std::move(layout);
  s.angle = angle;
  return s;
}

WatermarkSpec logo_spec(const std::string& path, std::string layout = "tile", double angle = 0) {
  WatermarkSpec s;
  s.kind = "logo";
  s.logo = path;
  s.opacity = 0.9;
  s.layout = std::move(layout);
  s.angle = angle;
  return s;
}

// A failed load is recorded with EXPECT and answered with an empty mark, since a helper that
// returns a value can't use ASSERT.
MarkSource must_load(const WatermarkSpec& s) {
  auto m = load_mark(s);
  EXPECT_TRUE(m) << m.error();
  return m ? std::move(m).value() : MarkSource{};
}

// ---- a plain reference of the drawing, painted the long way round ----

void over(Image& canvas, const Image& m, int64_t x, int64_t y) {
  for (int64_t r = 0; r < m.height; ++r)
    for (int64_t c = 0; c < m.width; ++c) {
      int64_t cx = x + c, cy = y + r;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
      const uint8_t* s = m.row(uint32_t(r)) + c * 4;
      uint8_t* d = canvas.row(uint32_t(cy)) + cx * 4;
      // Colours aren't premultiplied, so each is weighted by its own alpha and the sum divided by
      // the joint alpha oa. Half-transparent red on a clear canvas stays full red: (255 × 0.5 + 0)
      // / 0.5 = 255.
      double sa = s[3] / 255.0, da = d[3] / 255.0, oa = sa + da * (1 - sa);
      // Both pixels are clear; going on would divide by zero.
      if (oa <= 0) continue;
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::lround((s[k] * sa + d[k] * da * (1 - sa)) / oa));
      d[3] = uint8_t(std::lround(oa * 255));
    }
}

// Turns a square image about its centre: c is half the width and serves both axes, so callers must
// pass equal sides. With y pointing down, the minus sign makes a positive angle turn
// counter-clockwise.
Image rotate(const Image& src, double angle_deg) {
  double th = -angle_deg * 0.017453292, c = src.width * 0.5;
  Image out(src.width, src.height, 4);
  auto at = [&](int64_t x, int64_t y) -> const uint8_t* {
    static const uint8_t clear[4] = {0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= src.width || y >= src.height) return clear;
    return src.row(uint32_t(y)) + x * 4;
  };
  for (uint32_t v = 0; v < out.height; ++v)
    for (uint32_t u = 0; u < out.width; ++u) {
      // inverse of the turn: where in the source this output pixel's centre comes from
      double du = u + 0.5 - c, dv = v + 0.5 - c;
      // The 0.5 taken off goes from a pixel's centre back to its index: at angle 0, u = 10 gives a
      // = 10, and the whole weight falls on one source pixel.
      double a = c + du * std::cos(th) + dv * std::sin(th) - 0.5;
      double b = c - du * std::sin(th) + dv * std::cos(th) - 0.5;
      double fa = std::floor(a), fb = std::floor(b), fx = a - fa, fy = b - fb;
      const uint8_t* q[4] = {at(int64_t(fa), int64_t(fb)), at(int64_t(fa) + 1, int64_t(fb)),
                             at(int64_t(fa), int64_t(fb) + 1), at(int64_t(fa) + 1, int64_t(fb) + 1)};
      double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double A = 0, C[3] = {0, 0, 0};
      // Colour is weighted by alpha as well, or the black of clear pixels would darken the edges.
      // Halfway between opaque red and clear, A = 127.5 and C[0] = 32512.5, so red stays 255 and
      // alpha becomes 128.
      for (int k = 0; k < 4; ++k) {
        A += w[k] * q[k][3];
        for (int j = 0; j < 3; ++j) C[j] += w[k] * q[k][3] * q[k][j];
      }
      uint8_t* d = out.row(v) + u * 4;
      d[3] = uint8_t(std::lround(std::min(255.0, A)));
      // Skipped for clear pixels, where A may be 0 and can't be divided by.
      if (d[3])
        for (int j = 0; j < 3; ++j) d[j] = uint8_t(std::lround(std::min(255.0, C[j] / A)));
    }
  return out;
}

Image reference(Image photo, const Image& m, bool logo, const WatermarkSpec& s) {
  int64_t W = photo.width, H = photo.height, mw = m.width, mh = m.height;
  double angle = std::clamp(double(s.angle), -90.0, 90.0);
  bool turn = std::fabs(angle) >= 0.01;
  float strength = float(std::clamp(double(s.opacity), 0.05, 0.9));
  if (s.layout == "center") {
    if (!turn) {
      blend_mark(photo, m, (W - mw) / 2, (H - mh) / 2, strength);
      return photo;
    }
    // The mark's diagonal, rounded up with 2 pixels to spare, so no corner is cut at any angle: 60
    // × 30 gives 68 + 2 = 70.
    int64_t E = int64_t(std::ceil(std::sqrt(double(mw * mw + mh * mh)))) + 2;
    Image sq{uint32_t(E), uint32_t(E), 4};
    over(sq, m, (E - mw) / 2, (E - mh) / 2);
    blend_mark(photo, rotate(sq, angle), (W - E) / 2, (H - E) / 2, strength);
    return photo;
  }
  double sp = std::clamp(double(s.spacing), 0.2, 4.0);
  // Distance from one mark's start to the next, the mark included. Text of 100 × 20 at spacing 1
  // gives 2.2 × 20 + 100 = 144 across and 1.6 × 20 + 20 = 52 down.
  int64_t col = logo ? int64_t(0.9 * mw * sp + mw) : int64_t(2.2 * mh * sp + mw);
  int64_t row = logo ? int64_t(std::max(0.35 * mw, 1.4 * mh) * sp + mh) : int64_t(1.6 * mh * sp + mh);
  // A square on the photo's diagonal still covers the photo's corners after the turn.
  int64_t D = int64_t(std::ceil(std::sqrt(double(W * W + H * H)))) + 2;
  Image canvas{uint32_t(D), uint32_t(D), 4};
  int r = 0;
  // The first row starts half a step above the canvas, and odd rows half a step to its left, which
  // makes the brick pattern.
  for (int64_t y = -(row / 2); y < D; y += row, ++r)
    for (int64_t x = r % 2 ? -(col / 2) : 0; x < D; x += col) over(canvas, m, x, y);
  if (turn) canvas = rotate(canvas, angle);
  blend_mark(photo, canvas, (W - D) / 2, (H - D) / 2, strength);
  return photo;
}

int max_diff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return d;
}

Image drawn(Image photo, const MarkSource& m, const WatermarkSpec& s) {
  draw_watermark(photo, m, s);
  return photo;
}

// An opaque logo: left half red, right half blue.
std::string two_colour_logo(const TempDir& dir, uint32_t w, uint32_t h) {
  Image logo(w, h, 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = logo.row(y) + x * 4;
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
      p[3] = 255;
    }
  std::string path = (dir / "logo.png").string();
  write_png(path, logo);
  return path;
}

}  // namespace

// The mark and the blending are shared with the reference, so this covers placing, repeating and
// turning. One level of difference is allowed for rounding.
TEST(Watermark, MatchesThePlainReferenceWithinOneLevel) {
  TempDir dir;
  std::string logo = two_colour_logo(dir, 60, 30);
  Image photo = gradient(300, 200);
  struct Case {
    WatermarkSpec spec;
  } cases[] = {{text_spec("tile", 30)},           {text_spec("tile", 0)},          {text_spec("center", 30)},
               {text_spec("center", -75)},        {logo_spec(logo, "tile", 45)},   {logo_spec(logo, "tile", 0)},
               {logo_spec(logo, "center", 12)},   {logo_spec(logo, "center", 0)}};
  cases[1].spec.spacing = 0.2;
  cases[4].spec.spacing = 2.5;
  for (const auto& c : cases) {
    MarkSource m = must_load(c.spec);
    Image mark = build_mark(photo.width, photo.height, m, c.spec);
    Image want = reference(photo, mark, m.is_logo, c.spec);
    Image got = drawn(photo, m, c.spec);
    EXPECT_LE(max_diff(got, want), 1) << c.spec.kind << " " << c.spec.layout << " " << c.spec.angle;
    // Without this, two pictures that both lack the mark would pass.
    EXPECT_GT(max_diff(got, photo), 20) << "nothing drawn: " << c.spec.kind << " " << c.spec.layout;
  }
}

TEST(Watermark, TextMarkSizeAndOutline) {
  MarkSource m = must_load(text_spec());
  EXPECT_EQ(m.text, "Ann Photo");
  struct Case {
    uint32_t w, h;
    const char* layout;
    double scale;
    uint32_t pad;  // 4 × outline + 4
  } cases[] = {{1600, 1067, "tile", 51.2, 12}, {300, 200, "tile", 16, 8}, {1600, 1067, "center", 120, 28}};
  for (const auto& c : cases) {
    WatermarkSpec s = text_spec(c.layout);
    // Measuring at the expected scale pins the font size: the mark must be exactly that text plus
    // its pad. The pads 12, 8 and 28 mean outlines of 2, 1 and 6 pixels.
    TextSize t = measure_text(m, c.scale);
    Image mark = build_mark(c.w, c.h, m, s);
    EXPECT_EQ(mark.width, t.width + c.pad) << c.w << " " << c.layout;
    EXPECT_EQ(mark.height, t.height + c.pad) << c.w << " " << c.layout;
    EXPECT_NEAR(t.height, c.scale, 1.0);
  }
  // White opaque letters with a dark, partly transparent outline.
  Image mark = build_mark(1600, 1067, m, text_spec());
  int white = 0, outline = 0;
  for (size_t i = 0; i < mark.pixels.size(); i += 4) {
    const uint8_t* p = &mark.pixels[i];
    if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
    if (p[0] < 10 && p[3] >= 140 && p[3] <= 220) ++outline;
  }
  EXPECT_GT(white, 200);
  EXPECT_GT(outline, 100);
}

TEST(Watermark, LogoScaleAndWhitenedShadow) {
  TempDir dir;
  write_png(dir / "big.png", solid(1000, 1000, {10, 20, 30, 255}));
  MarkSource big = must_load(logo_spec((dir / "big.png").string()));
  Image m = build_mark(1600, 1067, big, logo_spec(""));
  EXPECT_EQ(m.width, 240u);
  EXPECT_EQ(m.height, 240u);
  // 0.6 × 1067 = 640.2 is below 0.42 × 1600 = 672, so the height decides.
  Image c = build_mark(1600, 1067, big, logo_spec("", "center"));
  EXPECT_EQ(c.width, 640u);  // min(0.42 × 1600, 0.6 × 1067) / 1000

  // Top half opaque, bottom half transparent; on 1200 × 800 it scales by 1.8 with a shadow offset of 2.
  Image half(100, 100, 4);
  // The colour isn't white, so white in the mark can only come from s.white.
  for (uint32_t y = 0; y < 50; ++y)
    for (uint32_t x = 0; x < 100; ++x) std::memcpy(half.row(y) + x * 4, "\x20\x40\x60\xff", 4);
  write_png(dir / "half.png", half);
  WatermarkSpec s = logo_spec((dir / "half.png").string());
  s.white = true;
  MarkSource w = must_load(s);
  Image mark = build_mark(1200, 800, w, s);
  // 100 × 1.8 = 180 pixels of logo plus twice the shadow offset of 2.
  ASSERT_EQ(mark.width, 184u);
  ASSERT_EQ(mark.height, 184u);
  auto px = [&](uint32_t x, uint32_t y) { return std::vector<int>(mark.row(y) + x * 4, mark.row(y) + x * 4 + 4); };
  EXPECT_EQ(px(100, 40), (std::vector<int>{255, 255, 255, 255}));  // whitened logo
  EXPECT_EQ(px(181, 40), (std::vector<int>{0, 0, 0, 114}));        // shadow only: 0.45 × 255 cut
  // The opaque half ends near row 50 × 1.8 = 90, far above row 150.
  EXPECT_EQ(px(100, 150)[3], 0);                                    // transparent stays invisible, no shadow
}

TEST(Watermark, RepeatedLayoutPlacesTheBrickPattern) {
  TempDir dir;
  write_png(dir / "red.png", solid(100, 100, {255, 0, 0, 255}));
  WatermarkSpec s = logo_spec((dir / "red.png").string());
  MarkSource m = must_load(s);
  // 600 × 400: mark 90 × 90, column step 171, row step 216, canvas 724 placed at (-62, -162).
  Image photo = drawn(solid(600, 400, {0, 0, 0}), m, s);
  auto red = [&](uint32_t x, uint32_t y) { return photo.row(y)[x * 3]; };
  // In canvas pixels this is (212, 362): row 2 spans 324 to 413 and its second mark 171 to 260.
  EXPECT_EQ(red(150, 200), 230);  // row 2, second mark: 255 × 0.9
  EXPECT_EQ(red(50, 200), 0);     // gap between marks
  EXPECT_EQ(red(150, 100), 0);    // gap between rows
  // In canvas pixels this is (112, 172): row 1 spans 108 to 197 and begins at x = -85, so its
  // second mark spans 86 to 175. The next point, x = 212, lies in the gap before 257.
  EXPECT_EQ(red(50, 10), 230);    // row 1 starts half a step to the left
  EXPECT_EQ(red(150, 10), 0);
}

TEST(Watermark, PositiveAngleTurnsCounterClockwise) {
  TempDir dir;
  std::string logo = two_colour_logo(dir, 200, 50);
  WatermarkSpec s = logo_spec(logo, "center", 90);
  MarkSource m = must_load(s);
  Image photo = drawn(solid(800, 800, {128, 128, 128}), m, s);
  // By the 0.42 rule the logo is 336 × 84; turned upright it spans rows 232 to 568, so rows 280
  // and 520 lie near its ends.
  const uint8_t* top = photo.row(280) + 400 * 3;
  const uint8_t* bottom = photo.row(520) + 400 * 3;
  EXPECT_GT(top[2], 200);  // the logo's right end (blue) points up
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 200);  // its left end (red) points down
  const uint8_t* side = photo.row(400) + 280 * 3;
  EXPECT_EQ(std::vector<int>(side, side + 3), (std::vector<int>{128, 128, 128}));
}

TEST(Watermark, ClampedSettingsDrawLikeTheirLimits) {
  MarkSource m = must_load(text_spec());
  Image photo = gradient(320, 240);
  auto with = [&](auto edit) {
    WatermarkSpec s = text_spec();
    edit(s);
    return drawn(photo, m, s).pixels;
  };
  EXPECT_EQ(with([](auto& s) { s.angle = 0.005; }), with([](auto& s) { s.angle = 0; }));
  EXPECT_EQ(with([](auto& s) { s.angle = -0.005; }), with([](auto& s) { s.angle = 0; }));
  EXPECT_EQ(with([](auto& s) { s.angle = 120; }), with([](auto& s) { s.angle = 90; }));
  EXPECT_EQ(with([](auto& s) { s.opacity = 0; }), with([](auto& s) { s.opacity = 0.05; }));
  EXPECT_EQ(with([](auto& s) { s.opacity = 1; }), with([](auto& s) { s.opacity = 0.9; }));
  EXPECT_EQ(with([](auto& s) { s.spacing = 10; }), with([](auto& s) { s.spacing = 4; }));
  // Just above the 0.01 limit the turn must show; otherwise the two checks for tiny angles would
  // prove little.
  EXPECT_NE(with([](auto& s) { s.angle = 0.02; }), with([](auto& s) { s.angle = 0; }));
}

TEST(Watermark, BlendArithmeticAndClipping) {
  Image photo = solid(4, 4, {100, 0, 255});
  Image mark = solid(10, 10, {200, 255, 0, 128});
  // The photo lies over mark pixels 5 to 8, so this clear corner at 9 stays just outside. An
  // offset wrong by one would bring it in and leave a photo pixel unchanged.
  mark.row(9)[9 * 4 + 3] = 0;
  blend_mark(photo, mark, -5, -5, 0.5f);  // larger than the photo, at a negative offset
  // w = 128 / 255 × 0.5: 200w + 100(1 - w) = 125.1, 255w = 64.0, 255(1 - w) = 191.0
  for (size_t i = 0; i < photo.pixels.size(); i += 3)
    EXPECT_EQ(std::vector<int>(&photo.pixels[i], &photo.pixels[i] + 3), (std::vector<int>{125, 64, 191}));
  Image before = photo;
  // The mark starts in the first column past the photo here, and in the next call ends in the row
  // just above it, so neither may change a byte.
  blend_mark(photo, mark, 4, 0, 0.9f);
  blend_mark(photo, mark, 0, -10, 0.9f);
  EXPECT_EQ(photo.pixels, before.pixels);
  Image one = solid(1, 1, {0, 0, 0});
  blend_mark(one, solid(1, 1, {255, 255, 255, 255}), 0, 0, 0.9f);
  EXPECT_EQ(one.pixels[0], 230);  // 229.5 rounds away from zero
}

TEST(Watermark, LoadErrorsAndKinds) {
  WatermarkSpec blank = text_spec();
  blank.text = " \t ";
  EXPECT_EQ(load_mark(blank).error(), "The watermark text is empty.");
  WatermarkSpec capital = text_spec();
  capital.kind = "Logo";  // only "logo" draws the logo
  capital.logo = "/nowhere/logo.png";
  auto m = load_mark(capital);
  // Loading succeeds although the logo path doesn't exist, which shows the file wasn't needed.
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->is_logo);
  auto bad = load_mark(logo_spec("/nowhere/logo.png"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Couldn't read the watermark logo (No such file or directory). Use a PNG or JPEG.");
}

TEST(Watermark, WatermarkFileRewritesAtQuality80) {
  TempDir dir;
  std::string p = (dir / "l.jpg").string();
  // Written at 95, so the 80 found later can only come from the rewrite.
  write_jpeg(p, gradient(200, 150), 95);
  Image before = decode(p);
  ASSERT_TRUE(watermark_file(p, must_load(text_spec()), text_spec()));
  EXPECT_EQ(jpeg_quality_of(p), 80);
  Image after = decode(p);
  ASSERT_EQ(after.width, 200u);
  EXPECT_GT(max_diff(before, after), 30);
  auto missing = watermark_file((dir / "none.jpg").string(), must_load(text_spec()), text_spec());
  EXPECT_EQ(missing.error(), "Couldn't read " + (dir / "none.jpg").string() + ": No such file or directory");
}
