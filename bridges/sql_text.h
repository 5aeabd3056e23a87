// Text functions the page's SQL filters, sorts and groups its lists with, the way its script reads the
// same text (the test fake registers script copies of them; the two must answer alike).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tolv::bridges {

// Case- and accent-blind form for "contains" searches: canonical decomposition, marks dropped, lower case,
// and the few letters that do not decompose (ß, æ, œ, ø, ł, đ, ı, final σ) spelt plainly.
std::string fold_text(std::string_view s);

// Sort key of a name: its folded text with runs of digits in number order and spaces, punctuation and
// symbols before digits, digits before letters. Keys compare as bytes.
std::string name_key(std::string_view s);

// The town of an address: the last comma-separated part that is neither the country, a state (with or
// without ZIP) nor a ZIP; one written in capitals comes back in title case.
std::string town_of(std::string_view address);

// The state code of a US address: two capitals before its ZIP code, else before a closing "USA" or "US".
std::string state_of(std::string_view address);

// Milliseconds since 1970 of "YYYY-MM-DD" (local midnight) or "YYYY-MM-DD[T ]HH:MM[:SS[.fff]]" (local time,
// or UTC with Z or an offset); nothing for anything else.
std::optional<int64_t> local_ms(std::string_view start);

// Adds text_fold, name_key, town_of, state_of and local_ms to the connection.
int register_text_functions(sqlite3* db);

}  // namespace tolv::bridges
