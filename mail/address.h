// Checks run on everything that goes into an outgoing message's headers, before the MIME builder sees it.
// The builder itself would accept an address without "@" and write line feeds in some headers raw.
#pragma once
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::mail {

struct Mailbox {
  std::string name;     // display name, unquoted; may be empty
  std::string address;  // local@domain
};

// One mailbox: "user@example.com", "Name <user@example.com>" or "\"Name, Jr.\" <user@example.com>".
// The error is one of "Missing domain or user", "Unbalanced angle bracket", "Invalid email user",
// "Invalid email domain", "Invalid input".
Result<Mailbox> parse_mailbox(std::string_view text);

// True when text is valid UTF-8 and holds no control character (C0 other than tab, DEL, C1).
bool is_clean_header_text(std::string_view text);

// True when any byte is outside ASCII.
bool has_non_ascii(std::string_view text);

// Standard base64 (RFC 4648: "+", "/", "=" padding required, no white space, canonical last symbol).
Result<std::string> decode_base64_strict(std::string_view text);

// A MIME type "type/subtype" with optional "; name=value" parameters (value a token or a quoted string).
Result<void> check_mime_type(std::string_view text);

}  // namespace tolv::mail
