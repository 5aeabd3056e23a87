// The inbox commands as the dispatcher runs them: argument records in, one answer out.
#include <gtest/gtest.h>

#include <thread>

#include "app/dispatch.h"
#include "mail/inbox_watch.h"
#include "shell/command.h"
#include "tests/shell/answers.h"
#include "tests/support/testsupport.h"

namespace {

using tolv::shell::Json;

tolv::testing::Answer call(const std::string& name, Json args) {
  tolv::testing::Answers a;
  auto c = tolv::testing::make_call(a, name, std::move(args));
  EXPECT_TRUE(tolv::app::dispatch_command(c)) << name;
  EXPECT_TRUE(a.wait_for(1)) << name;
  auto got = a.all();
  return got.empty() ? tolv::testing::Answer{false, "<none>", {}} : got[0];
}

TEST(InboxDispatch, AnswersOfTheInboxCommands) {
  // A port nobody listens on, so a connection attempt is refused and the expected text can be
  // written down in full.
  int closed = tolv::testing::free_port();
  Json nowhere = {{"host", "127.0.0.1"}, {"port", closed}, {"username", "tester"}};
  const std::string bad_date = "The search date must be a day like 01-Jan-2025.";
  struct Case {
    std::string name;
    Json args;
    bool ok;
    std::string text;
  };
  // Only the first row gets as far as connecting. The others use the same unreachable server yet
  // answer with the fault in their arguments, which shows that dates and addresses are checked
  // before any connection. The date must match as a whole: "1-Jan-2025" passes in the last row,
  // where the quote in the address is then refused, but "1-Jan-2025 ALL" does not.
  const Case cases[] = {
      {"imap_test", {{"config", nowhere}}, false,
       "Couldn't reach 127.0.0.1:" + std::to_string(closed) + ": Connection refused"},
      {"imap_fetch",
       {{"config", nowhere}, {"sinceUid", 0}, {"uidValidity", 0}, {"sinceDate", "1-Jan-2025 ALL"},
        {"known", {{"emails", Json::array()}, {"domains", Json::array()}, {"messageIds", Json::array()}}}},
       false, bad_date},
      {"imap_search_from", {{"config", nowhere}, {"addresses", {"a@b.example"}}, {"sinceDate", "x"}}, false, bad_date},
      {"imap_search_from", {{"config", nowhere}, {"addresses", {"a\"@b.example"}}, {"sinceDate", "1-Jan-2025"}}, false,
       "A search address can't contain quotes, backslashes or control characters."},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
  }
}

TEST(InboxDispatch, WatchWithNullOnlyMovesTheGeneration) {
  // Read first and compared as a difference, because the counter is shared by the whole program
  // and other tests may already have moved it.
  auto before = tolv::mail::WATCH_GENERATION.load();
  auto got = call("imap_watch", {{"config", nullptr}});
  EXPECT_TRUE(got.ok);
  // The JSON text of a command that succeeds with nothing to return.
  EXPECT_EQ(got.text, "null");
  // Exactly one step: a null configuration still moves the generation, even though it names no
  // inbox to watch.
  EXPECT_EQ(tolv::mail::WATCH_GENERATION.load(), before + 1);
}

}  // namespace
