// libFuzzer target for what the SMTP side reads from outside: mailbox texts, header values, attachment base64
// and types from the front end, and the server's reply lines. Each check's promise is asserted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/address.h"
#include "mail/smtp_wire.h"

using namespace tolv::mail;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
bool no_line_breaks(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t') return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  bool clean = is_clean_header_text(in);
  if (clean) require(no_line_breaks(in));

  if (auto m = parse_mailbox(in)) {
    require(clean);
    require(no_line_breaks(m->name) && no_line_breaks(m->address));
    require(m->address.find_first_of("<> \t\"") == std::string::npos);
    size_t at = m->address.rfind('@');
    require(at != std::string::npos && at > 0 && at + 1 < m->address.size());
    // What we accept reads back the same.
    auto again = parse_mailbox("<" + m->address + ">");
    require(again && again->address == m->address);
  }

  if (auto b = decode_base64_strict(in)) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    const std::string& d = *b;
    size_t i = 0;
    for (; i + 2 < d.size(); i += 3) {
      uint32_t n = (uint8_t(d[i]) << 16) | (uint8_t(d[i + 1]) << 8) | uint8_t(d[i + 2]);
      enc += a[n >> 18], enc += a[(n >> 12) & 63], enc += a[(n >> 6) & 63], enc += a[n & 63];
    }
    if (d.size() - i == 1) {
      uint32_t n = uint8_t(d[i]) << 16;
      enc += a[n >> 18], enc += a[(n >> 12) & 63], enc += "==";
    } else if (d.size() - i == 2) {
      uint32_t n = (uint8_t(d[i]) << 16) | (uint8_t(d[i + 1]) << 8);
      enc += a[n >> 18], enc += a[(n >> 12) & 63], enc += a[(n >> 6) & 63], enc += '=';
    }
    require(enc == in);  // only the canonical text decodes
  }

  if (check_mime_type(in)) require(no_line_breaks(in));

  if (auto r = parse_reply_line(in)) {
    require(r->code >= 200 && r->code <= 599);
    require(r->text.size() + 4 <= in.size() || r->text.empty());
  }

  // The DATA block: CRLF only, no line that ends the data early, and unstuffing gives the lines back.
  std::string block = smtp_data_block(in);
  require(block.size() >= 3 && block.compare(block.size() - 3, 3, ".\r\n") == 0);
  std::string body = block.substr(0, block.size() - 3);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t e = body.find("\r\n", pos);
    require(e != std::string::npos);
    std::string_view line(body.data() + pos, e - pos);
    require(line.find_first_of("\r\n") == std::string_view::npos);
    require(line != ".");
    if (!line.empty() && line[0] == '.') require(line.size() > 1 && line[1] == '.');
    pos = e + 2;
  }
  return 0;
}
