// Command bodies of scheduling and calendars.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/records.h"

namespace tolv::schedule {

// Only on Mac: answers its one sentence for every args value.
Result<shell::JsonOut> apple_calendar(const shell::Json& args);
// LoopbackResult
Result<shell::JsonOut> oauth_loopback(const std::string& url, uint64_t timeoutSecs);

struct LoopbackResult {
  std::string code, state, error;
  uint16_t port = 0;
};
shell::JsonOut to_json_value(const LoopbackResult& r);

// Opens an address in the user's browser without waiting for it; only a failure to start is an error.
using OpenBrowser = std::function<Result<void>(const std::string& url)>;

// The wait itself, with the browser opener and the (already clamped) wait given. Blocking.
Result<LoopbackResult> run_loopback(const std::string& url, std::chrono::milliseconds wait,
                                    const OpenBrowser& open_browser);
uint64_t loopback_timeout_secs(uint64_t requested);  // clamped to 30..900
std::string percent_decode(std::string_view text);
std::string utf8_lossy(std::string_view bytes);

}  // namespace tolv::schedule
