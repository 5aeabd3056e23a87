// The proof watermark: the photographer's outlined text or logo, once in the middle or repeated in a brick
// pattern, turned and blended into the photo.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

#include "galleries/image.h"
#include "galleries/records.h"
#include "shell/result.h"

namespace tolv::galleries {

// What a spec needs loaded before any photo is touched; read-only afterwards, so one source can serve
// several photos drawn at once.
struct MarkSource {
  bool is_logo = false;
  Image logo;  // RGBA, already whitened when the WatermarkSpec asks for it
  std::shared_ptr<const std::vector<uint8_t>> font_file;  // a font read from disk, or null for the built-in one
  const uint8_t* font_data = nullptr;
  size_t font_size = 0;
  int face_index = 0;
  std::string text;  // trimmed
  // Marks already built for a photo size within this job (photos of one shoot mostly share a size).
  struct Built;
  std::shared_ptr<Built> built;
};

Result<MarkSource> load_mark(const WatermarkSpec& spec);

// Draws into an RGB photo in place.
void draw_watermark(Image& photo, const MarkSource& source, const WatermarkSpec& spec);

// Blends an RGBA mark into an RGB photo with its top-left corner at (x, y), which may lie outside.
void blend_mark(Image& photo, const Image& mark, int64_t x, int64_t y, float strength);

// Reads the photo at path, draws the mark and writes it back as a JPEG of quality 80.
Result<void> watermark_file(const std::string& path, const MarkSource& source, const WatermarkSpec& spec);

// The mark itself before layout and turning (exposed for tests): the text mark's canvas or the scaled logo.
Image build_mark(uint32_t photo_width, uint32_t photo_height, const MarkSource& source, const WatermarkSpec& spec);

// Text measuring at a scale (the line height in pixels), exposed for tests.
struct TextSize {
  uint32_t width;
  uint32_t height;
};
TextSize measure_text(const MarkSource& source, double scale);

}  // namespace tolv::galleries
