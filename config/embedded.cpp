/*
 * Finds embedded front-end files by key and unpacks them on demand. serve turns a web view address
 * into a path with request_path, tries a fixed order of keys and returns the bytes with a content
 * type. Lookups go through a perfect hash, so a single slot decides and there is no probing.
 * EmbeddedFiles keeps only a pointer to its table, which must outlive it.
 */
#include "config/embedded.h"

#include <brotli/decode.h>

#include "shell/text_checks.h"

namespace tolv::config {

namespace generated {
extern const EmbeddedTable kTable;
}

const EmbeddedTable& builtin_table() { return generated::kTable; }

namespace {

// Must match fnv1a() in tools/embed.mjs.
uint32_t fnv1a(std::string_view key, uint32_t seed) {
  uint32_t h = 0x811c9dc5u ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

uint32_t embedded_hash(std::string_view key, uint32_t seed) { return fnv1a(key, seed); }

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
  if (t_->slot_count == 0) return nullptr;
  int idx = t_->slots[fnv1a(key, t_->seed) % t_->slot_count];
  if (idx < 0) return nullptr;
  const EmbeddedFile& f = t_->files[idx];
  // An unknown key can still hash to an occupied slot, so the stored key has to be compared.
  return key == f.key ? &f : nullptr;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view key) const {
  const EmbeddedFile* f = find(key);
  if (!f) return std::nullopt;
  std::string out(f->size, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(f->packed_size, f->data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != f->size)
    return std::nullopt;
  return out;
}

std::vector<std::string> EmbeddedFiles::keys() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < t_->count; ++i) out.emplace_back(t_->files[i].key);
  return out;
}

std::vector<std::string> EmbeddedFiles::script_hashes() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < t_->script_hash_count; ++i)
    if (t_->script_hashes[i]) out.emplace_back(t_->script_hashes[i]);
  return out;
}

std::string request_path(std::string_view url, std::string_view origin) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path; a cut-off "%4" at the end stays as written, as does
    // "%zz".
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += path[i];
  }
  // Has to follow the decoding, since an escape such as %FF can bring in invalid UTF-8.
  decoded = shell::utf8_lossy(decoded);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".js")) return "text/javascript";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<Asset> EmbeddedFiles::serve(std::string_view url, std::string_view origin) const {
  std::string path = request_path(url, origin);
  if (path.empty()) path = "index.html";
  // "about" tries "/about", "/about.html", "/about/index.html" and then "/index.html", so an
  // unknown path gets the index page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (!contains(key)) continue;
    auto bytes = get(key);
    // A file that is present but does not unpack ends the search; later candidates are not tried.
    if (!bytes) return std::nullopt;
    return Asset{key, std::move(*bytes), content_type_for(key)};
  }
  return std::nullopt;
}

}  // namespace tolv::config
