#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/command.h"

using namespace tolv::shell;

namespace {

void drain() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace

// An answer on the main thread goes at once only when nothing posted before it still waits, so it never
// overtakes an event; from any other thread it always waits for the main loop.
TEST(RunOnMain, AtOnceOnlyWhenNothingWaitsAndOnTheMainThread) {
  GMainContext* ctx = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(ctx));
  drain();
  std::vector<std::string> order;
  run_on_main([&] { order.push_back("answer with nothing waiting"); });
  EXPECT_EQ(order, std::vector<std::string>{"answer with nothing waiting"});

  post_to_main([&] { order.push_back("event"); });
  run_on_main([&] { order.push_back("answer after the event"); });
  EXPECT_EQ(order.size(), 1u);
  drain();
  EXPECT_EQ(order, (std::vector<std::string>{"answer with nothing waiting", "event", "answer after the event"}));

  std::thread([&] { run_on_main([&] { order.push_back("answer from a worker"); }); }).join();
  EXPECT_EQ(order.size(), 3u);
  drain();
  EXPECT_EQ(order.back(), "answer from a worker");
  g_main_context_release(ctx);
}
