/*
 * Trims UTF-8 text by whole code points, first from the front and then from the back, with the
 * caller's test for white space. The result is a view into the caller's text.
 */
#include "shell/trim.h"

#include "shell/text_checks.h"

namespace tolv::shell {

std::string_view trim_code_points(std::string_view s, bool (*is_space)(uint32_t)) {
  size_t start = 0;
  while (start < s.size()) {
    uint32_t cp;
    size_t n = utf8_decode_at(s, start, cp);
    if (n == 0 || !is_space(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    uint32_t cp;
    size_t n = utf8_decode_at(s, k, cp);
    // The sequence must end exactly at end: in 61 20 80 the step back lands on the space, but 1 +
    // 1 is not 3, so the stray byte stays.
    if (n == 0 || k + n != end || !is_space(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_script_space(uint32_t c) { return (c != 0x85 && is_unicode_space(c)) || c == 0xFEFF; }

}  // namespace tolv::shell
