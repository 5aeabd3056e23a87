/*
 * Checks header text, mail addresses and MIME types character by character, and hands base64 to
 * the shared decoder. parse_mailbox passes the whole text through is_clean_header_text first, then
 * finds the angle brackets, unquotes the display name and splits the address at its last "@",
 * leaving the halves to valid_local_part and valid_domain. check_mime_type starts with the same
 * header check and then walks the text with one index. No state is kept between calls, so they can
 * come in any order.
 */
#include "mail/address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include "shell/base64.h"
#include "shell/text_checks.h"
#include "shell/trim.h"

namespace tolv::mail {

namespace {


// Bytes from 0x80 up pass, so a UTF-8 local part is accepted. The dot is left out because its
// place matters, and valid_local_part judges it.
bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view extra = "!#$%&'*+/=?^_`{|}~-";
  return c >= 0x80 || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_local_part(std::string_view user) {
  if (user.empty() || user.size() > 64) return false;
  if (user.front() == '.' || user.back() == '.') return false;
  for (size_t i = 0; i < user.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(user[i]);
    if (c == '.') {
      // Index i - 1 exists here: a leading dot was refused above, so i is at least 1. "a..b" fails
      // at i = 2.
      if (user[i - 1] == '.') return false;
      continue;
    }
    if (!is_atext(c)) return false;
  }
  return true;
}

bool valid_domain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  if (d.front() == '[') {
    if (d.back() != ']') return false;
    // The brackets are two separate characters by now, since a lone "[" fails the test for "]";
    // size() - 2 can't wrap. The copy supplies the terminating NUL that inet_pton needs.
    std::string inner(d.substr(1, d.size() - 2));
    unsigned char buf[16];
    if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
    return inet_pton(AF_INET, inner.c_str(), buf) == 1;
  }
  // Counts the characters of the current label. Zero at a dot or at the end means an empty label,
  // so "a..b" and "example.com." are both refused.
  size_t label = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (c == '.') {
      // The test for an empty label must come first: it keeps d[i - 1] from being read at i = 0.
      if (label == 0 || d[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
              (c == '-' && label > 0);
    if (!ok || ++label > 63) return false;
  }
  return label > 0 && d.back() != '-';
}

bool is_token_char(unsigned char c) {
  static constexpr std::string_view specials = "()<>@,;:\\\"/[]?=";
  return c > 0x20 && c < 0x7F && specials.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

bool is_clean_header_text(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t n = shell::utf8_decode_at(text, i, cp);
    if (n == 0) return false;
    // The test is on code points, not bytes, because 0x80 to 0x9F are also ordinary UTF-8
    // continuation bytes. CR and LF fall under the first range, so accepted text can't start a new
    // header line.
    if ((cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    // Unicode line and paragraph separators end lines in some readers.
    if (cp == 0x2028 || cp == 0x2029) return false;
    i += n;
  }
  return true;
}

Result<Mailbox> parse_mailbox(std::string_view text) {
  if (!is_clean_header_text(text)) return fail("Invalid input");
  std::string_view s = shell::trim(text, " \t");
  if (s.empty()) return fail("Missing domain or user");

  // Angle brackets outside a quoted display name.
  size_t lt = std::string_view::npos, gt = std::string_view::npos;
  int n_lt = 0, n_gt = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\' && i + 1 < s.size()) ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '<') ++n_lt, lt = i;
    else if (c == '>') ++n_gt, gt = i;
  }
  if (quoted) return fail("Invalid input");

  Mailbox out;
  std::string_view addr;
  if (n_lt == 0 && n_gt == 0) {
    addr = s;
  } else {
    if (n_lt != 1 || n_gt != 1 || gt < lt || gt != s.size() - 1) return fail("Unbalanced angle bracket");
    std::string_view name = shell::trim(s.substr(0, lt), " \t");
    addr = shell::trim(s.substr(lt + 1, gt - lt - 1), " \t");
    if (!name.empty() && name.front() == '"') {
      if (name.size() < 2 || name.back() != '"') return fail("Invalid input");
      std::string_view inner = name.substr(1, name.size() - 2);
      for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
          out.name.push_back(inner[++i]);
        } else if (inner[i] == '"') {
          return fail("Invalid input");
        } else {
          out.name.push_back(inner[i]);
        }
      }
    } else {
      if (name.find('"') != std::string_view::npos) return fail("Invalid input");
      out.name = std::string(name);
    }
  }

  size_t at = addr.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == addr.size()) return fail("Missing domain or user");
  std::string_view user = addr.substr(0, at), domain = addr.substr(at + 1);
  if (!valid_local_part(user)) return fail("Invalid email user");
  if (!valid_domain(domain)) return fail("Invalid email domain");
  out.address = std::string(addr);
  return out;
}

Result<std::string> decode_base64_strict(std::string_view text) {
  auto d = shell::base64_decode(text);
  if (d) return std::move(d.bytes);
  // The fault is read only after d tested false, and is turned into the wording for groups and
  // padding.
  return fail(shell::base64_fault_text(*d.fault, shell::Base64Wording::groups_padding));
}

Result<void> check_mime_type(std::string_view text) {
  // Quoted values below are not checked character by character, so this line is what keeps line
  // breaks and 8-bit bytes out of them.
  if (!is_clean_header_text(text) || has_non_ascii(text)) return fail("the type holds characters a header cannot carry");
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  // Moves the shared index past the token and answers it. An empty answer leaves the index where
  // it was, and the callers treat that as a missing part.
  auto token = [&] {
    size_t a = i;
    while (i < text.size() && is_token_char(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(a, i - a);
  };
  skip_ws();
  // token() must run before text[i] is tested, as it moves i to the expected slash. White space is
  // not skipped there, so "text /plain" fails.
  if (token().empty() || i >= text.size() || text[i] != '/') return fail("expected a type and a subtype such as text/plain");
  ++i;
  if (token().empty()) return fail("expected a type and a subtype such as text/plain");
  skip_ws();
  while (i < text.size()) {
    if (text[i] != ';') return fail("unexpected character after the type");
    ++i;
    skip_ws();
    if (i == text.size()) break;  // a trailing ";" is harmless
    if (token().empty()) return fail("a parameter has no name");
    skip_ws();
    if (i >= text.size() || text[i] != '=') return fail("a parameter has no value");
    ++i;
    skip_ws();
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        // An escaped pair is stepped over whole, so \" doesn't close the value. A semicolon in
        // quotes is plain content too: name="a;b" is one parameter.
        if (text[i] == '\\' && i + 1 < text.size()) {
          i += 2;
          continue;
        }
        if (text[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!closed) return fail("a quoted parameter value is not closed");
    } else if (token().empty()) {
      return fail("a parameter has no value");
    }
    skip_ws();
  }
  return {};
}

}  // namespace tolv::mail
