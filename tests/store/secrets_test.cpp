#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "app/dispatch.h"
#include "platform/secret_service.h"
#include "shell/command.h"
#include "store/commands.h"
#include "tests/shell/answers.h"
#include "tests/support/testsupport.h"

namespace {
using tolv::shell::Json;

// A fresh entry name and a throwaway value per test run, so runs never see each other's entries.
std::string fresh(const std::string& what) {
  static std::mt19937_64 rng(std::random_device{}());
  return "test_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(rng() % 1000000);
}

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

TEST(Secrets, AbsenceIsRememberedUntilThisProcessStoresTheEntry) {
  const std::string key = fresh("imap_password");
  ASSERT_FALSE(tolv::store::read_secret(key).value());
  // Written behind the cache's back: this process keeps answering what it found.
  ASSERT_TRUE(tolv::platform::credential_write(key, "outside"));
  EXPECT_FALSE(tolv::store::read_secret(key).value());
  ASSERT_TRUE(tolv::store::secret_set(key, "inside"));
  EXPECT_EQ(*tolv::store::read_secret(key).value(), "inside");
  ASSERT_TRUE(tolv::store::secret_delete(key));
}

TEST(Secrets, ReadsFromManyThreadsAtOnce) {
  const std::string key = fresh("sftp_password");
  ASSERT_TRUE(tolv::platform::credential_write(key, "shared"));
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      auto r = tolv::store::read_secret(key);
      if (r && r.value() && *r.value() == "shared") ++good;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 8);
  ASSERT_TRUE(tolv::store::secret_delete(key));
}

TEST(HomeFolder, ExpandsOnlyALeadingTildeSlash) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/ada", 1);
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"~/Documents/x", "/home/ada/Documents/x"}, {"~/", "/home/ada/"}, {"~", "~"},
                        {"~\\Docs", "~\\Docs"}, {"/tmp/x", "/tmp/x"}, {" ~/x", " ~/x"}, {"~ada/x", "~ada/x"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(tolv::store::expand_home(c.in), c.out) << c.in;
  setenv("HOME", "/home/\xff", 1);
  EXPECT_EQ(tolv::store::expand_home("~/x"), "~/x") << "a HOME that is not valid text is not used";
  unsetenv("HOME");
  EXPECT_EQ(tolv::store::expand_home("~/Documents/x"), "~/Documents/x");
  if (old) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
