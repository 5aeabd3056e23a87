// Small text helpers of the photo commands.
#pragma once
#include <string>

namespace tolv::galleries {

std::string trim_space(const std::string& s);

}  // namespace tolv::galleries
