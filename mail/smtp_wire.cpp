/*
 * Translates between SMTP's text format and plain values, with no connection or shared state.
 * Incoming lines are split into code, continuation flag and text, and the lines of a whole EHLO
 * reply become extension flags; outgoing messages become a DATA block.
 */
#include "mail/smtp_wire.h"

#include <cctype>

namespace tolv::mail {

std::string SmtpReply::text() const {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += ' ';
    out += l;
  }
  return out;
}

std::optional<ReplyLine> parse_reply_line(std::string_view l) {
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(l[i])) != 0; };
  // The size test comes first because digit() indexes the line unchecked. Codes from 200 to 599
  // pass.
  if (l.size() < 3 || !digit(0) || !digit(1) || !digit(2) || l[0] < '2' || l[0] > '5') return std::nullopt;
  if (l.size() > 3 && l[3] != ' ' && l[3] != '-') return std::nullopt;
  ReplyLine out;
  out.code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
  out.last = l.size() <= 3 || l[3] == ' ';
  if (l.size() > 4) out.text = std::string(l.substr(4));
  return out;
}

EhloExtensions parse_ehlo(const SmtpReply& reply) {
  EhloExtensions ext;
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    std::string l = reply.lines[i];
    for (auto& c : l) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Keyword, then parameters separated by spaces ("AUTH PLAIN LOGIN"; old servers write "AUTH=PLAIN").
    std::string kw = l.substr(0, l.find_first_of(" ="));
    if (kw == "STARTTLS") ext.starttls = true;
    else if (kw == "SMTPUTF8") ext.smtputf8 = true;
    else if (kw == "8BITMIME") ext.eightbitmime = true;
    else if (kw == "SIZE") {
      ext.size = true;
      // "SIZE 35882577"; a missing, zero or unreadable number sets no limit.
      uint64_t n = 0;
      size_t p = 4;
      while (p < l.size() && l[p] == ' ') ++p;
      // Stopping once n reaches 2^50 keeps the next multiplication by ten within 64 bits; further
      // digits are ignored.
      for (; p < l.size() && std::isdigit(static_cast<unsigned char>(l[p])) && n < (uint64_t{1} << 50); ++p)
        n = n * 10 + static_cast<uint64_t>(l[p] - '0');
      ext.size_limit = n;
    }
    else if (kw == "AUTH" && l.size() > 5) {
      // Starts behind "AUTH" and its separator, so "AUTH=PLAIN" and "AUTH PLAIN" both yield PLAIN;
      // doubled spaces add no empty entry.
      size_t p = 5;
      while (p < l.size()) {
        size_t e = l.find(' ', p);
        if (e == std::string::npos) e = l.size();
        if (e > p) ext.auth.push_back(l.substr(p, e - p));
        p = e + 1;
      }
    }
  }
  return ext;
}

// For "a\n.b" the result is "a\r\n..b\r\n.\r\n" and octets is 7: eight bytes before the end
// marker, less one added dot.
std::string smtp_data_block(std::string_view m, uint64_t* octets) {
  std::string out;
  uint64_t stuffed = 0;
  out.reserve(m.size() + m.size() / 50 + 8);
  bool line_start = true;
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < m.size() && m[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') {
      out += '.';
      ++stuffed;
    }
    out += c;
    line_start = false;
  }
  // The end marker counts only at the start of a line, so an unfinished last line is closed first.
  if (!line_start) out += "\r\n";
  if (octets) *octets = out.size() - stuffed;
  out += ".\r\n";
  return out;
}

}  // namespace tolv::mail
