// A watcher thread that the system refuses to start is reported as "offline", not a crash.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "mail/inbox_watch.h"

namespace {

TEST(WatcherStart, AThreadThatCannotStartIsOffline) {
  std::vector<std::pair<std::string, tolv::shell::Json>> events;
  tolv::shell::set_event_sink([&](const std::string& name, const tolv::shell::Json& payload) {
    events.emplace_back(name, payload);
  });
  // Leave too little address space for a new thread's stack (8 MB) but enough for the event.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  tolv::mail::imap_watch({}, tolv::shell::ImapConfig{"127.0.0.1", 1, "x"}, nullptr);
  setrlimit(RLIMIT_AS, &old);
  tolv::shell::set_event_sink(nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "inbox-watch");
  EXPECT_EQ(events[0].second["state"], "offline");
  EXPECT_EQ(events[0].second["detail"].get<std::string>().rfind("The inbox watch couldn't start: ", 0), 0u);
}

}  // namespace
