#include <gtest/gtest.h>

#include "app/app_parts.h"
#include "config/permissions.h"
#include "webhost/bridge.h"

namespace {

// The check the window layer runs keeps each answer: every call still gets the permission list's own answer,
// whichever page, window or operation asked before it, and in any order.
TEST(AccessCheck, AnswersAsThePermissionListWhateverAskedBefore) {
  struct Case {
    const char* bridge;
    const char* op;
    const char* window;
    const char* page;
  };
  const Case cases[] = {
      {"sql", "select", "main", "tolv://localhost/index.html"},
      {"sql", "select", "main", "https://evil.example/"},
      {"sql", "select", "main", "tolv://localhost.evil/"},
      {"sql", "select", "other", "tolv://localhost/index.html"},
      {"app", "version", "main", "tolv://localhost/"},
      {"app", "version", "main", "about:blank"},
      {"window", "set_title", "main", "tolv://localhost/"},
      {"tray", "new", "main", "tolv://localhost/"},
      {"sql", "select|x", "main", "tolv://localhost/"},
      {"", "machine_id", "main", "tolv://localhost/"},
      {"", "machine_id", "main", "https://evil.example/"},
  };
  auto check = tolv::app::make_access_check();
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[round ? std::size(cases) - 1 - i : i];
      SCOPED_TRACE(std::string(c.bridge) + "|" + c.op + " " + c.window + " " + c.page);
      tolv::webhost::BridgeCall call;
      call.bridge = c.bridge;
      call.op = c.op;
      call.window = c.window;
      call.page_url = c.page;
      EXPECT_EQ(check(call), tolv::config::check_access({c.bridge, c.op, c.window, c.page}, tolv::webhost::kOrigin));
    }
  // The app's own page may read, a page elsewhere may not, after the other has asked.
  tolv::webhost::BridgeCall own, foreign;
  own.bridge = foreign.bridge = "sql";
  own.op = foreign.op = "execute";
  own.window = foreign.window = "main";
  own.page_url = "tolv://localhost/index.html";
  foreign.page_url = "https://evil.example/index.html";
  EXPECT_FALSE(check(own));
  EXPECT_TRUE(check(foreign));
  EXPECT_FALSE(check(own));
}

}  // namespace
