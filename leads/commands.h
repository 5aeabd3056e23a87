// Command bodies of lead discovery.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/records.h"

namespace tolv::leads {

// Asynchronous: list of TrademarkRecord, or null when there is no file for the day.
Result<shell::JsonOut> uspto_trademarks_day(const std::string& day, const std::string& state, const std::string& since);
// Asynchronous (blocking): files with a query are read from the app's database as CSV first.
Result<std::string> save_export(const std::string& folder, std::vector<shell::ExportFile> files);

// The name rules of save_export.
std::string clean_folder_name(std::string_view name);
std::string clean_file_name(std::string_view name);

// One kept case file of a day's trademark applications.
struct TrademarkRecord {
  std::string serial, filingDate, mark, drawingCode, owner, entityType, address, city, state, postcode;
  std::vector<std::string> classes;
  std::string goods;
};
shell::JsonOut to_json_value(const TrademarkRecord& r);

// Reads a secret by entry name: the value, nullopt when none is stored, or the store's error sentence.
using SecretGet = std::function<Result<std::optional<std::string>>(std::string_view name)>;

struct UsptoOptions {
  std::string base_url = "https://api.uspto.gov";
  // PEM text of the trusted roots (the built-in root list); empty leaves libcurl's own default store.
  std::string ca_pem;
  long timeout_secs = 180;
};

// The day's download and reading with its secret source and connection settings given. Blocking.
Result<std::optional<std::vector<TrademarkRecord>>> uspto_trademarks_day(const std::string& day,
                                                                         const std::string& state,
                                                                         const std::string& since,
                                                                         const SecretGet& secret_get,
                                                                         const UsptoOptions& options);

}  // namespace tolv::leads
