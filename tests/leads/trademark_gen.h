// Generates a day file of trademark case files in chunks, so large files can be made without holding them.
#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace tolv::testing {

// Works as a small state machine over done_ and started_: one opening piece, one piece per case,
// one closing piece, then empty strings. With two cases, next() gives text four times and is empty
// from the fifth call on.
class TrademarkXmlGen {
 public:
  // The seed fixes the random sequence, so a build repeats the same document on each run.
  TrademarkXmlGen(size_t cases, uint64_t seed) : cases_(cases), rng_(seed) {}

  // The next piece of the document; empty once it is complete.
  std::string next() {
    if (done_ > cases_) return {};
    // done_ is 0 both before the opening piece and before the first case; started_ tells the two
    // apart.
    if (done_ == 0 && !started_) {
      started_ = true;
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trademark-applications-daily><version><version-no>2.0"
             "</version-no></version><application-information><file-segments><file-segment>TRMN</file-segment>"
             "<action-keys><action-key>AP</action-key>\n";
    }
    if (done_ == cases_) {
      // Moves done_ past cases_, which makes later calls return empty. With zero cases the closing
      // piece follows the opening one directly.
      ++done_;
      return "</action-keys></file-segments></application-information></trademark-applications-daily>\n";
    }
    // Counting up before the case is built makes the serial numbers start at 97000001.
    ++done_;
    return one_case();
  }

  size_t matching_az = 0;  // case files whose owner is in AZ, counted as they are made

 private:
  std::string words(int n) {
    static const char* kWords[] = {"studio", "coffee", "roasters", "golden", "hour", "bakery", "design", "river",
                                   "north", "apparel", "wellness", "clinic", "sound", "labs", "craft", "brewing",
                                   "market", "events", "photo", "garden", "desert", "bloom", "works", "supply"};
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      // The 24 must match the length of kWords; a larger number would read past its end.
      s += kWords[rng_() % 24];
      if (rng_() % 5 == 0) s += std::to_string(rng_() % 1000);
    }
    return s;
  }

  std::string one_case() {
    static const char* kStates[] = {"AZ", "CA", "NY", "TX", "FL", "WA", "CO", "IL", "NV", "OR"};
    const std::string state = kStates[rng_() % 10];
    if (state == "AZ") ++matching_az;
    // Adding 100 and cutting the first digit pads to two places: 107 becomes "07", which gives
    // type code GS0071 and class 007. The range is 00 to 44.
    const std::string cls = std::to_string(100 + rng_() % 45).substr(1);
    // Filing dates fall on 20250310, 11 or 12, so a reader asked for cases since 20250311 should
    // drop about a third.
    return "<case-file><serial-number>" + std::to_string(97000000 + done_) +
           "</serial-number><transaction-date>20250303</transaction-date><case-file-header><filing-date>202503" +
           std::to_string(10 + rng_() % 3) + "</filing-date><status-code>630</status-code><mark-identification>" +
           words(2) + "</mark-identification><mark-drawing-code>" + (rng_() % 3 ? "4000" : "3000") +
           "</mark-drawing-code></case-file-header><case-file-statements><case-file-statement><type-code>GS0" + cls +
           "1</type-code><text>" + words(25) +
           "</text></case-file-statement></case-file-statements><classifications><classification>"
           "<international-code-total-no>1</international-code-total-no><international-code>0" + cls +
           "</international-code></classification></classifications><case-file-owners><case-file-owner>"
           "<entry-number>01</entry-number><party-type>10</party-type><legal-entity-type-code>03"
           "</legal-entity-type-code><party-name>" + words(2) + " LLC</party-name><address-1>" +
           std::to_string(rng_() % 9000) + " " + words(1) + " ST</address-1><city>" + words(1) + "</city><state>" +
           state + "</state><postcode>" + std::to_string(10000 + rng_() % 89999) +
           "</postcode></case-file-owner></case-file-owners></case-file>\n";
  }

  size_t cases_;
  size_t done_ = 0;
  bool started_ = false;
  std::mt19937_64 rng_;
};

}  // namespace tolv::testing
