#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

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

// A job reads the password (the cache misses, the keyring answers) while the user saves a new one or removes
// it: the save or removal lands between the keyring's answer and the job's cache update. Every later read
// answers what the user wrote.
TEST(Secrets, AReadInFlightNeverUndoesAStoreOrDeletion) {
  struct Case {
    const char* name;
    std::optional<std::string> written;  // stored by secret_set, or nullopt: removed by secret_delete
  };
  const Case cases[] = {{"a new password saved", "new"}, {"the password removed", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = fresh("race");
    // Stored behind the cache's back, so the job's read has to go to the keyring.
    ASSERT_TRUE(tolv::platform::credential_write(key, "old"));
    std::promise<void> fetched, written;
    auto written_done = written.get_future().share();
    tolv::store::set_secret_read_hook_for_tests([&, written_done](const std::string& k) {
      if (k != key) return;
      fetched.set_value();
      written_done.wait();
    });
    std::optional<std::string> job_saw;
    std::thread job([&] { job_saw = tolv::store::read_secret(key).value(); });
    fetched.get_future().wait();
    if (c.written) ASSERT_TRUE(tolv::store::secret_set(key, *c.written));
    else ASSERT_TRUE(tolv::store::secret_delete(key));
    written.set_value();
    job.join();
    tolv::store::set_secret_read_hook_for_tests(nullptr);
    EXPECT_EQ(job_saw, std::optional<std::string>("old")) << "the job itself began before the change";
    EXPECT_EQ(tolv::store::read_secret(key).value(), c.written) << "the next job's read";
    EXPECT_EQ(tolv::platform::credential_read(key).value(), c.written);
    (void)tolv::platform::credential_delete(key);
  }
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
