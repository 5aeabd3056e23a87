#include <cstdlib>
#include <filesystem>

#include "clients/commands.h"
#include "shell/atomic_write.h"
#include "store/commands.h"

namespace tolv::clients {

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool has_parent_step(const std::string& p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (p.compare(start, slash - start, "..") == 0 && slash - start == 2) return true;
    start = slash + 1;
  }
  return false;
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> decode_base64(std::string_view in) {
  if (in.size() % 4 != 0) return fail("Invalid input length.");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if (c == '=' && last && k >= 2) {
        // Padding only at the very end, and nothing but padding after it.
        if (k == 2 && in[i + 3] != '=')
          return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i + k) + ".");
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = b64_value(c)) < 0)
        return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i + k) + ".");
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits below the last full byte must be zero, so every text decodes from exactly one encoding.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) {
      size_t at = i + 3 - pad;
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[at])) + ", offset " +
                  std::to_string(at) + ".");
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

Result<std::string> save_file(const std::string& path_arg, const std::string& base64) {
  const std::string path = store::expand_home(trim(path_arg));
  // Any ".." step could climb out of the folder the caller meant, so such paths are refused outright.
  if (path.empty() || path[0] != '/' || has_parent_step(path)) return fail("That file path isn't complete.");
  TOLV_TRY(bytes, decode_base64(base64));

  const fs::path p(path);
  const fs::path parent = p.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Couldn't make " + parent.string() + ": " + ec.message());
  }
  auto w = shell::write_file_atomic(p, bytes);
  if (!w) return fail("Couldn't save " + path + ": " + w.error());
  return path;
}

}  // namespace tolv::clients
