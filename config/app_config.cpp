/*
 * Builds the program's configuration from fixed values and works out its per-user folders.
 * make_app_configuration runs the built-in version through parse_semver, so a malformed constant
 * comes back as an error instead of a configuration. The folder functions share xdg, which reads
 * the environment at each call and creates no folder.
 */
#include "config/app_config.h"

#include <cstdlib>

namespace tolv::config {

// Only the three numbers are parsed: "1.2.0-rc.1" gives 1, 2 and 0, and the tail after '-' is not
// checked.
Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  v.text = text;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t start = pos;
    unsigned long n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') n = n * 10 + (text[pos++] - '0');
    // A missing number and a leading zero both fail: "1..0" and "1.02.0" are refused, while a lone
    // "0" passes.
    if (pos == start || (pos - start > 1 && text[start] == '0') || n > 0xFFFFFFFFul)
      return fail("invalid version \"" + text + "\"");
    *parts[i] = static_cast<unsigned>(n);
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return fail("invalid version \"" + text + "\"");
      ++pos;
    }
  }
  // pre-release and build parts are carried in the text
  if (pos < text.size() && text[pos] != '-' && text[pos] != '+') return fail("invalid version \"" + text + "\"");
  return v;
}

Result<AppConfiguration> make_app_configuration() {
  AppConfiguration c;
  c.product_name = kProductName;
  TOLV_TRY(version, parse_semver(kVersion));
  c.version = version;
  c.identifier = kIdentifier;
  c.description = "Tolvandreksa: photography lead discovery";
  c.short_name = "tolvandreksa";
  WindowConfig w;
  w.title = c.product_name;
  c.windows.push_back(w);
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.png"};
  c.updater.endpoints = {"https://tolvandreksa.com/updates/latest.json"};
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzZFNjQ4N0JDODgxMzQ0QQpSV1JLTklISWUwam1kc3dYWDR1VDhHNDVLSmNC"
      "S3AyQ2tubmEwQUhHRTl0OTRvdXNDY2Z5cmJqOQo=";
  return c;
}

namespace {
std::string xdg(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  std::string base;
  // A relative value is treated like an unset or empty one: the folder under HOME is used.
  if (v && *v == '/') {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "/tmp") + "/" + fallback_under_home;
  }
  return base + "/" + kIdentifier;
}
}  // namespace

std::string config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::string data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::string cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace tolv::config
