// The SMTP wire format without a connection: reply lines, EHLO extensions, the DATA block.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::mail {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // texts without the code
  std::string text() const;        // non-empty lines joined with single spaces
};

struct ReplyLine {
  int code = 0;
  bool last = true;  // "250 x" ends a reply, "250-x" continues it
  std::string text;
};

// One reply line ("250-SIZE 1000", "221 Bye", "354"), or nullopt when it is not one.
std::optional<ReplyLine> parse_reply_line(std::string_view line);

struct EhloExtensions {
  bool starttls = false, smtputf8 = false, eightbitmime = false;
  bool size = false;        // SIZE offered: the client declares each message's size
  uint64_t size_limit = 0;  // its largest message in bytes; 0 when it named none
  std::vector<std::string> auth;  // mechanisms, upper case
};

// The extensions an EHLO reply offers (every line after the first).
EhloExtensions parse_ehlo(const SmtpReply& reply);

// Normalises every line ending to CRLF, doubles a leading dot on each line and appends the end marker.
// `octets`, when given, gets the message's size as SIZE counts it: CRLF line endings, before the dots.
std::string smtp_data_block(std::string_view message, uint64_t* octets = nullptr);

}  // namespace tolv::mail
