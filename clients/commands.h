// Command bodies of clients and jobs; the dispatcher reads the arguments and calls these.
#pragma once
#include <string>

#include "shell/result.h"

namespace tolv::clients {

// save_file: writes the base64 bytes to the path (a leading "~/" means the home folder); answers the path written.
Result<std::string> save_file(const std::string& path, const std::string& base64);

// Standard base64 with padding; errors are the decoder's own sentences.
Result<std::string> decode_base64(std::string_view text);

}  // namespace tolv::clients
