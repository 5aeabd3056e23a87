/*
 * Reads photos into upright RGB pixels and runs the text-argument tool built on that.
 * load_photo_into does the real work: the decoder either hands rows to sinks as it reads, or
 * leaves a whole picture in the scratch, which is then converted to RGB, shrunk if asked and moved
 * to out. load_photo wraps it with scratch of its own, while convert_photo passes a JPEG writer as
 * the row sink. run_image_tool chooses between probing, converting and shrinking, and
 * image_dimensions parses the text it returns.
 */
#include "galleries/image_tool.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "galleries/resample.h"
#include "shell/ascii.h"
#include "shell/trim.h"

namespace tolv::galleries {

namespace {

std::string extension(const std::string& path) {
  auto slash = path.find_last_of('/');
  // The folder part goes first, so a dot in it is not taken for an extension: "a.b/photo" gives
  // "", and "a.b/IMG.HEIC" gives "heic".
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : shell::ascii_lower(name.substr(dot + 1));
}

// Digits only, an optional leading "+", at most max.
std::optional<uint64_t> read_whole(const std::string& s, uint64_t max) {
  size_t i = s.size() > 0 && s[0] == '+' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + uint64_t(s[i] - '0');
    // Checked at every digit, so v is at most max before the next multiplication and can't
    // overflow with the limits used here: "256" against 255 stops at its third digit.
    if (v > max) return std::nullopt;
  }
  return v;
}

}  // namespace

bool is_heic_path(const std::string& path) {
  auto e = extension(path);
  return e == "heic" || e == "heif";
}

bool has_jpeg_extension(const std::string& path) {
  auto l = shell::ascii_lower(path);
  auto ends = [&](const char* t) {
    std::string tail(t);
    // The length test comes first, since the unsigned subtraction would wrap for a path shorter
    // than the ending.
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends(".jpg") || ends(".jpeg");
}

Result<Image> load_photo(const std::string& path, std::optional<uint32_t> fit) {
  PhotoScratch scratch;
  Image img;
  if (auto r = load_photo_into(path, fit, scratch, img); !r) return r.failure();
  return img;
}

Result<void> load_photo_into(const std::string& path, std::optional<uint32_t> fit, PhotoScratch& s, Image& out,
                             RowSink* full_size) {
  DecodeOptions opt;
  uint32_t limit = fit ? std::max<uint32_t>(*fit, 1) : 0;
  // With full_size set the decoder must not reduce the picture, because that sink is promised the
  // full-size rows.
  if (fit && !full_size) opt.fit_within = limit;
  // Shrunk as the rows arrive, where the decoder can hand them over, so the full-size picture is never held.
  RowResizer shrink(limit, out, s.resample);
  RowFanOut both(shrink, *(full_size ? full_size : static_cast<RowSink*>(&shrink)));
  if (fit) opt.rows = full_size ? static_cast<RowSink*>(&both) : &shrink;
  else opt.rows = full_size;
  auto d = decode_file_into(path, opt, s.file, s.decoded);
  // HEIC is decoded like the rest; one the decoder can't read gets the export-as-JPEG advice.
  if (!d && is_heic_path(path)) return fail(kHeicSentence);
  if (!d) return fail("Couldn't read " + path + ": " + d.error());
  if (s.decoded.streamed && !fit) return {};  // every row went to full_size
  if (s.decoded.streamed) {
    // Success from the decoder is not taken as proof that every row came; the resizer's own counts
    // decide.
    if (!shrink.complete()) return fail("Couldn't read " + path + ": the file ends before its picture does");
    out.icc = s.decoded.image.icc;
    apply_orientation(out, s.decoded.orientation, s.spare);
    return {};
  }
  Image& img = s.decoded.image;
  if (img.channels != 3) img = to_rgb(std::move(img));
  if (full_size) {
    // Fed before the swap below takes img's pixels away. Stored and arriving sizes are given as
    // equal, since fit_within stays unset when there is a full_size.
    full_size->begin({img.width, img.height, img.width, img.height, &img.icc, s.decoded.orientation});
    for (uint32_t y = 0; y < img.height; ++y) full_size->row(img.row(y));
  }
  FitSize t{img.width, img.height};
  // Measured from the source size, since the decoder may already have reduced img: 6000 × 4000
  // with fit 1200 gives 1200 × 800 whatever size img has.
  if (fit) t = fit_size(s.decoded.source_width, s.decoded.source_height, *fit);
  if (t.width != img.width || t.height != img.height) resize_lanczos3_into(img, t.width, t.height, out, s.resample);
  else std::swap(out, img);  // out's old buffer takes the next decode
  apply_orientation(out, s.decoded.orientation, s.spare);
  return {};
}

Result<void> convert_photo(const std::string& path, const std::string& out_path, int quality) {
  PhotoScratch s;
  Image whole;
  JpegRowWriter copy(out_path, quality, s.encoded);
  // The rows reach copy whether or not the decoder streams. whole is filled only when it doesn't,
  // and is then discarded.
  if (auto r = load_photo_into(path, std::nullopt, s, whole, &copy); !r) return r.failure();
  return copy.finish();
}

Result<std::string> run_image_tool(const std::vector<std::string>& args) {
  bool properties = false;
  int quality = 90;
  std::optional<uint32_t> limit;
  std::optional<std::string> input, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-g") {
      properties = true;
      ++i;
    } else if (a == "-s") {
      if (i + 1 < args.size() && args[i + 1] == "formatOptions") {
        quality = 90;
        // A value that is not a whole number up to 255 leaves 90 in force, even after an earlier
        // valid one.
        if (i + 2 < args.size())
          if (auto q = read_whole(args[i + 2], 255)) quality = int(*q);
      }
      i += 2;
    } else if (a == "-Z") {
      // A later -Z replaces an earlier one even when its value can't be read, which leaves no
      // limit at all.
      limit.reset();
      if (i + 1 < args.size())
        if (auto z = read_whole(args[i + 1], UINT32_MAX)) limit = uint32_t(*z);
      ++i;
    } else if (a == "--out") {
      if (i + 1 < args.size()) output = args[i + 1];
      else output.reset();
      ++i;
    } else {
      input = a;
    }
  }
  if (!input) return fail("No file given");
  if (properties) {
    auto size = probe_file(*input);
    if (!size && is_heic_path(*input)) return fail(kHeicSentence);
    if (!size) return fail("Couldn't read " + *input + ": " + size.error());
    return *input + "\n  pixelWidth: " + std::to_string(size->width) + "\n  pixelHeight: " +
           std::to_string(size->height) + "\n";
  }
  // Without a size limit the copy is coded as the rows are read.
  if (!limit && output) {
    if (auto r = convert_photo(*input, *output, quality); !r) return r.failure();
    return std::string();
  }
  TOLV_TRY(img, load_photo(*input, limit));
  // Tested after loading, so an unreadable photo is reported ahead of a missing output.
  if (!output) return fail("No output file given");
  if (auto w = write_jpeg_file(*output, img, quality); !w) return w.failure();
  return std::string();
}

std::pair<uint32_t, uint32_t> image_dimensions(const std::string& path) {
  auto r = run_image_tool({"-g", "pixelWidth", "-g", "pixelHeight", path});
  std::string text = r ? r.value() : std::string();
  uint32_t w = 0, h = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = std::string(shell::trim(line));
    // Called only once the label has matched, so substr(n) stays inside the line; n is the label's
    // length with its colon, 11 or 12. An unreadable number gives 0.
    auto value = [&](size_t n) { return uint32_t(read_whole(std::string(shell::trim(std::string_view(line).substr(n))), UINT32_MAX).value_or(0)); };
    if (line.rfind("pixelWidth:", 0) == 0) w = value(11);
    else if (line.rfind("pixelHeight:", 0) == 0) h = value(12);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return {w, h};
}

}  // namespace tolv::galleries
