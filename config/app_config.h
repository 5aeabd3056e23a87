// What the program is built with: identity, its one window, the updater's feed and key.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tolv::config {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text;
};
Result<SemVer> parse_semver(const std::string& text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1280, height = 820;
  int min_width = 980, min_height = 640;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
};

struct AppConfiguration {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string description;
  std::string short_name;
  std::vector<WindowConfig> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  UpdaterConfig updater;
};

Result<AppConfiguration> make_app_configuration();

inline constexpr const char* kProductName = "TOLVANDREKSA";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "com.brenvoldt.tolvandreksa";

// The per-user folders named after the identifier: configuration ($XDG_CONFIG_HOME or ~/.config),
// local data ($XDG_DATA_HOME or ~/.local/share) and cache ($XDG_CACHE_HOME or ~/.cache).
std::string config_dir();
std::string data_dir();
std::string cache_dir();

}  // namespace tolv::config
