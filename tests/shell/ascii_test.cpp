// ASCII lower case: only A-Z change, whatever the locale would say about the other bytes.
#include <gtest/gtest.h>

#include <string>

#include "shell/ascii.h"

namespace {

using tolv::shell::ascii_lower;

TEST(AsciiLower, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of both letter ranges stay
      {"ÄRLIG.JPG", "Ärlig.jpg"},  // UTF-8 letters are left for the Unicode-aware callers
      {std::string("\xC0\xC9\xDE\0X", 5), std::string("\xC0\xC9\xDE\0x", 5)},  // Latin-1 capitals, a NUL
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(ascii_lower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
  }
}

}  // namespace
