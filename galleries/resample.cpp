/*
 * Resizes 8-bit pictures with a Lanczos filter in two passes, across and then down, using
 * fixed-point weights worked out once per axis by make_taps. resize_lanczos3_into takes a whole
 * picture and wraps RGBA in a premultiply and divide step. RowResizer takes RGB rows one at a
 * time: begin must come first, each row is resized across into a ring of recent rows, and an
 * output row is made once its last input row is in. Both routes share the weights and rounding,
 * which is what keeps their pixels the same.
 */
#include "galleries/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tolv::galleries {

namespace {

constexpr int kBits = 14;
// Weights of one output add up to kOne. At 14 bits a lone full weight is 16384, which fits
// int16_t; at 15 bits it would be 32768 and would not.
constexpr int kOne = 1 << kBits;

double lanczos3(double x) {
  x = std::fabs(x);
  // The formula below divides by zero at the centre, where its limit is 1.
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Fixed-point filter taps for one axis: output i reads count[i] inputs from start[i].
struct Taps {
  std::vector<int32_t> start, count;
  std::vector<int16_t> w;  // stride `stride` per output
  int stride = 0;
};

// When shrinking, the filter widens with the scale so every input counts; when enlarging it stays
// three inputs wide on each side. For 6000 to 1200 the scale is 5 and the support 15. Output 100
// is centred at 502.5 and reads inputs 487 to 517, and after trimming the zero weights at both
// ends it keeps 29 taps from 488.
Taps make_taps(uint32_t in, uint32_t out) {
  Taps t;
  double scale = double(in) / out;
  double fs = std::max(scale, 1.0);
  double support = 3.0 * fs;
  // The window spans fewer than 2 * support + 2 inputs, so this stride holds any of them.
  t.stride = int(std::ceil(support)) * 2 + 2;
  t.start.resize(out);
  t.count.resize(out);
  t.w.assign(size_t(out) * t.stride, 0);
  std::vector<double> wd(t.stride);
  for (uint32_t i = 0; i < out; ++i) {
    double center = (i + 0.5) * scale;
    int lo = std::max(0, int(std::floor(center - support)));
    int hi = std::min(int(in), int(std::ceil(center + support)));
    if (hi - lo > t.stride) hi = lo + t.stride;
    double sum = 0;
    int n = hi - lo;
    // Inputs are measured at their centres, hence the 0.5. At the picture's edges the window is
    // cut short, and dividing by sum below makes up for the lost weights.
    for (int k = 0; k < n; ++k) sum += wd[k] = lanczos3((lo + k + 0.5 - center) / fs);
    if (sum == 0) {  // cannot happen for sane sizes; fall back to the nearest input
      n = 1;
      lo = std::clamp(int(center), 0, int(in) - 1);
      wd[0] = sum = 1;
    }
    // trim zero weights at both ends
    int a = 0, b = n;
    int16_t* w = &t.w[size_t(i) * t.stride];
    int total = 0, big = 0;
    for (int k = 0; k < n; ++k) {
      w[k] = int16_t(std::lround(wd[k] / sum * kOne));
      total += w[k];
      if (std::abs(w[k]) > std::abs(w[big])) big = k;
    }
    // Rounding can leave the total slightly off kOne; the largest weight absorbs the difference,
    // where it shows least. Flat areas then keep their value: 200 * 16384 plus the half, shifted
    // by 14, is 200 again.
    w[big] = int16_t(w[big] + (kOne - total));
    while (a < b - 1 && w[a] == 0) ++a;
    while (b > a + 1 && w[b - 1] == 0) --b;
    // Moves the first used weight to index 0, to match start moving on by a. The overlap is
    // allowed because the destination lies before the source.
    if (a > 0) std::copy(w + a, w + b, w);
    std::fill(w + (b - a), w + t.stride, 0);
    t.start[i] = lo + a;
    t.count[i] = b - a;
  }
  return t;
}

// Expects kOne / 2 already added for rounding. The filter's negative lobes can push a sum below 0
// or above 255 beside sharp edges, so the clamp is needed.
inline uint8_t clamp8(int32_t v) { return uint8_t(std::clamp(v >> kBits, 0, 255)); }

template <int CH>
void horizontal(const uint8_t* src, uint32_t in_w, uint32_t rows, uint8_t* dst, uint32_t out_w, const Taps& t) {
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + size_t(y) * in_w * CH;
    uint8_t* d = dst + size_t(y) * out_w * CH;
    for (uint32_t x = 0; x < out_w; ++x, d += CH) {
      const int16_t* w = &t.w[size_t(x) * t.stride];
      const uint8_t* p = s + size_t(t.start[x]) * CH;
      int32_t acc[CH];
      for (int c = 0; c < CH; ++c) acc[c] = kOne / 2;
      for (int k = 0, n = t.count[x]; k < n; ++k, p += CH)
        for (int c = 0; c < CH; ++c) acc[c] += p[c] * w[k];
      for (int c = 0; c < CH; ++c) d[c] = clamp8(acc[c]);
    }
  }
}

void vertical(const uint8_t* src, size_t stride, uint8_t* dst, uint32_t out_h, const Taps& t) {
  std::vector<int32_t> acc(stride);
  for (uint32_t y = 0; y < out_h; ++y) {
    // Whole rows are summed at a time, so memory is read in order. stride counts bytes, which
    // makes the channel count irrelevant here.
    std::fill(acc.begin(), acc.end(), kOne / 2);
    const int16_t* w = &t.w[size_t(y) * t.stride];
    for (int k = 0, n = t.count[y]; k < n; ++k) {
      const uint8_t* s = src + size_t(t.start[y] + k) * stride;
      int32_t wk = w[k];
      int32_t* a = acc.data();
      for (size_t i = 0; i < stride; ++i) a[i] += s[i] * wk;
    }
    uint8_t* d = dst + size_t(y) * stride;
    for (size_t i = 0; i < stride; ++i) d[i] = clamp8(acc[i]);
  }
}

void resize_plain(const Image& src, uint32_t w, uint32_t h, Image& out, Image& across) {
  // One pass alone writes straight into out.
  const Image* rows = &src;
  if (w != src.width) {
    Image& dst = h == src.height ? out : across;
    dst.reshape(w, src.height, src.channels);
    Taps th = make_taps(src.width, w);
    if (src.channels == 4) horizontal<4>(src.pixels.data(), src.width, src.height, dst.pixels.data(), w, th);
    else horizontal<3>(src.pixels.data(), src.width, src.height, dst.pixels.data(), w, th);
    rows = &dst;
  }
  // The across pass has already written to out. With neither side changing, out would be left
  // untouched, so the caller handles that case itself.
  if (h == src.height) return;
  out.reshape(w, h, src.channels);
  Taps tv = make_taps(src.height, h);
  vertical(rows->pixels.data(), size_t(w) * src.channels, out.pixels.data(), h, tv);
}

}  // namespace

void RowResizer::begin(const RowsAhead& a) {
  uint32_t w = a.w, h = a.h;
  // The target comes from the stored size but the taps from the arriving one, so rows already
  // reduced by the decoder still end at the right size.
  FitSize t = fit_size(a.stored_w, a.stored_h, limit_);
  src_w_ = w;
  src_h_ = h;
  in_ = out_row_ = 0;
  started_ = true;
  uint32_t ow = std::max<uint32_t>(t.width, 1), oh = std::max<uint32_t>(t.height, 1);
  out_.reshape(ow, oh, 3);
  if (ow != w) {
    Taps th = make_taps(w, ow);
    across_start_ = std::move(th.start), across_count_ = std::move(th.count), across_w_ = std::move(th.w);
    across_stride_ = th.stride;
  }
  if (oh == h) return;
  Taps tv = make_taps(h, oh);
  down_start_ = std::move(tv.start), down_count_ = std::move(tv.count), down_w_ = std::move(tv.w);
  down_stride_ = tv.stride;
  // Enough rows for each output row's taps, from its first to the last row any output row up to it needs.
  int32_t reach = 0, ring = 1;
  for (uint32_t y = 0; y < oh; ++y) {
    reach = std::max(reach, down_start_[y] + down_count_[y]);
    ring = std::max(ring, reach - down_start_[y]);
  }
  // Shrinking 4000 rows to 800 takes a ring of 29 rows, the longest trimmed window.
  ring_rows_ = uint32_t(ring);
  s_.across.reshape(ow, ring_rows_, 3);
  acc_.assign(size_t(ow) * 3, 0);
}

void RowResizer::row(const uint8_t* rgb) {
  if (!started_ || in_ >= src_h_) return;
  uint32_t ow = out_.width;
  bool down = out_.height != src_h_;
  // A slot is overwritten only after the output rows that needed it are made. With the height
  // unchanged there is no ring, and the row goes straight to its place in out_.
  uint8_t* dst = down ? s_.across.row(in_ % ring_rows_) : out_.row(in_);
  if (ow != src_w_) {
    const int16_t* w = across_w_.data();
    for (uint32_t x = 0; x < ow; ++x, dst += 3) {
      const int16_t* wx = w + size_t(x) * across_stride_;
      const uint8_t* p = rgb + size_t(across_start_[x]) * 3;
      int32_t a0 = kOne / 2, a1 = kOne / 2, a2 = kOne / 2;
      for (int k = 0, n = across_count_[x]; k < n; ++k, p += 3) {
        a0 += p[0] * wx[k];
        a1 += p[1] * wx[k];
        a2 += p[2] * wx[k];
      }
      dst[0] = clamp8(a0), dst[1] = clamp8(a1), dst[2] = clamp8(a2);
    }
  } else {
    std::memcpy(dst, rgb, size_t(ow) * 3);
  }
  ++in_;
  if (!down) {
    // Each input row is an output row here; complete() relies on this count as well.
    out_row_ = in_;
    return;
  }
  while (out_row_ < out_.height && uint32_t(down_start_[out_row_] + down_count_[out_row_]) <= in_) emit(out_row_++);
}

// Needs all of y's input rows still in the ring, which row() ensures by calling it as soon as the
// last one arrives. Windows cut off at the bottom edge can make the final input row release
// several outputs.
void RowResizer::emit(uint32_t y) {
  size_t stride = size_t(out_.width) * 3;
  int32_t* a = acc_.data();
  std::fill(acc_.begin(), acc_.end(), kOne / 2);
  const int16_t* w = &down_w_[size_t(y) * down_stride_];
  for (int k = 0, n = down_count_[y]; k < n; ++k) {
    const uint8_t* s = s_.across.row(uint32_t(down_start_[y] + k) % ring_rows_);
    int32_t wk = w[k];
    for (size_t i = 0; i < stride; ++i) a[i] += s[i] * wk;
  }
  uint8_t* d = out_.row(y);
  for (size_t i = 0; i < stride; ++i) d[i] = clamp8(a[i]);
}

// 6000 × 4000 within 1200 gives 1200 × 800. A very thin picture keeps at least one pixel: 6000 × 2
// gives 1200 × 1. An empty size comes back as it is, before the division.
FitSize fit_size(uint32_t w, uint32_t h, uint32_t limit) {
  if (w == 0 || h == 0 || std::max(w, h) <= limit) return {w, h};
  double ratio = std::min(double(limit) / w, double(limit) / h);
  auto side = [&](uint32_t s) { return uint32_t(std::max(1.0, std::round(s * ratio))); };
  return {side(w), side(h)};
}

Image resize_lanczos3(const Image& src, uint32_t w, uint32_t h) {
  Image out;
  ResampleScratch scratch;
  resize_lanczos3_into(src, w, h, out, scratch);
  return out;
}

void resize_lanczos3_into(const Image& src, uint32_t w, uint32_t h, Image& out, ResampleScratch& scratch) {
  w = std::max<uint32_t>(w, 1);
  h = std::max<uint32_t>(h, 1);
  if (w == src.width && h == src.height) {
    out.reshape(w, h, src.channels);
    std::copy(src.pixels.begin(), src.pixels.end(), out.pixels.begin());
  } else if (src.channels != 4) {
    resize_plain(src, w, h, out, scratch.across);
  } else {
    Image& pre = scratch.premultiplied;
    pre.reshape(src.width, src.height, 4);
    const uint8_t* s = src.pixels.data();
    uint8_t* d = pre.pixels.data();
    for (size_t i = 0, n = size_t(src.width) * src.height; i < n; ++i, s += 4, d += 4) {
      // Rounds to nearest: 200 at alpha 128 is stored as 100 and, if the filter leaves it alone,
      // comes back below as 199.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * s[3] + 127) / 255);
      d[3] = s[3];
    }
    resize_plain(pre, w, h, out, scratch.across);
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
      uint8_t* p = &out.pixels[i * 4];
      int a = p[3];
      // Colour and alpha are filtered and rounded separately, so colour can end above alpha and
      // the quotient above 255. Fully transparent pixels have no colour to recover and become
      // black.
      for (int c = 0; c < 3; ++c) p[c] = a ? uint8_t(std::min(255, (p[c] * 255 + a / 2) / a)) : 0;
    }
  }
  out.icc = src.icc;
}

}  // namespace tolv::galleries
