// Small text helpers of the photo commands.
#pragma once
#include <string>

namespace tolv::galleries {

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(const std::string& s);
std::string trim_space(const std::string& s);
std::string base64(const std::string& bytes);

}  // namespace tolv::galleries
