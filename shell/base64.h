// Standard Base64 (with "=" padding) for the few places that write it themselves.
#pragma once
#include <string>
#include <string_view>

namespace tolv::shell {

std::string base64_encode(std::string_view bytes);

}  // namespace tolv::shell
