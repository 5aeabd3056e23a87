// The secret cache over the keyring, and the home-folder expansion; the commands themselves are in tests/app.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/secret_service.h"
#include "store/commands.h"
#include "tests/store/fresh_entry.h"

namespace {
using tolv::testing::fresh;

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
