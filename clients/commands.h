// Command bodies of clients and jobs.
#pragma once
#include <string>

#include "shell/result.h"

namespace tolv::clients {

Result<std::string> save_file(const std::string& path, const std::string& base64);

}  // namespace tolv::clients
