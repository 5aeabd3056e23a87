/*
 * Rewrites a leading "~/" by text alone; whether the path exists is not checked.
 */
#include <cstdlib>

#include <glib.h>

#include "store/commands.h"

namespace tolv::store {

std::string expand_home(std::string_view path) {
  // A bare "~" or "~user/x" stays literal.
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  const char* home = std::getenv("HOME");
  if (!home || !g_utf8_validate(home, -1, nullptr)) return std::string(path);
  return std::string(home) + "/" + std::string(path.substr(2));
}

}  // namespace tolv::store
