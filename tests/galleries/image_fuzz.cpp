// libFuzzer target for the photo decoders (JPEG with its EXIF orientation and colour profile, PNG): any input
// must answer a size or an error from the header and a picture or an error from the decoder, never crash or run
// away with memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "galleries/image.h"

namespace g = tolv::galleries;

constexpr uint64_t kFuzzPixels = 4'000'000;

// A header may declare up to the decoders' limit of 200 million pixels in a few dozen bytes, and filling that many
// under the sanitizers takes seconds each: the header's answer is checked, and the decoder runs on pictures small
// enough to finish.
static bool small_enough(g::PhotoFormat format, const std::vector<uint8_t>& bytes) {
  auto size = g::probe_data(format, bytes);
  return !size || uint64_t(size->width) * size->height <= kFuzzPixels;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  g::DecodeOptions opt;
  opt.keep_alpha = data[0] & 1;
  opt.fit_within = (data[0] & 2) ? 16u : 0u;
  if (small_enough(g::PhotoFormat::jpeg, bytes)) {
    auto j = g::decode_jpeg(bytes, opt);
    if (j) g::apply_orientation(j->image, j->orientation);
  }
  if (small_enough(g::PhotoFormat::png, bytes)) {
    auto p = g::decode_png(bytes, opt);
    (void)p;
  }
  g::exif_orientation(bytes.data(), bytes.size());
  return 0;
}
