// The system's text for an errno value ("No such file or directory").
#pragma once
#include <string>
#include <system_error>

namespace tolv::shell {

inline std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace tolv::shell
