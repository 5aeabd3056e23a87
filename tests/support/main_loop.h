// For tests that drive GTK dialogs on the test's own thread, which is the window's thread.
#pragma once
#include <glib.h>

#include <functional>
#include <string>

#include "tests/support/testsupport.h"

namespace tolv::testing {

// Runs the main loop until `cond` holds; a failure says what was awaited.
inline ::testing::AssertionResult pump_until(const std::function<bool()>& cond,
                                             const std::string& what = "the dialog to get there") {
  return wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return cond();
      },
      what);
}

}  // namespace tolv::testing
