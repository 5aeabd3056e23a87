// Calling a bridge the way the window layer does, and waiting for its one answer.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "tests/support/testsupport.h"
#include "webhost/bridge.h"

namespace tolv::testing {

struct Answer {
  bool ok = false;
  std::string text;  // JSON on success, the error sentence on failure
  shell::Json json() const { return shell::Json::parse(text); }
};

inline webhost::BridgeCall make_call(const std::string& bridge, const std::string& op, shell::Json args,
                                     std::shared_ptr<std::promise<Answer>> out) {
  webhost::BridgeCall c;
  c.bridge = bridge;
  c.op = op;
  c.args = std::move(args);
  c.window = "main";
  c.page_url = "tolv://localhost/index.html";
  c.responder = shell::Responder("plugin:" + bridge + "|" + op, [out](bool ok, std::string text) {
    out->set_value(Answer{ok, std::move(text)});
  });
  return c;
}

// Starts a call and hands back the future of its answer.
inline std::future<Answer> start(const webhost::Bridge& b, const std::string& op, shell::Json args) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  auto c = make_call(b.name, op, std::move(args), p);
  b.handle(c);
  return f;
}

inline Answer call(const webhost::Bridge& b, const std::string& op, shell::Json args,
                   std::chrono::seconds timeout = tolv::testing::kPatience) {
  auto f = start(b, op, std::move(args));
  if (f.wait_for(timeout) != std::future_status::ready) return Answer{false, "(no answer in time)"};
  return f.get();
}

// For benchmarks: the answer's text, or the program ends with the error (a benchmark has nothing to report then).
inline std::string call_or_exit(const webhost::Bridge& b, const std::string& op, shell::Json args) {
  auto f = start(b, op, std::move(args));
  Answer a = f.get();
  if (!a.ok) {
    std::fprintf(stderr, "bridge call failed: %s\n", a.text.c_str());
    std::exit(1);
  }
  return a.text;
}

}  // namespace tolv::testing
