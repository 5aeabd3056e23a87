// Command bodies of scheduling; the dispatcher reads the arguments and calls these.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/result.h"

namespace tolv::schedule {

struct LoopbackResult {
  std::string code, state, error;
  uint16_t port = 0;
};

template <class J>
void to_json(J& j, const LoopbackResult& r) {
  j = J::object();
  j["code"] = r.code;
  j["state"] = r.state;
  j["error"] = r.error;
  j["port"] = r.port;
}

// Opens an address in the user's browser without waiting for it; only a failure to start is an error.
using OpenBrowser = std::function<Result<void>(const std::string& url)>;

// oauth_loopback: listens on 127.0.0.1, opens the sign-in address with the port filled in and waits
// for the browser's redirect. Blocking.
Result<LoopbackResult> oauth_loopback(const std::string& url, uint64_t timeout_secs, const OpenBrowser& open_browser);

// apple_calendar: this build has no Calendar application to drive.
Result<shell::Json> apple_calendar(const shell::Json& args);

// Pieces of oauth_loopback, exposed for tests.
uint64_t loopback_timeout_secs(uint64_t requested);  // clamped to 30..900
Result<LoopbackResult> run_loopback(const std::string& url, std::chrono::milliseconds wait,
                                    const OpenBrowser& open_browser);
std::string percent_decode(std::string_view text);
std::string utf8_lossy(std::string_view bytes);

}  // namespace tolv::schedule
