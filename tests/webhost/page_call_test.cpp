#include "webhost/page_call.h"

#include <gtest/gtest.h>

namespace {

using tolv::shell::Json;
using tolv::webhost::read_page_call;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kHead = "{\"token\":\"" + kToken + "\",\"cmd\":";

// Messages as the page script writes them and as a page could write them by hand: each reads as the whole text
// means, whether it takes the quick way or is parsed whole.
TEST(PageCall, ReadsEachMessageAsItsWholeTextMeans) {
  struct Case {
    std::string text;
    std::string cmd;
    Json args;
    bool token_ok;
    std::string error = "";
  };
  const Case cases[] = {
      {kHead + "\"plugin:app|version\",\"args\":{}}", "plugin:app|version", Json::object(), true},
      {kHead + "\"plugin:sql|select\",\"args\":{\"db\":\"sqlite:x.db\",\"query\":\"SELECT '}'\",\"values\":[1,\"}\"]}}",
       "plugin:sql|select", {{"db", "sqlite:x.db"}, {"query", "SELECT '}'"}, {"values", {1, "}"}}}, true},
      // A second name after the arguments: the last one counts, as in the whole text.
      {kHead + "\"machine_id\",\"args\":{},\"cmd\":\"secret_get\"}", "secret_get", Json::object(), true},
      {kHead + "\"machine_id\",\"args\":{\"a\":1},\"token\":\"guess\"}", "machine_id", {{"a", 1}}, false},
      // Escapes in the name and the token are read as JSON reads them.
      {kHead + "\"machine\\u005fid\",\"args\":{}}", "machine_id", Json::object(), true},
      {"{\"token\":\"\\u0030" + kToken.substr(1) + "\",\"cmd\":\"machine_id\",\"args\":{}}", "machine_id",
       Json::object(), true},
      // Arguments that are not an object are none.
      {kHead + "\"machine_id\",\"args\":[1,2]}", "machine_id", Json::object(), true},
      {kHead + "\"machine_id\",\"args\": {\"a\" : 1} }", "machine_id", {{"a", 1}}, true},
      // Another order, and space between the parts.
      {"{\"cmd\":\"machine_id\",\"args\":{\"a\":1},\"token\":\"" + kToken + "\"}", "machine_id", {{"a", 1}}, true},
      {"{ \"token\" : \"" + kToken + "\", \"cmd\" : \"machine_id\" }", "machine_id", Json::object(), true},
      // A wrong, short, longer or missing token.
      {"{\"token\":\"" + kToken.substr(1) + "x\",\"cmd\":\"machine_id\",\"args\":{}}", "machine_id", Json::object(), false},
      {"{\"token\":\"" + kToken.substr(1) + "\",\"cmd\":\"machine_id\",\"args\":{}}", "machine_id", Json::object(), false},
      {"{\"token\":\"" + kToken + "0\",\"cmd\":\"machine_id\",\"args\":{}}", "machine_id", Json::object(), false},
      {"{\"token\":\"\",\"cmd\":\"machine_id\",\"args\":{}}", "machine_id", Json::object(), false},
      {"{\"cmd\":\"machine_id\",\"args\":{}}", "machine_id", Json::object(), false},
      // Written as the page writes it, but arguments that can't be read: the name, the token and why.
      {kHead + "\"machine_id\",\"args\":{}", "machine_id", Json::object(), true, "The arguments of machine_id aren't readable JSON text."},
      {kHead + "\"machine_id\",\"args\":}", "machine_id", Json::object(), true, "The arguments of machine_id aren't readable JSON text."},
      {kHead + "\"machine_id\",\"args\":{\"a\":\"\xff\"}}", "machine_id", Json::object(), true, "The arguments of machine_id aren't readable JSON text."},
      // A text holding half of a surrogate pair, as a page's JSON.stringify writes it.
      {kHead + "\"secret_set\",\"args\":{\"key\":\"k\",\"value\":\"a\\ud83d b\"}}", "secret_set", Json::object(), true,
       "The text sent to secret_set holds half of a character (a lone surrogate), which can't be passed on. Type that character again."},
      {"{\"token\":\"guess\",\"cmd\":\"secret_set\",\"args\":{\"value\":\"\\udc00\"}}", "secret_set", Json::object(), false,
       "The text sent to secret_set holds half of a character (a lone surrogate), which can't be passed on. Type that character again."},
      // Text that is no JSON object otherwise names nothing and holds no token.
      {kHead + "\"mach\x01id\",\"args\":{}}", "", Json::object(), false},
      {"x", "", Json::object(), false},
      {"", "", Json::object(), false},
      {"[\"" + kToken + "\"]", "", Json::object(), false},
      // A name that is not text is none.
      {kHead + "7,\"args\":{}}", "", Json::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = read_page_call(c.text, kToken);
    EXPECT_EQ(call.cmd, c.cmd);
    EXPECT_EQ(call.args, c.args);
    EXPECT_EQ(call.token_ok, c.token_ok);
    EXPECT_EQ(call.error, c.error);
  }
}

}  // namespace
