#include "bridges/json_text.h"

#include <cmath>
#include <cstdio>

namespace tolv::bridges {
namespace {

// Length of the UTF-8 sequence at p; when it is not valid, *bad is set and the length is that of its
// longest valid start (at least 1), which becomes one replacement character.
size_t utf8_length(const unsigned char* p, size_t left, bool* bad) {
  const unsigned char c = p[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  *bad = false;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = true;
    return 1;
  }
  for (size_t i = 1; i < n; ++i) {
    const bool ok = i < left && p[i] >= (i == 1 ? lo : 0x80) && p[i] <= (i == 1 ? hi : 0xBF);
    if (!ok) {
      *bad = true;
      return i;
    }
  }
  return n;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the pending stretch that needs no escaping
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      bool bad = false;
      const size_t len = utf8_length(p + i, n - i, &bad);
      if (!bad) {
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
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%.17g", v);
  out.append(buf, static_cast<size_t>(len));
  // Keep it a floating-point number for the reader (2.0 stays 2.0, as the JSON writer gives it).
  bool plain = true;
  for (int k = 0; k < len; ++k)
    if (buf[k] == '.' || buf[k] == 'e' || buf[k] == 'E' || buf[k] == 'n' || buf[k] == 'i') plain = false;
  if (plain) out += ".0";
}

}  // namespace tolv::bridges
