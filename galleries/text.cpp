/*
 * Strips ASCII whitespace from both ends of a string; one that is all blanks becomes empty.
 */
#include "galleries/text.h"

namespace tolv::galleries {

std::string trim_space(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace tolv::galleries
