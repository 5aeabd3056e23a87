// White space trimmed from both ends of a text; callers differ in what they count as white space.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolv::shell {

// The given ASCII characters trimmed from both ends.
inline std::string_view trim(std::string_view s, std::string_view chars) {
  const size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(chars) - a + 1);
}
// ASCII white space: space, \t, \n, \r, \f and \v (what isspace counts in the C locale).
inline std::string_view trim(std::string_view s) { return trim(s, " \t\n\r\f\v"); }

// Code points for which is_space holds trimmed from both ends of UTF-8 text; a broken sequence isn't space.
std::string_view trim_code_points(std::string_view s, bool (*is_space)(uint32_t));

// Unicode's White_Space property.
bool is_unicode_space(uint32_t c);
// What script's trim() and \s strip: White_Space without U+0085, and U+FEFF (the byte order mark).
bool is_script_space(uint32_t c);

}  // namespace tolv::shell
