/*
 * Decodes and checks UTF-8, and tests archive entry names. utf8_decode_at reads one sequence and
 * needs i < s.size(); valid_utf8 steps through the text with it. utf8_lossy uses utf8_length_at
 * instead, since it must know how many bytes to skip.
 */
#include "shell/text_checks.h"

#include <cstdint>

namespace tolv::shell {

size_t utf8_decode_at(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    // Narrower bounds for the second byte refuse overlong forms (E0 80 80) and, below, surrogates
    // (ED A0 80 would be U+D800).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
    // C3 A9: 0x03 shifted by six is 0xC0, and 0x29 makes it U+00E9.
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

bool valid_utf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_decode_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool unsafe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    if (sep == std::string_view::npos) sep = name.size();
    // Only a whole step counts: "a/.." is refused, "a..b" is not.
    if (name.substr(start, sep - start) == "..") return true;
    start = sep + 1;
  }
  return false;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The longest start of a valid sequence becomes one U+FFFD, as the Unicode standard recommends.
  for (size_t i = 0; i < s.size();) {
    bool valid = false;
    const size_t n = utf8_length_at(s, i, valid);
    if (valid) out.append(s.substr(i, n));
    else out += "\xEF\xBF\xBD";
    // n is at least 1 even for a broken sequence, so the loop always advances.
    i += n;
  }
  return out;
}

}  // namespace tolv::shell
