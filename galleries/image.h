// In-memory pictures, their JPEG/PNG coding and the decoding of TIFF, WebP and HEIC.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::galleries {

// Makes room for n bytes in v before they are first written, with huge pages where the room is large (a
// worker's first photo otherwise faults its tens of megabytes in page by page). Memory held is kept.
void reserve_large(std::vector<uint8_t>& v, size_t n);

// 8 bits per channel, interleaved; 3 channels (RGB) or 4 (RGBA, straight alpha).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> icc;  // an RGB colour profile to carry into written copies (empty: none)

  Image() = default;
  Image(uint32_t w, uint32_t h, int ch) : width(w), height(h), channels(ch), pixels(size_t(w) * h * ch, 0) {}
  // Takes the size w × h with ch channels for pixels about to be overwritten, keeping the memory already held.
  void reshape(uint32_t w, uint32_t h, int ch) {
    width = w;
    height = h;
    channels = ch;
    reserve_large(pixels, size_t(w) * h * ch);
    pixels.resize(size_t(w) * h * ch);
  }
  uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * width * channels; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * width * channels; }
};

// Pictures above this many pixels are refused before any pixel memory is taken.
inline constexpr uint64_t kMaxPixels = 200'000'000;
// The decoders' sentence for a picture above kMaxPixels.
std::string too_large_text(uint64_t w, uint64_t h);

// Takes a picture's rows top to bottom in place of a whole-picture buffer, so a large photo is never held whole.
struct RowsAhead {
  uint32_t stored_w = 0, stored_h = 0;  // the stored size, before any reduction on load
  uint32_t w = 0, h = 0;                // the size of the rows to come
  const std::vector<uint8_t>* icc = nullptr;  // the picture's RGB colour profile, if it carries one
  int orientation = 1;                        // the EXIF orientation still to apply once all rows are in
};
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin(const RowsAhead& ahead) = 0;  // before the first row
  virtual void row(const uint8_t* rgb) = 0;        // w × 3 bytes
};

// Hands each row to two sinks.
class RowFanOut final : public RowSink {
 public:
  RowFanOut(RowSink& a, RowSink& b) : a_(a), b_(b) {}
  void begin(const RowsAhead& ahead) override { a_.begin(ahead), b_.begin(ahead); }
  void row(const uint8_t* rgb) override { a_.row(rgb), b_.row(rgb); }

 private:
  RowSink& a_;
  RowSink& b_;
};

struct DecodeOptions {
  bool keep_alpha = false;  // RGBA out (alpha 255 where the file has none); else RGB with alpha dropped
  // When set, the caller will shrink the picture to fit this many pixels on its longer side, so a JPEG may be
  // decoded already reduced (DCT scaling) to no less than that size; 0 decodes at full size.
  uint32_t fit_within = 0;
  // With RGB out, a decoder that can read this file in rows hands them here and leaves the picture empty
  // (Decoded::streamed); one that can't fills the picture as without it.
  RowSink* rows = nullptr;
};

struct Decoded {
  Image image;
  uint32_t source_width = 0;  // the stored size before any reduction on load (and before orientation)
  uint32_t source_height = 0;
  int orientation = 1;  // EXIF orientation still to apply (1 = none); see apply_orientation
  bool streamed = false;  // the rows went to DecodeOptions::rows; image holds only the colour profile
};

// Decoders answer the decoder's message alone; callers add their own words.
Result<Decoded> decode_jpeg(const std::vector<uint8_t>& data, const DecodeOptions& opt = {});
Result<Decoded> decode_png(const std::vector<uint8_t>& data, const DecodeOptions& opt = {});
Result<Decoded> decode_tiff(const std::vector<uint8_t>& data, const DecodeOptions& opt = {});
// The same read from an open file of size bytes, as the decoder asks for its parts.
Result<Decoded> decode_tiff_fd(int fd, uint64_t size, const DecodeOptions& opt = {});
Result<Decoded> decode_webp(const std::vector<uint8_t>& data, const DecodeOptions& opt = {});
Result<Decoded> decode_heif(const std::vector<uint8_t>& data, const DecodeOptions& opt = {});

enum class PhotoFormat { jpeg, png, tiff, webp, heif, unknown };
// The format by the file's first bytes.
PhotoFormat sniff_format(const std::vector<uint8_t>& data);

// By the file's first bytes (JPEG, PNG, TIFF, WebP, HEIC/HEIF); a file of none of these by extension
// (".png" is PNG, everything else is read as JPEG), reading the whole file.
Result<Decoded> decode_file(const std::string& path, const DecodeOptions& opt = {});
// The same into buffers kept by the caller: the file's bytes land in data and a JPEG's pixels in out.image, both
// reusing the memory they already hold, so a batch of photos does not take and fault in fresh blocks per photo.
Result<void> decode_file_into(const std::string& path, const DecodeOptions& opt, std::vector<uint8_t>& data,
                              Decoded& out);

// The upright size from the file's header alone (no pixels decoded).
struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
Result<PictureSize> probe_file(const std::string& path);
// The same for data already read, in the given format (unknown is read as JPEG).
Result<PictureSize> probe_data(PhotoFormat format, const std::vector<uint8_t>& data);
// The same for TIFF, WebP and HEIC/HEIF data.
Result<PictureSize> probe_other(PhotoFormat format, const std::vector<uint8_t>& data);

// Turns the pixels so they show upright (EXIF orientation 1..8).
void apply_orientation(Image& img, int orientation);
// The same, turning through spare (which keeps the old buffer for the next photo).
void apply_orientation(Image& img, int orientation, Image& spare);

Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality);
// Writes a new file at path (truncating): JPEG at quality.
Result<void> write_jpeg_file(const std::string& path, const Image& img, int quality);
// The same, coding into a buffer the caller keeps from photo to photo.
Result<void> write_jpeg_file(const std::string& path, const Image& img, int quality, std::vector<uint8_t>& encoded);
// The JPEG into out, replacing what it held but keeping its memory.
Result<void> encode_jpeg_into(const Image& img, int quality, std::vector<uint8_t>& out);

// Codes a JPEG from rows as they arrive, the same bytes write_jpeg_file makes of the whole picture, so a full-size
// copy needs no full-size picture; one still to be turned upright is gathered whole and turned first. The file is
// written by finish; a copy never finished writes nothing.
class JpegRowWriter final : public RowSink {
 public:
  JpegRowWriter(std::string path, int quality, std::vector<uint8_t>& encoded);
  ~JpegRowWriter() override;
  void begin(const RowsAhead& ahead) override;
  void row(const uint8_t* rgb) override;
  // After the last row: the file written, or the encoder's or system's error.
  Result<void> finish();

 private:
  struct Coder;
  std::string path_;
  int quality_;
  std::vector<uint8_t>& encoded_;
  Coder* coder_ = nullptr;
  Image gathered_;  // a picture to turn, whole
  int orientation_ = 1;
  uint32_t rows_ = 0, expected_ = 0;
  std::string error_;
};

Result<std::vector<uint8_t>> read_whole_file(const std::string& path);
// The whole file into data, replacing what it held but keeping its memory.
Result<void> read_file_into(const std::string& path, std::vector<uint8_t>& data);

// The EXIF orientation tag of a JPEG's APP1 segment body ("Exif\0\0" + TIFF), 1 when absent or unreadable.
int exif_orientation(const uint8_t* app1, size_t len);

Image to_rgb(Image img);   // drops alpha (stored colours stay)
Image to_rgba(Image img);  // adds opaque alpha

}  // namespace tolv::galleries
