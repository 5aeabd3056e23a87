// Small checks on outside text shared by several folders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::shell {

// Length of the valid UTF-8 sequence starting at s[i] (0 when invalid: overlong, surrogate, above U+10FFFF or
// cut short), with its code point.
size_t utf8_decode_at(std::string_view s, size_t i, uint32_t& cp);

// Length of the UTF-8 sequence starting at s[i], with valid set; for an invalid one valid is false and the length
// is that of its longest valid start (at least 1), which a lossy reading makes one U+FFFD. Inline: the JSON
// writers call it for every character outside ASCII.
inline size_t utf8_length_at(std::string_view s, size_t i, bool& valid) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  valid = true;
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;  // 0: cut short
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
      valid = false;
      return k;
    }
  }
  return n;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF (NUL is allowed).
bool valid_utf8(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (the longest start of a sequence counts as one).
std::string utf8_lossy(std::string_view s);

// True when an archive entry's name could reach outside a folder it was unpacked into:
// empty, absolute, a drive letter, or a ".." step (with "/" or "\" as separators).
bool unsafe_entry_name(std::string_view name);

}  // namespace tolv::shell
