// libFuzzer target for the trademark day-file reader: any bytes must give records or one error sentence,
// and how the bytes are cut into pieces must not change the outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "leads/uspto.h"

namespace {
std::string outcome(const uint8_t* data, size_t size, size_t piece) {
  std::vector<tolv::leads::TrademarkRecord> out;
  tolv::leads::TrademarkXmlReader reader("AZ", "20250301", out, 1000);
  for (size_t at = 0; at < size; at += piece) {
    auto r = reader.feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    if (!r) return "error";
  }
  if (!reader.finish()) return "error";
  std::string s;
  for (const auto& r : out) {
    s += r.serial + "|" + r.filingDate + "|" + r.mark + "|" + r.owner + "|" + r.state + "|" + r.goods + "|";
    for (const auto& c : r.classes) s += c + ",";
    s += "\n";
  }
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string whole = outcome(data + 1, size - 1, size);
  const std::string cut = outcome(data + 1, size - 1, piece);
  // Error positions may differ with the cut, but success and the records must not.
  if ((whole == "error") != (cut == "error") || (whole != "error" && whole != cut)) std::abort();
  return 0;
}
