#include <gtest/gtest.h>

#include <cstdlib>

#include "store/commands.h"

namespace {

constexpr const char* kNoStore =
    "Couldn't access platform secure storage: no keyring answered on this desktop. Start your keyring (for example "
    "GNOME Keyring) and try again.";

// Without a Secret Service every secret command answers the no-store sentence, never the secret, and nothing crashes.
TEST(NoSecretService, EveryCommandAnswersTheSentence) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolv-test-bus", 1);
  const std::string secret = "never-shown-7f3a";
  auto set = tolv::store::secret_set("smtp_password", secret);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), kNoStore);
  EXPECT_EQ(set.error().find(secret), std::string::npos);
  for (int i = 0; i < 2; ++i) {  // a failed read caches nothing, so the second read asks again
    auto get = tolv::store::secret_get("smtp_password");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), kNoStore);
  }
  auto del = tolv::store::secret_delete("smtp_password");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), kNoStore);
}

}  // namespace
