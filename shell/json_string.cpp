/*
 * Copies the text in stretches: bytes that need no change only move the index, and a byte that
 * does first flushes the stretch before it, then adds its replacement and starts a new stretch
 * behind it.
 */
#include "shell/json_string.h"

#include "shell/text_checks.h"

namespace tolv::shell {

void append_json_string(std::string& out, std::string_view s, BadUtf8 bad) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the pending stretch that needs no escaping
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || bad == BadUtf8::keep)) {
      ++i;
      continue;
    }
    // Reached only in replace mode, since keep lets these bytes through above. A valid sequence
    // stays in the pending stretch.
    if (c >= 0x80) {
      bool valid = false;
      const size_t len = utf8_length_at(s, i, valid);
      if (valid) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      run = i += len;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    run = ++i;
  }
  // Without this last flush, text after the final escape would be lost.
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

}  // namespace tolv::shell
