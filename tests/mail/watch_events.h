// The watch events every watcher thread sends, collected in order for the inbox-watch tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "shell/command.h"
#include "tests/support/testsupport.h"

namespace tolv::testing {

struct Event {
  std::string name, state, detail;
  std::chrono::steady_clock::time_point at;
};

// Collects events from every watcher thread. Never destroyed: detached threads may outlive a test body.
class Events {
 public:
  static Events& get() {
    static Events* e = new Events;
    return *e;
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return list_.size();
  }
  std::vector<Event> since(size_t from) {
    std::lock_guard lock(mu_);
    return {list_.begin() + static_cast<std::ptrdiff_t>(std::min(from, list_.size())), list_.end()};
  }
  // Waits until an event after index `from` matches; its index, or -1 (and a failure naming what came
  // instead) when none did.
  long wait_for(size_t from, const std::string& name, const std::string& state,
                std::chrono::milliseconds deadline = tolv::testing::kPatience) {
    long found = -1;
    auto matched = tolv::testing::wait_until(
        [&] {
          std::lock_guard lock(mu_);
          for (size_t i = from; i < list_.size(); ++i)
            if (list_[i].name == name && (state.empty() || list_[i].state == state)) {
              found = static_cast<long>(i);
              return true;
            }
          return false;
        },
        "\"" + name + (state.empty() ? "" : " " + state) + "\" after event " + std::to_string(from),
        [&] { return describe(since(from)); }, deadline);
    if (!matched) ADD_FAILURE() << matched.message();
    return found;
  }
  static std::string describe(const std::vector<Event>& list) {
    std::string out = list.empty() ? "no events" : "";
    for (const auto& e : list) out += "[" + e.name + " " + e.state + " " + e.detail + "] ";
    return out;
  }

 private:
  Events() {
    tolv::shell::set_event_sink([this](const std::string& name, const tolv::shell::Json& payload) {
      Event e{name, "", "", std::chrono::steady_clock::now()};
      if (payload.is_object()) {
        e.state = payload.value("state", "");
        e.detail = payload.value("detail", "");
        EXPECT_EQ(payload.dump(), tolv::shell::Json({{"state", e.state}, {"detail", e.detail}}).dump());
      } else {
        EXPECT_TRUE(payload.is_null());
      }
      std::lock_guard lock(mu_);
      list_.push_back(std::move(e));
    });
  }
  std::mutex mu_;
  std::vector<Event> list_;
};

inline size_t count(const std::vector<Event>& ev, const std::string& name, const std::string& state = "") {
  return static_cast<size_t>(std::count_if(ev.begin(), ev.end(), [&](const Event& e) {
    return e.name == name && (state.empty() || e.state == state);
  }));
}

}  // namespace tolv::testing
