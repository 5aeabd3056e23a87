// Lanczos resampling (three lobes) of 8-bit pictures.
#pragma once
#include <cstdint>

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

// The size that fits a w × h picture inside limit × limit keeping its aspect ratio; never enlarges.
struct FitSize {
  uint32_t width;
  uint32_t height;
};
FitSize fit_size(uint32_t w, uint32_t h, uint32_t limit);

}  // namespace tolv::galleries
