/*
 * Works out the per-user configuration path and creates nothing on disk.
 */
#include <cstdlib>

#include "bridges/common.h"

namespace tolv::bridges {

std::filesystem::path config_folder() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME counts as unset, as does an empty one; HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute())
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::filesystem::path(h) / ".config";
  else
    base = std::filesystem::current_path() / ".config";
  return base / std::string(kIdentifier);
}

}  // namespace tolv::bridges
