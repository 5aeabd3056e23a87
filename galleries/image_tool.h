// The one in-process conversion routine of the photo commands, driven by a list of text arguments:
// "-s" "formatOptions" quality, "-Z" size, input, "--out" path, or "-g" property to read the size.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "galleries/image.h"
#include "galleries/resample.h"
#include "shell/result.h"

namespace tolv::galleries {

inline constexpr const char* kHeicSentence = "HEIC photos aren't supported on Windows yet. Export them as JPEG first.";

Result<std::string> run_image_tool(const std::vector<std::string>& args);

// (0, 0) when the photo cannot be read.
std::pair<uint32_t, uint32_t> image_dimensions(const std::string& path);

// Decodes a photo for the converters: the HEIC refusal, then "Couldn't read {path}: {why}"; the picture comes
// back upright, RGB, and when fit is set already shrunk with Lanczos to fit fit × fit.
Result<Image> load_photo(const std::string& path, std::optional<uint32_t> fit);

// What one worker keeps from photo to photo: a batch reuses these blocks instead of taking, faulting in and
// handing back several megabytes per photo.
struct PhotoScratch {
  std::vector<uint8_t> file;  // the photo's bytes
  Decoded decoded;
  ResampleScratch resample;
  Image spare;                   // turning upright
  std::vector<uint8_t> encoded;  // a JPEG on its way to disk
};
// load_photo into out through the worker's buffers. With full_size, every row of the full-size picture (not
// reduced on load, not yet upright) goes there too, as it is read where the decoder reads in rows; without fit
// as well, out is then left as it was when the rows went to full_size alone.
Result<void> load_photo_into(const std::string& path, std::optional<uint32_t> fit, PhotoScratch& scratch, Image& out,
                             RowSink* full_size = nullptr);

// The photo at path as a full-size JPEG at out_path, coded as its rows are read (errors as load_photo's, or the
// encoder's or system's).
Result<void> convert_photo(const std::string& path, const std::string& out_path, int quality);

bool is_heic_path(const std::string& path);
bool has_jpeg_extension(const std::string& path);  // ".jpg" or ".jpeg", any case

}  // namespace tolv::galleries
