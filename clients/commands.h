// Command bodies of clients and jobs.
#pragma once
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::clients {

Result<std::string> save_file(const std::string& path, const std::string& base64);

// Standard base64 with padding; errors are the decoder's own sentences.
Result<std::string> decode_base64(std::string_view text);

}  // namespace tolv::clients
