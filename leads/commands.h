// Command bodies of lead discovery; the dispatcher reads the arguments and calls these.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/args.h"
#include "shell/result.h"

namespace tolv::leads {

// One file of an export. (Moves to shell/records.h with the other argument records.)
struct ExportFile {
  std::string name;
  std::string content;
  static constexpr std::string_view kRecord = "ExportFile";
  static auto fields() {
    return std::make_tuple(shell::field("name", &ExportFile::name), shell::field("content", &ExportFile::content));
  }
};

// save_export: writes the files into a new folder under ~/Downloads; answers that folder's path.
Result<std::string> save_export(const std::string& folder, const std::vector<ExportFile>& files);

// The name rules of save_export, exposed for tests.
std::string clean_folder_name(std::string_view name);
std::string clean_file_name(std::string_view name);

// One kept case file of a day's trademark applications.
struct TrademarkRecord {
  std::string serial, filingDate, mark, drawingCode, owner, entityType, address, city, state, postcode;
  std::vector<std::string> classes;
  std::string goods;
};

template <class J>
void to_json(J& j, const TrademarkRecord& r) {
  j = J::object();
  j["serial"] = r.serial;
  j["filingDate"] = r.filingDate;
  j["mark"] = r.mark;
  j["drawingCode"] = r.drawingCode;
  j["owner"] = r.owner;
  j["entityType"] = r.entityType;
  j["address"] = r.address;
  j["city"] = r.city;
  j["state"] = r.state;
  j["postcode"] = r.postcode;
  j["classes"] = r.classes;
  j["goods"] = r.goods;
}

// Reads a secret by entry name: the value, nullopt when none is stored, or the store's error sentence.
using SecretGet = std::function<Result<std::optional<std::string>>(std::string_view name)>;

struct UsptoOptions {
  std::string base_url = "https://api.uspto.gov";
  // PEM text of the trusted roots (the built-in root list); empty leaves libcurl's own default.
  std::string ca_pem;
  long timeout_secs = 180;
};

// uspto_trademarks_day: null when the USPTO has no file for the day, else the kept case files. Blocking.
Result<std::optional<std::vector<TrademarkRecord>>> uspto_trademarks_day(const std::string& day,
                                                                         const std::string& state,
                                                                         const std::string& since,
                                                                         const SecretGet& secret_get,
                                                                         const UsptoOptions& options = {});

}  // namespace tolv::leads
