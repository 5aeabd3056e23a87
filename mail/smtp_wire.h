// The SMTP wire format without a connection: reply lines, EHLO extensions, the DATA block.
#pragma once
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
  std::vector<std::string> auth;  // mechanisms, upper case
};

// The extensions an EHLO reply offers (every line after the first).
EhloExtensions parse_ehlo(const SmtpReply& reply);

// Normalises every line ending to CRLF, doubles a leading dot on each line and appends the end marker.
std::string smtp_data_block(std::string_view message);

}  // namespace tolv::mail
