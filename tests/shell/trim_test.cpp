// Trimming as each caller counts white space, and JSON strings as the writers escape them.
#include <gtest/gtest.h>

#include <string>

#include "shell/json_string.h"
#include "shell/trim.h"

namespace {

using namespace tolv::shell;

// A caller's own rule passed as a predicate: space, tab and U+2028 count, while a newline or
// U+00A0 stops the trimming.
bool glib_like_space(uint32_t c) { return c == ' ' || c == '\t' || c == 0x2028; }

// Each row trims one input five ways, in the order of the columns. Two rows tell Unicode space
// from script space: U+0085 is trimmed by the first but not the second, and U+FEFF the other way
// round. White space between other characters stays, as in "x y".
TEST(Trim, EachNotionOfWhiteSpace) {
  struct Case {
    std::string in;
    std::string ascii, tabs, unicode, script, custom;
  } cases[] = {
      {"", "", "", "", "", ""},
      {"plain", "plain", "plain", "plain", "plain", "plain"},
      {" \t\n\r\f\v x y \v\f\r\n\t ", "x y", "\n\r\f\v x y \v\f\r\n", "x y", "x y", "\n\r\f\v x y \v\f\r\n"},
      {" \t\u00a0 x y \u2028\n", "\u00a0 x y \u2028", "\u00a0 x y \u2028\n", "x y", "x y", "\u00a0 x y \u2028\n"},
      {"\u3000", "\u3000", "\u3000", "", "", "\u3000"},
      {"\xc2\x85x\xc2\x85", "\xc2\x85x\xc2\x85", "\xc2\x85x\xc2\x85", "x", "\xc2\x85x\xc2\x85",
       "\xc2\x85x\xc2\x85"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff", "\ufeffx\ufeff", "\ufeffx\ufeff", "x", "\ufeffx\ufeff"},
      {"\u2028 x\t\u2028", "\u2028 x\t\u2028", "\u2028 x\t\u2028", "x", "x", "x"},
      {"\xe2\x80", "\xe2\x80", "\xe2\x80", "\xe2\x80", "\xe2\x80", "\xe2\x80"},  // a broken sequence isn't space
      {" \xe2\x80 ", "\xe2\x80", "\xe2\x80", "\xe2\x80", "\xe2\x80", "\xe2\x80"},
      {" \t ", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.ascii) << c.in;
    EXPECT_EQ(trim(c.in, " \t"), c.tabs) << c.in;
    EXPECT_EQ(trim_code_points(c.in, is_unicode_space), c.unicode) << c.in;
    EXPECT_EQ(trim_code_points(c.in, is_script_space), c.script) << c.in;
    EXPECT_EQ(trim_code_points(c.in, glib_like_space), c.custom) << c.in;
  }
}

// The two expected texts differ only where the UTF-8 is broken. A cut-off sequence becomes one
// U+FFFD as a whole, so E2 82 at the end gives a single replacement, and the newline right after
// F0 9F 98 is still escaped.
TEST(JsonString, BrokenUtf8IsReplacedOrKept) {
  struct Case {
    std::string in, replaced, kept;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"q\"b\\s/\x7f", R"("q\"b\\s/)" "\x7f\"", R"("q\"b\\s/)" "\x7f\""},
      {std::string("\b\f\n\r\t\x01\x1f\0", 8), R"("\b\f\n\r\t\u0001\u001f\u0000")", R"("\b\f\n\r\t\u0001\u001f\u0000")"},
      {"Café 😀", "\"Café 😀\"", "\"Café 😀\""},
      {"bad \xC3 byte", "\"bad \xEF\xBF\xBD byte\"", "\"bad \xC3 byte\""},
      {"tail \xE2\x82", "\"tail \xEF\xBF\xBD\"", "\"tail \xE2\x82\""},
      {"\xF0\x9F\x98\n", "\"\xEF\xBF\xBD\\n\"", "\"\xF0\x9F\x98\\n\""},
  };
  for (const auto& c : cases) {
    // Starting from a bracket shows that the string is appended to what the buffer already holds,
    // not written over it.
    std::string replaced = "[", kept = "[";
    append_json_string(replaced, c.in);
    append_json_string(kept, c.in, BadUtf8::keep);
    EXPECT_EQ(replaced, "[" + c.replaced) << c.in;
    EXPECT_EQ(kept, "[" + c.kept) << c.in;
  }
}

}  // namespace
