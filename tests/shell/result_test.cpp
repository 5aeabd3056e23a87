/*
 * Checks that TOLV_TRY hands an error up through nested calls with text and kind intact, and that
 * a Responder answers once, even when it is dropped unanswered.
 */
#include <gtest/gtest.h>

#include "shell/command.h"
#include "shell/result.h"

namespace {

// Oddness is tested first, so 101 fails as "odd", not as "too large".
tolv::Result<int> half(int v) {
  if (v % 2) return tolv::fail("odd");
  if (v > 100) return tolv::fail(tolv::ErrorKind::full, "too large");
  return v / 2;
}

tolv::Result<int> quarter(int v) {
  // Binds h to the value or returns the error at once: quarter(3) stops here, quarter(6) gets 3
  // and fails in the second half.
  TOLV_TRY(h, half(v));
  return half(h);
}

tolv::Result<void> check(int v) {
  TOLV_TRY(q, quarter(v));
  (void)q;
  return {};
}

TEST(Result, PropagatesTheFirstErrorWithItsKind) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_EQ(quarter(3).error(), "odd");
  EXPECT_EQ(quarter(3).kind(), tolv::ErrorKind::plain);
  EXPECT_EQ(check(400).error(), "too large");
  EXPECT_EQ(check(400).kind(), tolv::ErrorKind::full);
}

TEST(Responder, AnswersExactlyOnce) {
  int calls = 0;
  std::string last;
  {
    tolv::shell::Responder r("cmd", [&](bool ok, std::string s) {
      ++calls;
      last = (ok ? "ok:" : "err:") + s;
    });
    r.resolve(nlohmann::json("x"));
    r.reject("late");
  }
  // Counted after r is destroyed, so an extra answer from its destructor would show too.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "ok:\"x\"");
}

TEST(Responder, DroppedWithoutAnswerRejectsAsCancelled) {
  std::string last;
  auto kind = tolv::ErrorKind::plain;
  { tolv::shell::Responder r("zip_photos", [&](bool, std::string s, tolv::ErrorKind k) { last = s, kind = k; }); }
  EXPECT_EQ(last, "task zip_photos was cancelled");
  EXPECT_EQ(kind, tolv::ErrorKind::cancelled);
}

}  // namespace
