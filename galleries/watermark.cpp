/*
 * Turns a spec into a watermark image and composites it into photos. load_mark prepares the logo
 * or font once; for each photo, draw_watermark finds or builds a mark scaled to the photo's size,
 * then blends it repeated or centred. Repeated and turned marks go through blend_canvas, which
 * walks the photo's pixels and asks a small layout struct which mark pixel lies there, so no full
 * canvas is allocated. An upright centred mark is copied directly by blend_mark. Drawings that
 * share a source share its finished marks, guarded by a mutex, while each opens its own font face.
 */
#include "galleries/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "galleries/resample.h"
#include "shell/trim.h"

namespace tolv::galleries {

// The key is photo width, photo height, centred or not, white or not. Opacity, angle and spacing
// are left out because they act only at blending. The mutex guards the map; the images are const
// and shared, so they are read without it.
struct MarkSource::Built {
  std::mutex mu;
  std::map<std::tuple<uint32_t, uint32_t, bool, bool>, std::shared_ptr<const Image>> marks;
};

extern const unsigned char kWatermarkFont[];
extern const std::size_t kWatermarkFontSize;

namespace {

uint8_t round8(double v) { return uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// Malformed input never fails: a bad lead byte, a wrong continuation byte or a cut-off sequence
// yields U+FFFD.
std::vector<uint32_t> utf8_code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // n is the number of continuation bytes. For 0xE2, c >> 4 is 14, so n is 2 and the mask 0x3F
    // >> 2 keeps the low four bits.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    bool bad = false;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (bad) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so a valid character right after a broken sequence is still
      // decoded.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n + 1;
  }
  return out;
}

// One FreeType face per drawing: faces are not shared between threads.
class Face {
 public:
  // FreeType reads the font from the caller's memory without copying it, so data must outlive the
  // Face. Any failure leaves face_ null, and callers must check ok() before the other methods.
  Face(const uint8_t* data, size_t size, int index) {
    if (FT_Init_FreeType(&lib_) != 0) {
      lib_ = nullptr;
      return;
    }
    if (FT_New_Memory_Face(lib_, data, FT_Long(size), index, &face_) != 0) face_ = nullptr;
    // Bitmap-only fonts are refused because drawing needs outlines that scale to any size.
    if (face_ && !FT_IS_SCALABLE(face_)) {
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  // The face goes first: closing the library also destroys its faces, so the other order would
  // release it twice.
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  bool ok() const { return face_ != nullptr; }

  // The scale is the line height (ascent plus descent) in pixels.
  void set_scale(double s) {
    double upem = face_->units_per_EM ? face_->units_per_EM : 2048;
    double line = double(face_->ascender) - double(face_->descender);
    if (line <= 0) line = upem;
    // Converts line height to em size. With 2000 units per em, ascender 1800 and descender -600, a
    // scale of 48 gives an em of 48 * 2000 / 2400 = 40 pixels, an ascent of 36 and a descent of
    // 12.
    double em = s * upem / line;
    // FreeType takes 1/64 points; at 72 dpi a point is a pixel.
    FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72);
    ascent_ = face_->ascender * em / upem;
    descent_ = -face_->descender * em / upem;
  }

  // Needs set_scale first. The width is the larger of the final pen position and the rightmost
  // ink, since a glyph may overhang its advance. Empty text still measures at least 1 × 1.
  TextSize measure(const std::vector<uint32_t>& text) {
    int64_t pen = 0, right = 0;
    walk(text, [&](FT_GlyphSlot g, int64_t at) {
      right = std::max(right, at + g->metrics.horiBearingX + g->metrics.width);
      pen = at + g->advance.x;
    });
    int64_t w = std::max(pen, right);
    // Rounds 1/64 pixels up to whole ones: 65 becomes 2.
    return {uint32_t(std::max<int64_t>(1, (w + 63) / 64)), uint32_t(std::max(1.0, std::ceil(ascent_ + descent_)))};
  }

  // y is the top of the line, not the baseline. The canvas must have four channels; glyph pixels
  // outside it are dropped.
  void draw(Image& canvas, const std::vector<uint32_t>& text, int64_t x, int64_t y, const uint8_t rgba[4]) {
    int64_t baseline = y + std::lround(ascent_);
    walk(text, [&](FT_GlyphSlot g, int64_t at) {
      // The fraction of the pen position moves the outline before rendering and the whole pixels
      // are added afterwards. A pen at 100 is 1 pixel and 36/64, which keeps letter spacing even
      // without hinting.
      FT_Outline_Translate(&g->outline, FT_Pos(at & 63), 0);
      if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) return;
      const FT_Bitmap& bm = g->bitmap;
      int64_t gx = x + (at >> 6) + g->bitmap_left, gy = baseline - g->bitmap_top;
      for (unsigned r = 0; r < bm.rows; ++r) {
        int64_t cy = gy + r;
        if (cy < 0 || cy >= canvas.height) continue;
        const uint8_t* cov = bm.buffer + ptrdiff_t(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
          int64_t cx = gx + c;
          if (cov[c] == 0 || cx < 0 || cx >= canvas.width) continue;
          over(canvas.row(uint32_t(cy)) + cx * 4, rgba, cov[c]);
        }
      }
    });
  }

 private:
  // Source-over of one colour at a coverage onto a straight-alpha pixel.
  static void over(uint8_t* d, const uint8_t rgba[4], uint8_t coverage) {
    // Alpha 150 at full coverage on a clear pixel gives 150; a second such pass gives 212, so
    // overlapping shadows grow denser.
    double sa = rgba[3] / 255.0 * (coverage / 255.0);
    double da = d[3] / 255.0;
    double oa = sa + da * (1 - sa);
    // A zero result alpha would be a division by zero below.
    if (oa <= 0) return;
    for (int c = 0; c < 3; ++c) d[c] = round8((rgba[c] * sa + d[c] * da * (1 - sa)) / oa);
    d[3] = round8(oa * 255);
  }

  // Measuring and drawing share this loop, so their spacing agrees. The pen counts 1/64 pixels.
  // The glyph slot passed to fn is overwritten by the next load, so fn must not keep it.
  template <class Fn>
  void walk(const std::vector<uint32_t>& text, Fn fn) {
    int64_t pen = 0;
    FT_UInt prev = 0;
    bool kern = FT_HAS_KERNING(face_);
    for (uint32_t cp : text) {
      FT_UInt gi = FT_Get_Char_Index(face_, cp);
      if (kern && prev && gi) {
        FT_Vector k;
        if (FT_Get_Kerning(face_, prev, gi, FT_KERNING_UNFITTED, &k) == 0) pen += k.x;
      }
      // A glyph that won't load takes no room and leaves prev as it was. NO_BITMAP guarantees that
      // embedded bitmaps don't replace the outline draw shifts.
      if (FT_Load_Glyph(face_, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      fn(face_->glyph, pen);
      pen += face_->glyph->advance.x;
      prev = gi;
    }
  }

  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  double ascent_ = 0, descent_ = 0;
};

// The face borrows the source's font bytes, so the source must stay alive while it is used.
std::unique_ptr<Face> open_face(const MarkSource& s) {
  return std::make_unique<Face>(s.font_data, s.font_size, s.face_index);
}

// Changes three channels and leaves a fourth alone. White at alpha 255 and strength 0.5 over a
// value of 100 gives 177.5, stored as 178.
void blend_px(uint8_t* p, const uint8_t* m, float strength) {
  float w = m[3] / 255.0f * strength;
  for (int c = 0; c < 3; ++c) {
    float v = m[c] * w + p[c] * (1 - w);
    p[c] = uint8_t(std::clamp(int(v + 0.5f), 0, 255));
  }
}

// The repeated layout's canvas, computed where it is sampled instead of being painted: the marks of the
// brick pattern never overlap (both steps exceed the mark's size), so each canvas pixel is one mark's pixel.
struct Tiles {
  // Borrowed, so the mark must outlive the struct. Both steps must be at least 1 because at()
  // divides by them.
  const Image* mark;
  int64_t col, row, side;
  // Rows start half a step above the canvas, and odd rows are shifted left by half a column. With
  // col 144 and row 52, point (80, 30) falls in row 1 at ty = 30 - 26 = 4, and tx = 80 - 72 = 8.
  // Null means a gap or a point outside the canvas. The offsets are zero or negative, so the
  // divisions never see a negative numerator.
  const uint8_t* at(int64_t a, int64_t b) const {
    if (a < 0 || b < 0 || a >= side || b >= side) return nullptr;
    int64_t y0 = -(row / 2);
    int64_t r = (b - y0) / row;
    int64_t ty = b - (y0 + r * row);
    if (ty >= mark->height) return nullptr;
    int64_t x0 = (r & 1) ? -(col / 2) : 0;
    int64_t tx = a - (x0 + (a - x0) / col * col);
    if (tx >= mark->width) return nullptr;
    return mark->pixels.data() + (size_t(ty) * mark->width + tx) * 4;
  }
};

// One mark in the middle of a square canvas of the given side.
struct Single {
  const Image* mark;
  int64_t ox, oy, side;
  // Null covers both the canvas margin around the mark and everything outside the canvas.
  const uint8_t* at(int64_t a, int64_t b) const {
    int64_t x = a - ox, y = b - oy;
    if (a < 0 || b < 0 || a >= side || b >= side || x < 0 || y < 0 || x >= mark->width || y >= mark->height)
      return nullptr;
    return mark->pixels.data() + (size_t(y) * mark->width + x) * 4;
  }
};

// Blends a side × side canvas into the photo at (ox, oy), turned about its centre by theta (radians, image
// coordinates) with bilinear sampling when `turn` is set.
template <class Src>
void blend_canvas(Image& photo, const Src& src, int64_t side, int64_t ox, int64_t oy, bool turn, double theta,
                  float strength) {
  int ch = photo.channels;
  int64_t W = photo.width, H = photo.height;
  int64_t x_lo = std::max<int64_t>(0, ox), x_hi = std::min<int64_t>(W, ox + side);
  int64_t y_lo = std::max<int64_t>(0, oy), y_hi = std::min<int64_t>(H, oy + side);
  if (x_lo >= x_hi || y_lo >= y_hi) return;
  // Upright canvases line up with the photo's pixels, so mark pixels are taken as they are,
  // without interpolation.
  if (!turn) {
    for (int64_t py = y_lo; py < y_hi; ++py) {
      uint8_t* p = photo.row(uint32_t(py)) + x_lo * ch;
      for (int64_t px = x_lo; px < x_hi; ++px, p += ch)
        if (const uint8_t* m = src.at(px - ox, py - oy); m && m[3]) blend_px(p, m, strength);
    }
    return;
  }
  double c = side * 0.5, cs = std::cos(theta), sn = std::sin(theta);
  static const uint8_t kClear[4] = {0, 0, 0, 0};
  for (int64_t py = y_lo; py < y_hi; ++py) {
    double dv = double(py - oy) + 0.5 - c;
    double du0 = double(x_lo - ox) + 0.5 - c;
    uint8_t* p = photo.row(uint32_t(py)) + x_lo * ch;
    for (int64_t px = x_lo; px < x_hi; ++px, p += ch) {
      double du = du0 + double(px - x_lo);
      // Turns the photo pixel back by theta to find its canvas point, so no photo pixel is missed.
      // The halves move between pixel corners and centres: at theta 0, a is exactly px - ox.
      double a = c + du * cs + dv * sn - 0.5;
      double b = c - du * sn + dv * cs - 0.5;
      double fa = std::floor(a), fb = std::floor(b);
      int64_t ia = int64_t(fa), ib = int64_t(fb);
      double fx = a - fa, fy = b - fb;
      const uint8_t* q[4] = {src.at(ia, ib), src.at(ia + 1, ib), src.at(ia, ib + 1), src.at(ia + 1, ib + 1)};
      if (!q[0] && !q[1] && !q[2] && !q[3]) continue;
      double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double A = 0, C[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        // Missing neighbours count as transparent, which gives turned marks soft edges.
        const uint8_t* s = q[k] ? q[k] : kClear;
        // Colours are weighted by alpha so clear neighbours don't darken the edge: opaque white
        // and clear black in equal parts give colour 255 at alpha 128.
        double wa = w[k] * s[3];
        A += wa;
        for (int j = 0; j < 3; ++j) C[j] += wa * s[j];
      }
      uint8_t m[4] = {0, 0, 0, round8(A)};
      // Also keeps A away from zero for the division below.
      if (m[3] == 0) continue;
      for (int j = 0; j < 3; ++j) m[j] = round8(C[j] / A);
      blend_px(p, m, strength);
    }
  }
}

// std::clamp would pass NaN through. Infinities take the fallback too, not the nearer bound.
double clamp_or(double v, double lo, double hi, double fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, lo, hi);
}

Image text_mark(uint32_t W, uint32_t H, const MarkSource& src, bool center) {
  double L = std::max(W, H);
  // For a 3000 × 2000 photo the line height is 225 pixels centred or 96 repeated, with shadow
  // offsets o of 12 and 5.
  double s = center ? 0.075 * L : std::max(16.0, 0.032 * L);
  int64_t o = int64_t(std::max(1.0, s / 18));
  auto face = open_face(src);
  if (!face->ok()) return Image(1, 1, 4);
  face->set_scale(s);
  auto text = utf8_code_points(src.text);
  TextSize ts = face->measure(text);
  Image m(uint32_t(ts.width + 4 * o + 4), uint32_t(ts.height + 4 * o + 4), 4);
  // Leaves a margin of 2 * o + 2 on each side, so shadows shifted by o stay on the canvas.
  int64_t p = 2 * o + 2;
  const uint8_t shadow[4] = {0, 0, 0, 150}, white[4] = {255, 255, 255, 255};
  // Four shifted shadows form the outline; the white text must come last to cover them.
  face->draw(m, text, p - o, p, shadow);
  face->draw(m, text, p + o, p, shadow);
  face->draw(m, text, p, p - o, shadow);
  face->draw(m, text, p, p + o, shadow);
  face->draw(m, text, p, p, white);
  return m;
}

Image logo_mark(uint32_t W, uint32_t H, const MarkSource& src, const WatermarkSpec& spec, bool center) {
  double L = std::max(W, H);
  const Image& logo = src.logo;
  double lw = logo.width, lh = logo.height;
  // The smaller ratio satisfies both limits and keeps the proportions. A 1000 × 500 logo on a 3000
  // × 2000 photo scales by min(0.45, 1) when repeated, giving 450 × 225; centred, it is enlarged
  // by 1.26.
  double scale = center ? std::min(0.42 * L / lw, 0.6 * H / lh) : std::min(0.15 * L / lw, 0.25 * H / lh);
  auto nw = uint32_t(std::max(1.0, std::round(lw * scale)));
  auto nh = uint32_t(std::max(1.0, std::round(lh * scale)));
  Image m = resize_lanczos3(logo, nw, nh);
  m.icc.clear();
  if (!spec.white) return m;
  // Only a white logo gets a shadow, shifted right and down by d: 5 pixels for a 3000-pixel photo.
  // The canvas grows by 2 * d to hold it.
  auto d = uint32_t(std::max(1.0, std::round(L / 600)));
  Image c(nw + 2 * d, nh + 2 * d, 4);
  for (uint32_t y = 0; y < nh; ++y)
    for (uint32_t x = 0; x < nw; ++x) {
      auto sh = uint8_t(0.45 * m.row(y)[x * 4 + 3]);
      if (sh) c.row(y + d)[(x + d) * 4 + 3] = sh;
    }
  // A second pass, so that the shadow of one part can't land on top of another part already drawn.
  for (uint32_t y = 0; y < nh; ++y)
    for (uint32_t x = 0; x < nw; ++x) {
      const uint8_t* l = m.row(y) + x * 4;
      uint8_t* t = c.row(y) + x * 4;
      if (l[3] == 0) continue;
      double a = l[3] / 255.0;
      for (int k = 0; k < 3; ++k) t[k] = round8(l[k] * a + t[k] * (1 - a));
      t[3] = std::max(t[3], l[3]);
    }
  return c;
}

}  // namespace

Result<MarkSource> load_mark(const WatermarkSpec& spec) {
  MarkSource src;
  src.built = std::make_shared<MarkSource::Built>();
  if (spec.kind == "logo") {
    auto bad = [](const std::string& why) {
      return fail("Couldn't read the watermark logo (" + why + "). Use a PNG or JPEG.");
    };
    DecodeOptions opt;
    // Alpha carries the logo's shape, and the code below steps through pixels four bytes at a
    // time.
    opt.keep_alpha = true;
    auto d = decode_file(spec.logo, opt);
    if (!d) return bad(d.error());
    src.is_logo = true;
    src.logo = std::move(d->image);
    apply_orientation(src.logo, d->orientation);
    src.logo.icc.clear();
    // Only the colour bytes turn white; alpha stays, so the outline survives.
    if (spec.white)
      for (size_t i = 0; i < src.logo.pixels.size(); i += 4) std::memset(&src.logo.pixels[i], 255, 3);
    return src;
  }
  src.text = std::string(shell::trim(spec.text));
  if (src.text.empty()) return fail("The watermark text is empty.");
  // Tried in order, and the first that opens wins. The number picks a face inside a font
  // collection.
  static const std::pair<const char*, int> kFonts[] = {{"/System/Library/Fonts/Supplemental/Arial Bold.ttf", 0},
                                                       {"/Library/Fonts/Arial Bold.ttf", 0},
                                                       {"/System/Library/Fonts/Helvetica.ttc", 1},
                                                       {"/System/Library/Fonts/Helvetica.ttc", 0}};
  for (auto [path, face] : kFonts) {
    auto data = read_whole_file(path);
    if (!data) continue;
    auto file = std::make_shared<const std::vector<uint8_t>>(std::move(data).value());
    if (!Face(file->data(), file->size(), face).ok()) continue;
    // font_data points into this buffer, and shared ownership keeps it valid in copies of the
    // source.
    src.font_file = file;
    src.font_data = file->data();
    src.font_size = file->size();
    src.face_index = face;
    return src;
  }
  if (Face(kWatermarkFont, kWatermarkFontSize, 0).ok()) {
    src.font_data = kWatermarkFont;
    src.font_size = kWatermarkFontSize;
    return src;
  }
  return fail("Couldn't find a font for the watermark.");
}

// Returns 0 × 0 only when the font can't be opened, as measured text is at least 1 × 1.
TextSize measure_text(const MarkSource& source, double scale) {
  auto face = open_face(source);
  if (!face->ok()) return {0, 0};
  face->set_scale(scale);
  return face->measure(utf8_code_points(source.text));
}

Image build_mark(uint32_t W, uint32_t H, const MarkSource& source, const WatermarkSpec& spec) {
  bool center = spec.layout == "center";
  return source.is_logo ? logo_mark(W, H, source, spec, center) : text_mark(W, H, source, center);
}

void blend_mark(Image& photo, const Image& mark, int64_t x, int64_t y, float strength) {
  int ch = photo.channels;
  int64_t W = photo.width, H = photo.height;
  // A negative y skips the rows above the photo: at y = -10, mark row 10 lands on photo row 0.
  // Columns work the same way.
  for (int64_t r = std::max<int64_t>(0, -y); r < mark.height && y + r < H; ++r) {
    const uint8_t* m = mark.row(uint32_t(r));
    uint8_t* p = photo.row(uint32_t(y + r));
    for (int64_t c = std::max<int64_t>(0, -x); c < mark.width && x + c < W; ++c)
      if (m[c * 4 + 3]) blend_px(p + (x + c) * ch, m + c * 4, strength);
  }
}

void draw_watermark(Image& photo, const MarkSource& source, const WatermarkSpec& spec) {
  if (photo.width == 0 || photo.height == 0) return;
  int64_t W = photo.width, H = photo.height;
  std::shared_ptr<const Image> kept;
  auto key = std::make_tuple(photo.width, photo.height, spec.layout == "center", spec.white);
  if (source.built) {
    std::lock_guard lk(source.built->mu);
    if (auto it = source.built->marks.find(key); it != source.built->marks.end()) kept = it->second;
  }
  if (!kept) {
    // Built without holding the lock, so other sizes needn't wait. Two threads may build the same
    // mark; emplace keeps the first, and each draws with its own.
    kept = std::make_shared<const Image>(build_mark(photo.width, photo.height, source, spec));
    if (source.built) {
      std::lock_guard lk(source.built->mu);
      source.built->marks.emplace(key, kept);
    }
  }
  const Image& m = *kept;
  auto strength = float(clamp_or(spec.opacity, 0.05, 0.9, 0.05));
  double angle = clamp_or(spec.angle, -90, 90, 30);
  bool turn = std::fabs(angle) >= 0.01;
  // Image y points down, so the minus sign makes a positive angle turn the mark counterclockwise.
  double theta = -angle * 0.017453292;
  int64_t mw = m.width, mh = m.height;
  if (spec.layout != "center") {
    double sp = clamp_or(spec.spacing, 0.2, 4, 1);
    int64_t col, row;
    if (source.is_logo) {
      col = int64_t(0.9 * mw * sp + mw);
      row = int64_t(std::max(0.35 * mw, 1.4 * mh) * sp + mh);
    } else {
      // Each step is the mark's size plus a gap that grows with the spacing. A 400 × 120 text mark
      // at spacing 1 repeats every 664 pixels across and 312 down.
      col = int64_t(2.2 * mh * sp + mw);
      row = int64_t(1.6 * mh * sp + mh);
    }
    col = std::max<int64_t>(col, 1);
    row = std::max<int64_t>(row, 1);
    // The photo's diagonal, so the square covers the corners at any angle: 3000 × 2000 gives 3606
    // + 2 = 3608, placed at x = -304.
    auto D = int64_t(std::ceil(std::sqrt(double(W) * W + double(H) * H))) + 2;
    blend_canvas(photo, Tiles{&m, col, row, D}, D, (W - D) / 2, (H - D) / 2, turn, theta, strength);
    return;
  }
  if (!turn) {
    blend_mark(photo, m, (W - mw) / 2, (H - mh) / 2, strength);
    return;
  }
  // The mark's own diagonal is enough here, so only pixels around the mark are visited.
  auto E = int64_t(std::ceil(std::sqrt(double(mw) * mw + double(mh) * mh))) + 2;
  blend_canvas(photo, Single{&m, (E - mw) / 2, (E - mh) / 2, E}, E, (W - E) / 2, (H - E) / 2, true, theta, strength);
}

// Orientation is applied to the pixels before drawing, so the mark is placed and sized for the
// photo as viewed. A failed read returns before anything is written.
Result<void> watermark_file(const std::string& path, const MarkSource& source, const WatermarkSpec& spec) {
  auto d = decode_file(path);
  if (!d) return fail("Couldn't read " + path + ": " + d.error());
  Image img = to_rgb(std::move(d->image));
  apply_orientation(img, d->orientation);
  draw_watermark(img, source, spec);
  return write_jpeg_file(path, img, 80);
}

}  // namespace tolv::galleries
