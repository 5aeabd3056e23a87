// Lanczos resampling (three lobes) of 8-bit pictures.
#pragma once
#include <cstdint>
#include <vector>

#include "galleries/image.h"

namespace tolv::galleries {

// A new picture of w × h (both at least 1). RGBA is filtered with premultiplied alpha so transparent
// pixels do not darken the edges; the colour profile is carried over.
Image resize_lanczos3(const Image& src, uint32_t w, uint32_t h);

// The intermediate pictures of a resize, kept by a worker from photo to photo.
struct ResampleScratch {
  Image across;          // resized across, full height
  Image premultiplied;   // RGBA sources
};
// The same into out (which must not be src), reusing out's and scratch's memory.
void resize_lanczos3_into(const Image& src, uint32_t w, uint32_t h, Image& out, ResampleScratch& scratch);

// Shrinks a picture arriving row by row to fit within limit × limit (fit_size of its stored size), keeping only
// the rows the filter still needs: the same pixels resize_lanczos3 makes of the whole picture. RGB only.
class RowResizer final : public RowSink {
 public:
  RowResizer(uint32_t limit, Image& out, ResampleScratch& scratch) : limit_(limit), out_(out), s_(scratch) {}
  void begin(const RowsAhead& ahead) override;
  void row(const uint8_t* rgb) override;
  // Every row arrived and every output row was made.
  bool complete() const { return started_ && in_ == src_h_ && out_row_ == out_.height; }

 private:
  void emit(uint32_t y);
  uint32_t limit_;
  Image& out_;
  ResampleScratch& s_;
  bool started_ = false;
  uint32_t src_w_ = 0, src_h_ = 0, ring_rows_ = 0, in_ = 0, out_row_ = 0;
  std::vector<int32_t> across_start_, across_count_, down_start_, down_count_;
  std::vector<int16_t> across_w_, down_w_;
  int across_stride_ = 0, down_stride_ = 0;
  std::vector<int32_t> acc_;
  std::vector<const uint8_t*> rows_;
};

// The size that fits a w × h picture inside limit × limit keeping its aspect ratio; never enlarges.
struct FitSize {
  uint32_t width;
  uint32_t height;
};
FitSize fit_size(uint32_t w, uint32_t h, uint32_t limit);

}  // namespace tolv::galleries
