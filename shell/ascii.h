// ASCII lower case that ignores the locale: protocol words, host names and file extensions compare this way,
// and every other byte (UTF-8 included) passes through unchanged.
#pragma once
#include <string>
#include <string_view>

namespace tolv::shell {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace tolv::shell
