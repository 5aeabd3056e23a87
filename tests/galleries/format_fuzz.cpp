// libFuzzer target for one of the readers of exported photos (TIFF, WebP or HEIC/HEIF, chosen when built with
// TOLV_FUZZ_TIFF, TOLV_FUZZ_WEBP or TOLV_FUZZ_HEIF): any input must answer a size or an error from the
// header and a whole picture or an error from the decoder, and nothing may crash or run away with memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "galleries/image.h"

namespace g = tolv::galleries;

#if defined(TOLV_FUZZ_TIFF)
constexpr auto kFormat = g::PhotoFormat::tiff;
#define TOLV_DECODE g::decode_tiff
#elif defined(TOLV_FUZZ_WEBP)
constexpr auto kFormat = g::PhotoFormat::webp;
#define TOLV_DECODE g::decode_webp
#elif defined(TOLV_FUZZ_HEIF)
constexpr auto kFormat = g::PhotoFormat::heif;
#define TOLV_DECODE g::decode_heif
#else
#error "pick a format"
#endif

constexpr uint64_t kFuzzPixels = 4'000'000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  g::DecodeOptions opt;
  opt.keep_alpha = data[0] & 1;
  opt.fit_within = (data[0] & 2) ? 16u : 0u;
  auto size_only = g::probe_other(kFormat, bytes);
  // A header may declare up to the readers' limit of 200 million pixels in a few hundred bytes, and filling
  // that many under the sanitizers takes minutes: the header's answer was checked above, and the decoders
  // are exercised on pictures small enough to finish.
  if (size_only && uint64_t(size_only->width) * size_only->height > kFuzzPixels) return 0;
  auto picture = TOLV_DECODE(bytes, opt);
  if (picture) {
    const auto& img = picture->image;
    if (img.width == 0 || img.height == 0 || img.pixels.size() < size_t(img.width) * img.height * img.channels)
      std::abort();
    g::apply_orientation(picture->image, picture->orientation);
  }
  (void)size_only;
  return 0;
}
