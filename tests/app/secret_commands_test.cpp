// The secret commands through the command table: the page's arguments in, JSON text out, answered before the
// dispatcher returns; what they store is in the keyring for a program started afterwards.
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "platform/secret_service.h"
#include "shell/command.h"
#include "tests/shell/answers.h"
#include "tests/store/fresh_entry.h"
#include "tests/support/testsupport.h"

namespace {
using tolv::shell::Json;
using tolv::testing::fresh;

int probe(const std::string& key, const std::string& expect) {
  std::string cmd = "TOLV_PROBE_EXPECT='" + expect + "' '" TOLV_SECRET_PROBE "' '" + key + "'";
  return tolv::testing::run_shell(cmd);
}

tolv::testing::Answer call(const std::string& name, Json args) {
  tolv::testing::Answers a;
  auto c = tolv::testing::make_call(a, name, std::move(args));
  EXPECT_TRUE(tolv::app::dispatch_command(c));
  EXPECT_EQ(a.count(), 1u) << "secret commands answer before the dispatcher returns";
  return a.all().at(0);
}

TEST(Secrets, SetReadDeleteThroughTheCommands) {
  const std::string key = fresh("smtp_password");
  const std::string value = fresh("value") + " ünï";

  auto absent = call("secret_get", {{"key", key}});
  ASSERT_TRUE(absent.ok) << absent.text;
  EXPECT_EQ(absent.text, "null");

  auto set = call("secret_set", {{"key", key}, {"value", value}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, "null");
  auto read = call("secret_get", {{"key", key}, {"unused", 1}});
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, Json(value).dump());

  // In the keyring itself, and readable by a program started afterwards.
  auto raw = tolv::platform::credential_read(key);
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw.value(), value);
  EXPECT_EQ(probe(key, value), 0);

  // A null value is an argument error and leaves the stored secret as it was.
  auto bad = call("secret_set", {{"key", key}, {"value", nullptr}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(*tolv::platform::credential_read(key).value(), value);

  auto del = call("secret_delete", {{"key", key}});
  ASSERT_TRUE(del.ok) << del.text;
  EXPECT_EQ(call("secret_get", {{"key", key}}).text, "null");
  EXPECT_FALSE(tolv::platform::credential_read(key).value());
  EXPECT_EQ(probe(key, value), 2);
  EXPECT_TRUE(call("secret_delete", {{"key", key}}).ok) << "deleting again succeeds";
}

}  // namespace
