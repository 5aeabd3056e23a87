// The front end, stored Brotli-compressed inside the executable, and how a request path finds its file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::config {

struct EmbeddedFile {
  const char* key;  // "/index.html", "/assets/index-….js"
  const unsigned char* data;
  size_t packed_size;
  size_t size;
};

struct EmbeddedTable {
  const EmbeddedFile* files;
  size_t count;
  const int* slots;  // perfect hash: slot -> file index or -1
  size_t slot_count;
  uint32_t seed;
  const char* const* script_hashes;  // "'sha256-…'", ascending
  size_t script_hash_count;
};

struct Asset {
  std::string key;
  std::string bytes;
  std::string content_type;
};

class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(const EmbeddedTable& table) : t_(&table) {}

  // Uncompressed bytes of one file, or nothing when the key is not in the table (or does not decode).
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::vector<std::string> keys() const;
  std::vector<std::string> script_hashes() const;

  // Serves a request of the web view: `url` is the full address, `origin` the app's origin
  // ("tolv://localhost"). Follows the lookup chain path, path.html, path/index.html, index.html.
  std::optional<Asset> serve(std::string_view url, std::string_view origin) const;

 private:
  const EmbeddedFile* find(std::string_view key) const;
  const EmbeddedTable* t_;
};

// The request path as the lookup chain sees it: address cut at "?" / "#", origin removed, one trailing
// "/" removed, percent-escapes decoded (invalid UTF-8 becomes U+FFFD), leading "/" removed.
std::string request_path(std::string_view url, std::string_view origin);
std::string content_type_for(std::string_view key);

// The hash the table's slots are laid out by (the build step computes the same).
uint32_t embedded_hash(std::string_view key, uint32_t seed);

// The table built into this executable from the front end's build output.
const EmbeddedTable& builtin_table();

}  // namespace tolv::config
