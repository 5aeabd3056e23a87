/*
 * Checks the bridges' own JSON text writers against the Json library: strings must match its
 * output byte for byte, and doubles must parse back unchanged.
 */
#include "bridges/json_text.h"

#include <gtest/gtest.h>

namespace {

using tolv::shell::Json;

TEST(JsonText, StringsReadBackAsTheJsonWriterWritesThem) {
  const std::string cases[] = {"", "plain", "quote \" back \\ slash", "line\nbreak\ttab\r\b\f", std::string("nul\0x", 5),
                               "\x01\x1f", "Café – “quoted” 😀", "bad \xC3 byte", "\xED\xA0\x80 surrogate",
                               "\xF4\x90\x80\x80 beyond", "over\xC0\xAFlong", "tail \xE2\x82"};
  for (const auto& s : cases) {
    SCOPED_TRACE(s);
    std::string out;
    tolv::bridges::append_json_string(out, s);
    // The replace handler writes U+FFFD for malformed UTF-8, where the default would throw.
    EXPECT_EQ(out, Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

TEST(JsonText, NumbersRoundTrip) {
  for (double v : {0.0, 2.0, -2.5, 0.1, 1e300, 123456789.125, -1e-300}) {
    std::string out;
    tolv::bridges::append_json_number(out, v);
    auto back = Json::parse(out);
    // 2.0 written as "2" would read back as an integer.
    EXPECT_TRUE(back.is_number_float()) << out;
    EXPECT_EQ(back.get<double>(), v) << out;
  }
  std::string inf;
  tolv::bridges::append_json_number(inf, 1.0 / 0.0);
  EXPECT_EQ(inf, "null");
}

}  // namespace
