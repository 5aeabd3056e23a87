// The window layer's own groups, the bridge list, and restarting the program.
#include <gtest/gtest.h>

#include "bridges/bridges.h"
#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

namespace {

using tolv::shell::Json;

// The promise is shared with the responder, so the answer may come during the handler's call or
// later from another thread. The wait has no time limit, so the handler must answer.
tolv::testing::Answer core_call(const std::string& group, const std::string& op, Json args) {
  // Built on the first call and kept for the life of the process, so the tests here talk to the
  // same handlers.
  static auto handlers = tolv::bridges::make_core_handlers();
  auto p = std::make_shared<std::promise<tolv::testing::Answer>>();
  auto f = p->get_future();
  auto c = tolv::testing::make_call(group, op, std::move(args), p);
  // at() throws for a group that isn't in the map, whereas an unknown operation in a known group,
  // such as image|new, comes back as a failed answer.
  handlers.at(group)(c);
  return f.get();
}

TEST(CoreGroups, AnswerWhatTheFrontEndAsks) {
  EXPECT_EQ(core_call("app", "version", Json::object()).json(), "1.0.0");
  EXPECT_EQ(core_call("app", "name", Json::object()).json(), "TOLVANDREKSA");
  EXPECT_EQ(core_call("window", "is_focused", Json::object()).json(), false);  // no window yet
  auto a = core_call("image", "new", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "The operation image|new is not supported by this program.");
  EXPECT_FALSE(core_call("window", "set_title", {{"value", "x"}}).ok);
}

TEST(CoreGroups, KeepsThePagesEventListeners) {
  auto first = core_call("event", "listen", {{"event", "upload-progress"}, {"handler", 7}});
  auto second = core_call("event", "listen", {{"event", "upload-progress"}, {"handler", 9}});
  ASSERT_TRUE(first.ok && second.ok) << first.text;
  EXPECT_NE(first.json(), second.json());
  auto l = tolv::bridges::event_listeners("upload-progress");
  ASSERT_EQ(l.size(), 2u);
  // Listeners come back in the order they registered, 7 before 9.
  EXPECT_EQ(l[0].handler, 7u);
  // The id goes back as the very JSON value that listen answered with, and removing it must leave
  // the event's other listener in place.
  EXPECT_TRUE(core_call("event", "unlisten", {{"event", "upload-progress"}, {"eventId", first.json()}}).ok);
  l = tolv::bridges::event_listeners("upload-progress");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].handler, 9u);
  EXPECT_TRUE(tolv::bridges::event_listeners("zip-progress").empty());
  auto bad = core_call("event", "listen", {{"event", "no spaces"}, {"handler", 1}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(core_call("event", "listen", {{"event", "x"}, {"handler", "one"}}).text,
            "invalid args `handler` for command `listen`: invalid type: string \"one\", expected u64");
  // With both arguments missing, the error must name event, not handler.
  EXPECT_EQ(core_call("event", "listen", Json::object()).text,
            "invalid args `event` for command `listen`: command listen missing required key event");
  // The handler may be left out here, though one that isn't a number is refused above.
  EXPECT_TRUE(core_call("event", "listen", {{"event", "inbox-watch"}}).ok);
}

TEST(Bridges, AreMadeInOrderWithTheirPageScripts) {
  auto b = tolv::bridges::make_bridges();
  std::vector<std::string> names;
  for (const auto& x : b) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"http", "sql", "opener", "notification", "process"}));
  EXPECT_FALSE(b[2].page_script.empty());
  EXPECT_FALSE(b[3].page_script.empty());
}

TEST(ProcessBridge, RestartStartsTheProgramAgain) {
  tolv::testing::TempDir dir;
  // The helper runs from a copy, so the replacing case can rename a new file over it.
  const auto exe = dir / "helper";
  std::filesystem::copy_file(RESTART_HELPER, exe);
  struct Case {
    std::string mode;
    std::string record;
  };
  for (const Case& c : {Case{"keep", "first second 3 current-file"}, Case{"replace", "first second 3 current-file"}}) {
    SCOPED_TRACE(c.mode);
    // One mark file per mode, so the record of the first run can't pass for the second's.
    const auto mark = dir / ("mark-" + c.mode);
    // The record is read as soon as the command returns, so the restarted program must have
    // written it by then.
    EXPECT_EQ(tolv::testing::run_shell("'" + exe.string() + "' '" + mark.string() + "' " + c.mode), 0);
    EXPECT_EQ(tolv::testing::read_file(mark), c.record);
  }
}

}  // namespace
