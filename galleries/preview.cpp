// watermark_preview and the kept copy of a picked watermark logo.
#include <algorithm>
#include <chrono>
#include <cctype>

#include "galleries/commands.h"
#include "galleries/image_tool.h"
#include "galleries/watermark.h"
#include "shell/ascii.h"
#include "shell/base64.h"

namespace tolv::galleries {

namespace fs = std::filesystem;

namespace {

// A made-up picture, bright at the top left and dark at the bottom right. Red runs from 235 down
// to 15, with green and blue 4 and 10 below it for a slightly warm tone.
Image sample_picture() {
  Image img(1200, 800, 3);
  for (uint32_t y = 0; y < 800; ++y) {
    uint8_t* p = img.row(y);
    for (uint32_t x = 0; x < 1200; ++x, p += 3) {
      double v = std::clamp(235.0 - x / 1200.0 * 205.0 - y / 800.0 * 15.0, 0.0, 255.0);
      int iv = int(v);
      p[0] = uint8_t(iv);
      p[1] = uint8_t(std::max(0, iv - 4));
      p[2] = uint8_t(std::max(0, iv - 10));
    }
  }
  return img;
}

}  // namespace

Result<std::string> watermark_preview(const WatermarkSpec& spec, const std::optional<std::string>& src) {
  // The mark loads first, so a bad one fails before any photo is decoded.
  TOLV_TRY(mark, load_mark(spec));
  Image picture;
  if (!src || src->empty()) {
    picture = sample_picture();
  } else {
    // Scaled in memory: previews running at once share no file.
    auto img = load_photo(*src, 1200);
    if (!img) return fail("Couldn't open " + *src + ": " + img.error());
    picture = std::move(img).value();
  }
  draw_watermark(picture, mark, spec);
  TOLV_TRY(jpeg, encode_jpeg(picture, 82));
  return "data:image/jpeg;base64," + shell::base64_encode(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}

Result<std::string> keep_watermark_logo(const fs::path& data_folder, const std::string& picked) {
  // Decoded only as a test, before anything is deleted, so a file that can't be read leaves the
  // kept logo in place.
  if (auto d = decode_file(picked); !d) return fail("Couldn't read that file as an image: " + d.error());
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return fail(ec.message());
  const std::string low = shell::ascii_lower(picked);
  // The name alone decides: LOGO.PNG gives png, every other ending gives jpg.
  const char* ext = low.size() >= 4 && low.compare(low.size() - 4, 4, ".png") == 0 ? "png" : "jpg";
  // A listing error just ends the sweep, since copy_file sets ec afresh.
  for (fs::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 13 && name.rfind("watermark-logo", 0) == 0) {
      // An old logo that can't be removed stays behind without failing the call.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Two picks in the same second with the same suffix share a name, which overwrite_existing
  // allows. A clock set before 1970 counts as 0.
  fs::path copy = data_folder / ("watermark-logo-" + std::to_string(std::max<int64_t>(0, secs.count())) + "." + ext);
  fs::copy_file(picked, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return copy.string();
}

}  // namespace tolv::galleries
