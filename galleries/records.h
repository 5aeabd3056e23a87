// Argument and answer records of the photo commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "shell/args.h"

namespace tolv::galleries {

// Argument records. The shared bridge header will hold these; until then they live here.
struct WatermarkSpec {
  std::string kind;
  std::string text;
  std::string logo;
  bool white = false;
  double opacity = 0;
  std::string layout;
  double angle = 30;
  double spacing = 1;
  static constexpr std::string_view kRecord = "WatermarkSpec";
  static auto fields() {
    using shell::field;
    using shell::field_or_default;
    return std::make_tuple(field("kind", &WatermarkSpec::kind), field("text", &WatermarkSpec::text),
                           field("logo", &WatermarkSpec::logo), field("white", &WatermarkSpec::white),
                           field("opacity", &WatermarkSpec::opacity), field("layout", &WatermarkSpec::layout),
                           field_or_default("angle", &WatermarkSpec::angle),
                           field_or_default("spacing", &WatermarkSpec::spacing));
  }
};

struct ResizeJob {
  std::string src;
  std::string key;
  static constexpr std::string_view kRecord = "ResizeJob";
  static auto fields() {
    return std::make_tuple(shell::field("src", &ResizeJob::src), shell::field("key", &ResizeJob::key));
  }
};

struct ZipItem {
  std::string src;
  std::string name;
  static constexpr std::string_view kRecord = "ZipItem";
  static auto fields() {
    return std::make_tuple(shell::field("src", &ZipItem::src), shell::field("name", &ZipItem::name));
  }
};

// Answer records; `nlohmann::json(value)` writes them for the responder.
struct ImageFile {
  std::string path;
  std::string name;
  uint64_t bytes = 0;
  uint64_t modified = 0;
};

struct ResizedImage {
  std::string key;
  std::string large;
  std::string thumb;
  std::optional<std::string> full;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ZipResult {
  std::string path;
  uint64_t bytes = 0;
};

inline void to_json(nlohmann::json& j, const ImageFile& f) {
  j = {{"path", f.path}, {"name", f.name}, {"bytes", f.bytes}, {"modified", f.modified}};
}
inline void to_json(nlohmann::json& j, const ResizedImage& r) {
  j = {{"key", r.key}, {"large", r.large}, {"thumb", r.thumb}, {"full", nullptr}, {"width", r.width},
       {"height", r.height}};
  if (r.full) j["full"] = *r.full;
}
inline void to_json(nlohmann::json& j, const ZipResult& z) { j = {{"path", z.path}, {"bytes", z.bytes}}; }

}  // namespace tolv::galleries
