// Command bodies of scheduling and calendars.
#pragma once
#include <cstdint>
#include <string>

#include "shell/records.h"

namespace tolv::schedule {

// Only on Mac: answers its one sentence for every args value.
Result<shell::JsonOut> apple_calendar(const shell::Json& args);
// LoopbackResult
Result<shell::JsonOut> oauth_loopback(const std::string& url, uint64_t timeoutSecs);

}  // namespace tolv::schedule
