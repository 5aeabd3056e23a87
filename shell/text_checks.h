// Small checks on outside text shared by several folders.
#pragma once
#include <string_view>

namespace tolv::shell {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF (NUL is allowed).
bool valid_utf8(std::string_view s);

// True when an archive entry's name could reach outside a folder it was unpacked into:
// empty, absolute, a drive letter, or a ".." step (with "/" or "\" as separators).
bool unsafe_entry_name(std::string_view name);

}  // namespace tolv::shell
