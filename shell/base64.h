// Standard base64 (RFC 4648: "+", "/" and "=" padding): the one encoder and the one strict decoder.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::shell {

std::string base64_encode(std::string_view bytes);
// Appends the base64 form of bytes; large bodies pass through here without a copy of their own.
void base64_append(std::string& out, std::string_view bytes);

// Why a text isn't strict base64: the first fault, reading from the start. Each caller words it its own way.
struct Base64Fault {
  enum Kind {
    symbol,         // a byte outside the alphabet, before any "=" or as the first byte after them that isn't "="
    after_padding,  // a symbol of the alphabet after "="
    cut,            // the symbols before "=" leave one over, which holds less than a byte
    padding,        // the number of "=" doesn't fit the symbols before them
    last_symbol,    // the last symbol carries bits beyond the last byte, so the text isn't the one encoding
  };
  Kind kind;
  size_t at = 0;          // symbol, after_padding, last_symbol: where that byte is
  unsigned char byte = 0;  // and the byte itself
  size_t padding_at = 0;  // the first "=" (the text's size when there is none)
  size_t size = 0;        // the text's size
};

// ASCII space, tab, CR and LF between the symbols: refused, or passed over (for text wrapped into lines).
enum class Base64Space { refuse, skip };

struct Base64Decoded {
  std::string bytes;
  std::optional<Base64Fault> fault;  // set when the text was refused; bytes is empty then
  explicit operator bool() const { return !fault; }
};

// Decodes canonical base64 only: padding required, no other bytes, the unused bits of the last symbol zero,
// so each byte string has exactly one text. With Base64Space::skip the fault's offsets count without the spaces.
Base64Decoded base64_decode(std::string_view text, Base64Space space = Base64Space::refuse);

// The sentences the callers build their errors from: "Invalid symbol 45, offset 3." and
// "Invalid last symbol 71, offset 1." (the byte's value and where it stands).
std::string invalid_symbol_text(unsigned char byte, size_t at);
std::string invalid_last_symbol_text(unsigned char byte, size_t at);

// The sentence for a fault, in the wording each caller's readers know: read as a stream of symbols (publishing's
// commands), or in groups of four where a short text is bad padding (mail) or a bad length (a saved file).
enum class Base64Wording { stream, groups_padding, groups_length };
std::string base64_fault_text(const Base64Fault& f, Base64Wording wording);

}  // namespace tolv::shell
