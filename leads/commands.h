// Command bodies of lead discovery.
#pragma once
#include <string>
#include <vector>

#include "shell/records.h"

namespace tolv::leads {

// Asynchronous: list of TrademarkRecord, or null when there is no file for the day.
Result<shell::JsonOut> uspto_trademarks_day(const std::string& day, const std::string& state, const std::string& since);
// Synchronous.
Result<std::string> save_export(const std::string& folder, const std::vector<shell::ExportFile>& files);

}  // namespace tolv::leads
