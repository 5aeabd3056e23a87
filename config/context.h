// Everything the program knows about itself when it starts, built once on the start-up thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/embedded.h"

namespace tolv::config {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // four bytes a pixel, rows top to bottom
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct IconImage {
  int size;
  const unsigned char* png;
  size_t png_size;
};

struct ApplicationContext {
  AppConfiguration config;
  EmbeddedFiles assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  std::vector<IconImage> icon_group;  // every image of the window icon group, for the window manager
};

// The window icon group built into the executable (empty when it was built without one).
std::vector<IconImage> builtin_icon_group();

// The icon at the system's standard size (a size that is not positive becomes 32): the image of that
// size from the group, else the next larger one scaled down. Nothing when the group is empty or broken.
std::optional<RgbaImage> load_window_icon(const std::vector<IconImage>& group, int system_size);

Result<ApplicationContext> make_context(EmbeddedFiles assets);

}  // namespace tolv::config
