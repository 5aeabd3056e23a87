// The one base64 codec: what the strict decoder takes, the first fault it names, and the encoder's padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "shell/base64.h"

namespace {

using tolv::shell::base64_append;
using tolv::shell::base64_decode;
using tolv::shell::base64_encode;
using tolv::shell::Base64Fault;
using tolv::shell::Base64Space;

TEST(Base64Decode, AcceptsCanonicalTextAndNamesTheFirstFault) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused with the fault below
    Base64Fault::Kind kind = Base64Fault::symbol;
    size_t at = 0, padding_at = 0;
    Base64Space space = Base64Space::refuse;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"AP8A", std::string("\0\xFF\0", 3)},
      {"+/+/", "\xFB\xFF\xBF"},
      // lengths: one symbol over holds no byte; two or three need their padding
      {"Q", std::nullopt, Base64Fault::cut, 1, 1},
      {"QUJDR", std::nullopt, Base64Fault::cut, 5, 5},
      {"QQ", std::nullopt, Base64Fault::padding, 2, 2},
      {"QUI", std::nullopt, Base64Fault::padding, 3, 3},
      {"QQ=", std::nullopt, Base64Fault::padding, 2, 2},
      {"QQ===", std::nullopt, Base64Fault::padding, 2, 2},
      {"QUJD====", std::nullopt, Base64Fault::padding, 4, 4},
      {"Q===", std::nullopt, Base64Fault::cut, 1, 1},
      {"====", std::nullopt, Base64Fault::padding, 0, 0},
      // padding only at the very end
      {"QQ==QQ==", std::nullopt, Base64Fault::after_padding, 4, 2},
      {"QQ=A", std::nullopt, Base64Fault::after_padding, 3, 2},
      {"QQ=!", std::nullopt, Base64Fault::symbol, 3, 2},
      // bytes outside the alphabet, the URL-safe pair and white space included
      {"QU I", std::nullopt, Base64Fault::symbol, 2, 4},
      {"QUI-", std::nullopt, Base64Fault::symbol, 3, 4},
      {"QUI_", std::nullopt, Base64Fault::symbol, 3, 4},
      {"QUJD\r\n", std::nullopt, Base64Fault::symbol, 4, 6},
      {std::string("QU\0=", 4), std::nullopt, Base64Fault::symbol, 2, 3},
      {"QUJ\xC3\xA9", std::nullopt, Base64Fault::symbol, 3, 5},
      // the unused bits of the last symbol must be zero, so no two texts give the same bytes
      {"QR==", std::nullopt, Base64Fault::last_symbol, 1, 2},
      {"QUJ=", std::nullopt, Base64Fault::last_symbol, 2, 3},
      // skipping white space: wrapped lines decode, other bytes are still refused
      {"QUJD\r\nQUI=\n", "ABCAB", Base64Fault::symbol, 0, 0, Base64Space::skip},
      {" Q Q = = ", "A", Base64Fault::symbol, 0, 0, Base64Space::skip},
      {"QU\vI", std::nullopt, Base64Fault::symbol, 2, 4, Base64Space::skip},
      {"QQ\n=A", std::nullopt, Base64Fault::after_padding, 3, 2, Base64Space::skip},
  };
  for (const auto& c : cases) {
    auto d = base64_decode(c.text, c.space);
    ASSERT_EQ(bool(d), c.bytes.has_value()) << c.text;
    if (c.bytes) {
      EXPECT_EQ(d.bytes, *c.bytes) << c.text;
      continue;
    }
    EXPECT_TRUE(d.bytes.empty()) << c.text;
    EXPECT_EQ(d.fault->kind, c.kind) << c.text;
    EXPECT_EQ(d.fault->at, c.at) << c.text;
    EXPECT_EQ(d.fault->padding_at, c.padding_at) << c.text;
    if (c.space == Base64Space::refuse) {
      EXPECT_EQ(d.fault->size, c.text.size()) << c.text;
      const unsigned char byte = c.at < c.text.size() ? static_cast<unsigned char>(c.text[c.at]) : 0;
      EXPECT_EQ(d.fault->byte, byte) << c.text;
    }
  }
}

TEST(Base64Encode, PadsEachLengthAndDecodesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t n = 0; n <= 9; ++n) {
    std::string bytes = all.substr(250 - n, n);
    std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '=')), (3 - n % 3) % 3) << text;
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back.bytes, bytes) << text;
  }
  auto whole = base64_decode(base64_encode(all));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.bytes, all);

  std::string out = "{\"data\":\"";
  base64_append(out, "hi!");
  base64_append(out, "hi");
  EXPECT_EQ(out, "{\"data\":\"aGkhaGk=");
}

}  // namespace
