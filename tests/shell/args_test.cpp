/*
 * Checks how the JSON of a command call becomes typed C++ values, and the exact error text when it
 * cannot. call_with wraps an argument object in a CommandCall, from which read_command_arg takes
 * one key; read_json reads a whole record such as Cfg. Errors of the first carry a prefix naming
 * the key and the command, those of the second do not.
 */
#include <gtest/gtest.h>

#include "shell/args.h"

namespace {
using tolv::shell::Json;

// The reader learns a record from its static members: kRecord is the name in "expected struct
// Cfg", fields() gives the keys.
struct Cfg {
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> user;
  static constexpr std::string_view kRecord = "Cfg";
  static auto fields() {
    using tolv::shell::field;
    // The order here is the order of the array form: ["h", 25, "me"] fills host, port and user by
    // position.
    return std::make_tuple(field("host", &Cfg::host), field("port", &Cfg::port), field("user", &Cfg::user));
  }
};

tolv::shell::CommandCall call_with(Json args) {
  tolv::shell::CommandCall c;
  c.name = "save_file";
  c.args = std::move(args);
  return c;
}

TEST(ReadCommandArg, TextsOfTheBridge) {
  struct Case {
    Json args;
    std::string expect;
  };
  // The JSON type is judged before the value: -1 is an integer out of range, hence "invalid
  // value", while 30.0 is refused as a floating point number although it is whole.
  const Case cases[] = {
      {Json::object(), "invalid args `keep` for command `save_file`: command save_file missing required key keep"},
      {{{"keep", -1}}, "invalid args `keep` for command `save_file`: invalid value: integer `-1`, expected u64"},
      {{{"keep", 2.5}}, "invalid args `keep` for command `save_file`: invalid type: floating point `2.5`, expected u64"},
      {{{"keep", 30.0}}, "invalid args `keep` for command `save_file`: invalid type: floating point `30.0`, expected u64"},
      {{{"keep", "3"}}, "invalid args `keep` for command `save_file`: invalid type: string \"3\", expected u64"},
      {{{"keep", nullptr}}, "invalid args `keep` for command `save_file`: invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = tolv::shell::read_command_arg<uint64_t>(call_with(c.args), "keep");
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.expect);
  }
  EXPECT_EQ(*tolv::shell::read_command_arg<uint64_t>(call_with({{"keep", 7}, {"extra", 1}}), "keep"), 7u);
}

TEST(ReadCommandArg, U32Range) {
  // 4294967295 is 2^32 - 1, the largest uint32_t; one more must be refused, not wrapped to 0.
  EXPECT_TRUE(tolv::shell::read_command_arg<uint32_t>(call_with({{"n", 4294967295u}}), "n"));
  EXPECT_EQ(tolv::shell::read_command_arg<uint32_t>(call_with({{"n", 4294967296u}}), "n").error(),
            "invalid args `n` for command `save_file`: invalid value: integer `4294967296`, expected u32");
}

TEST(ReadRecord, ObjectOrArrayInDeclaredOrder) {
  auto a = tolv::shell::read_json<Cfg>(Json::parse(R"({"host":"h","port":25,"other":1})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->host, "h");
  EXPECT_FALSE(a->user);
  auto b = tolv::shell::read_json<Cfg>(Json::parse(R"(["h", 25, "me"])"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b->user, "me");
  EXPECT_EQ(tolv::shell::read_json<Cfg>(Json::parse(R"({"port":25})")).error(), "missing field `host`");
  EXPECT_EQ(tolv::shell::read_json<Cfg>(Json::parse(R"({"host":"h","port":70000})")).error(),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(tolv::shell::read_json<Cfg>(Json::parse(R"("x")")).error(), "invalid type: string \"x\", expected struct Cfg");
  // The message counts all three fields, user too, though an object may leave user out.
  EXPECT_EQ(tolv::shell::read_json<Cfg>(Json::parse(R"(["h"])")).error(),
            "invalid length 1, expected struct Cfg with 3 elements");
}

TEST(ReadCommandArg, OptionalAbsentOrNull) {
  // The star unwraps the Result, so the check looks at the optional inside: a missing key reads as
  // an empty value, not as an error.
  EXPECT_FALSE(*tolv::shell::read_command_arg<std::optional<Cfg>>(call_with(Json::object()), "config"));
  EXPECT_FALSE(*tolv::shell::read_command_arg<std::optional<Cfg>>(call_with({{"config", nullptr}}), "config"));
  EXPECT_TRUE(*tolv::shell::read_command_arg<std::optional<Cfg>>(call_with({{"config", {"h", 1, nullptr}}}), "config"));
}

}  // namespace
