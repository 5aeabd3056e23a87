// A responder sink for tests: records every answer (and, when asked, events) in arrival order.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/command.h"
#include "tests/support/testsupport.h"

namespace tolv::testing {

struct Answer {
  bool ok;
  std::string text;  // JSON text of a value, or the bare error text
  std::thread::id thread;
};

class Answers {
 public:
  tolv::shell::Responder responder(std::string command) {
    return tolv::shell::Responder(std::move(command), [this](bool ok, std::string text) {
      std::lock_guard lk(mu_);
      got_.push_back({ok, std::move(text), std::this_thread::get_id()});
      log_.push_back("answer");
    });
  }
  void note(std::string entry) {
    std::lock_guard lk(mu_);
    log_.push_back(std::move(entry));
  }
  // Waits until n answers came; a failure says how many did.
  ::testing::AssertionResult wait_for(size_t n, std::chrono::milliseconds timeout = kPatience) {
    return wait_until([&] { return count() >= n; }, std::to_string(n) + " answer(s)",
                      [&] { return std::to_string(count()) + " answer(s)"; }, timeout);
  }
  std::vector<Answer> all() {
    std::lock_guard lk(mu_);
    return got_;
  }
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return got_.size();
  }

 private:
  std::mutex mu_;
  std::vector<Answer> got_;
  std::vector<std::string> log_;
};

inline tolv::shell::CommandCall make_call(Answers& a, std::string name, tolv::shell::Json args) {
  tolv::shell::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.responder = a.responder(std::move(name));
  return c;
}

}  // namespace tolv::testing
