// A string written straight into JSON text, with the escapes the JSON writer and the page's JSON.stringify use.
#pragma once
#include <string>
#include <string_view>

namespace tolv::shell {

// What becomes of bytes that aren't UTF-8: one U+FFFD for each broken sequence, as the JSON writer does, or
// passed on as they are, for text that must stay byte for byte what was stored.
enum class BadUtf8 { replace, keep };

// Appends s in double quotes: '"', '\\' and control characters escaped (\n, \t … or \u00xx).
void append_json_string(std::string& out, std::string_view s, BadUtf8 bad = BadUtf8::replace);

}  // namespace tolv::shell
