// Small text rules of the hosting layer: host cleaning, remote paths, base64 and lossy UTF-8.
#pragma once
#include <string>
#include <string_view>

#include "shell/text_checks.h"

#include "shell/result.h"

namespace tolv::publish {

// The host as typed, without white space, scheme prefixes, a port or a folder.
std::string clean_host(std::string_view typed);

// base and rel with exactly one "/" between them; a base of "/" gives a path relative to the login folder.
std::string remote_join(std::string_view base, std::string_view rel);

// True when the path holds ".." anywhere (the caller refuses it).
bool has_dotdot(std::string_view path);

// Standard base64 (RFC 4648, "=" padding required); the error is the decoder's own text.
Result<std::string> decode_base64(std::string_view text);

// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
using shell::utf8_lossy;

}  // namespace tolv::publish
