#include "bridges/json_text.h"

#include <cmath>
#include <cstdio>

namespace tolv::bridges {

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
