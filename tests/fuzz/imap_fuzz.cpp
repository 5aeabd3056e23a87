// libFuzzer target for what the inbox reads from a mail server: IMAP responses (framing, tokens,
// FETCH items) and the messages inside them (header screening and the full parse).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap_wire.h"
#include "mail/inbox_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    // A stream of responses, split into lines the way the TLS stream hands them out.
    size_t pos = 0;
    tolv::mail::imap::ResponseReader reader(
        [&]() -> tolv::Result<std::string> {
          auto nl = in.find('\n', pos);
          if (nl == std::string_view::npos) return tolv::fail("closed");
          size_t end = nl > pos && in[nl - 1] == '\r' ? nl - 1 : nl;
          std::string line(in.substr(pos, end - pos));
          pos = nl + 1;
          return line;
        },
        [&](size_t n) -> tolv::Result<std::string> {
          if (in.size() - pos < n) return tolv::fail("closed");
          std::string out(in.substr(pos, n));
          pos += n;
          return out;
        });
    for (int i = 0; i < 64; ++i) {
      auto r = reader.next();
      if (!r) break;
      if (auto items = tolv::mail::imap::fetch_items(*r)) {
        for (const auto& [k, v] : items->items) (void)v.number();
      }
    }
    (void)tolv::mail::imap::parse_response(in);
  } else {
    auto m = tolv::mail::parse_inbox_message(in, 1, 1);
    if (m) (void)tolv::mail::to_json(*m).dump();
    (void)tolv::mail::parse_header_facts(in);
  }
  return 0;
}
