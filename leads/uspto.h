// Reading the USPTO's daily trademark-application files: a ZIP of XML case files, read as a stream.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "leads/commands.h"

namespace tolv::leads {

// Caps that keep a hostile archive from exhausting memory, disk or time.
struct ZipLimits {
  uint64_t max_entries = 10'000;
  uint64_t max_entry_bytes = 4ull << 30;
  uint64_t max_total_bytes = 8ull << 30;
  uint64_t max_ratio = 200;  // unpacked bytes per packed byte, for entries beyond 1 MiB
  uint64_t max_records = 500'000;
};

// Streaming reader of one XML case-file document; feed it chunks, then finish.
class TrademarkXmlReader {
 public:
  TrademarkXmlReader(std::string state, std::string since, std::vector<TrademarkRecord>& out,
                     uint64_t max_records = ZipLimits{}.max_records);
  ~TrademarkXmlReader();
  TrademarkXmlReader(const TrademarkXmlReader&) = delete;
  TrademarkXmlReader& operator=(const TrademarkXmlReader&) = delete;

  // Errors are "Couldn't read the USPTO file: <reason>".
  Result<void> feed(const char* data, size_t len);
  Result<void> finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

Result<std::vector<TrademarkRecord>> read_trademark_xml(std::string_view xml, const std::string& state,
                                                        const std::string& since);

// Reads every ".xml" entry of the archive in archive order. Errors: "Bad zip from USPTO: <reason>", the ZIP
// reader's text for an entry that can't be opened, or the XML reader's sentence.
Result<std::vector<TrademarkRecord>> read_trademark_zip(std::string_view zip, const std::string& state,
                                                        const std::string& since, const ZipLimits& limits = {});

}  // namespace tolv::leads
