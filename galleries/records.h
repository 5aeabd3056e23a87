// Argument and answer records of the photo commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "shell/answer.h"
#include "shell/records.h"

namespace tolv::galleries {

// Argument records come from the bridge.
using shell::ResizeJob;
using shell::WatermarkSpec;
using shell::ZipItem;

// Answer records, written for the responder with their fields in this order.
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

inline shell::JsonOut to_json_value(const ImageFile& f) {
  shell::JsonOut j;
  j["path"] = f.path;
  j["name"] = f.name;
  j["bytes"] = f.bytes;
  j["modified"] = f.modified;
  return j;
}
inline shell::JsonOut to_json_value(const ResizedImage& r) {
  shell::JsonOut j;
  j["key"] = r.key;
  j["large"] = r.large;
  j["thumb"] = r.thumb;
  j["full"] = r.full ? shell::JsonOut(*r.full) : shell::JsonOut(nullptr);
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}
inline shell::JsonOut to_json_value(const ZipResult& z) {
  shell::JsonOut j;
  j["path"] = z.path;
  j["bytes"] = z.bytes;
  return j;
}

}  // namespace tolv::galleries
