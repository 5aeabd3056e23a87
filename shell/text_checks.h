// Small checks on outside text shared by several folders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::shell {

// Length of the valid UTF-8 sequence starting at s[i] (0 when invalid: overlong, surrogate, above U+10FFFF or
// cut short), with its code point.
size_t utf8_decode_at(std::string_view s, size_t i, uint32_t& cp);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF (NUL is allowed).
bool valid_utf8(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (the longest start of a sequence counts as one).
std::string utf8_lossy(std::string_view s);

// True when an archive entry's name could reach outside a folder it was unpacked into:
// empty, absolute, a drive letter, or a ".." step (with "/" or "\" as separators).
bool unsafe_entry_name(std::string_view name);

}  // namespace tolv::shell
