// libFuzzer target for the photo decoders (JPEG with its EXIF orientation and colour profile, PNG): any input
// must answer a picture or an error, never crash or run away with memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "galleries/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  tolv::galleries::DecodeOptions opt;
  opt.keep_alpha = data[0] & 1;
  opt.fit_within = (data[0] & 2) ? 16u : 0u;
  auto j = tolv::galleries::decode_jpeg(bytes, opt);
  if (j) tolv::galleries::apply_orientation(j->image, j->orientation);
  auto p = tolv::galleries::decode_png(bytes, opt);
  (void)p;
  tolv::galleries::exif_orientation(bytes.data(), bytes.size());
  return 0;
}
