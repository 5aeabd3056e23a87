// The file commands reached through the dispatcher, as the page calls them: arguments in, JSON text out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/dispatch.h"
#include "tests/shell/answers.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipfixture.h"

using tolv::shell::Json;
using tolv::testing::Answers;
using tolv::testing::make_call;

namespace {
// The collector lives on this frame, so the wait has to come before the return. If no answer has
// arrived by then, at(0) throws and the test fails instead of reading past the end.
tolv::testing::Answer call(const std::string& name, Json args) {
  Answers a;
  auto c = make_call(a, name, std::move(args));
  EXPECT_TRUE(tolv::app::dispatch_command(c));
  EXPECT_TRUE(a.wait_for(1));
  return a.all().at(0);
}
}  // namespace

TEST(CommandWiring, FileCommandsAnswerThroughTheDispatcher) {
  tolv::testing::TempDir dir;
  const char* old = std::getenv("HOME");
  // Copied before setenv, because the pointer from getenv may no longer hold the old value once
  // HOME is changed.
  std::string saved = old ? old : "";
  ::setenv("HOME", dir.path().c_str(), 1);

  // The two files are given in both accepted forms: an object with named members, and an array
  // whose elements are taken in order as name and content.
  auto exp = call("save_export", {{"folder", "Ex"}, {"files", Json::array({{{"name", "a.csv"}, {"content", "1"}},
                                                                             Json::array({"b.csv", "2"})})}});
  EXPECT_TRUE(exp.ok) << exp.text;
  EXPECT_EQ(exp.text, Json((dir.path() / "Downloads" / "Ex").string()).dump());
  EXPECT_EQ(tolv::testing::read_file(dir.path() / "Downloads" / "Ex" / "b.csv"), "2");

  // Has to run while HOME still points at the temporary directory, since "~" is resolved against
  // it: the expected path is c/x.bin under dir.
  auto saved_file = call("save_file", {{"path", "~/c/x.bin"}, {"base64", "eA=="}});
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_TRUE(saved_file.ok) << saved_file.text;
  EXPECT_EQ(saved_file.text, Json((dir.path() / "c" / "x.bin").string()).dump());

  // One posts file with one titled entry: the title becomes the caption's text, creation_timestamp
  // 9 its "at", and the single file read gives "files":1. Lists with nothing found stay in the
  // answer as empty arrays.
  tolv::testing::write_zip(dir / "ig.zip", {{"content/posts_1.json", R"([{"title": "Hello there friends", "creation_timestamp": 9}])"}});
  auto ig = call("read_instagram_export", {{"path", (dir / "ig.zip").string()}});
  EXPECT_TRUE(ig.ok) << ig.text;
  EXPECT_EQ(ig.text, R"({"username":"","captions":[{"text":"Hello there friends","at":9}],"replies":[],"comments":[],"files":1})");

  // A failed open is an answer like any other, with the system's reason at the end of the text.
  auto none = call("read_instagram_export", {{"path", (dir / "missing.zip").string()}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "Couldn't open that file: No such file or directory");
}
