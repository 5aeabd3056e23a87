#include "publish/text.h"

#include <array>
#include <cstdint>

namespace tolv::publish {

namespace {

bool is_space_cp(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}


bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string_view trim_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp;
    size_t n = shell::utf8_decode_at(s, start, cp);
    if (n == 0 || !is_space_cp(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    uint32_t cp;
    size_t n = shell::utf8_decode_at(s, k, cp);
    if (n == 0 || k + n != end || !is_space_cp(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string clean_host(std::string_view typed) {
  std::string_view h = trim_space(typed);
  for (std::string_view scheme : {"sftp://", "ssh://", "ftps://", "ftp://"})
    while (starts_with(h, scheme)) h.remove_prefix(scheme.size());
  auto cut = h.find_first_of(":/");
  if (cut != std::string_view::npos) h = h.substr(0, cut);
  return std::string(h);
}

std::string remote_join(std::string_view base, std::string_view rel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (base.empty()) return std::string(rel);
  std::string out(base);
  out += '/';
  out += rel;
  return out;
}

bool has_dotdot(std::string_view path) { return path.find("..") != std::string_view::npos; }

Result<std::string> decode_base64(std::string_view text) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  auto symbol_error = [](size_t at, unsigned char b) {
    return fail("Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(at) + ".");
  };

  size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  for (size_t i = 0; i < data_end; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (table[b] < 0) return symbol_error(i, b);
  }
  // After the first "=" only padding may follow.
  for (size_t i = data_end; i < text.size(); ++i)
    if (text[i] != '=') {
      auto b = static_cast<unsigned char>(text[i]);
      return table[b] < 0 ? symbol_error(i, b) : symbol_error(data_end, '=');
    }
  size_t pad = text.size() - data_end;
  size_t rem = data_end % 4;
  if (rem == 1) return fail("Invalid input length.");
  if (pad > 0 && rem == 0) return symbol_error(data_end, '=');
  if ((rem == 0 && pad != 0) || (rem == 2 && pad != 2) || (rem == 3 && pad != 1)) return fail("Invalid padding");

  std::string out;
  out.reserve(data_end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_end; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(table[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits of the last symbol must be zero, or the text was cut or altered.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_end - 1])) + ", offset " +
                std::to_string(data_end - 1) + ".");
  return out;
}


}  // namespace tolv::publish
