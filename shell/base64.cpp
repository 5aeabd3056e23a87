/*
 * Turns bytes into padded base64 and back, and words the reason when a text is refused. Encoding
 * appends to the caller's string, four symbols for three bytes. Decoding checks the symbols and
 * the padding first and only then unpacks bits, so just the unused bits of the last symbol are
 * judged after output exists. A refusal holds plain numbers and no view of the text, so the
 * wording function can pick its sentence after the text is gone.
 */
#include "shell/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tolv::shell {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value as a symbol, or -1.
const std::array<int8_t, 256> kValues = [] {
  // Indexed by unsigned char: a plain char may be negative for bytes from 0x80. "=" stays -1 too,
  // so the decoder has to look for padding separately.
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Builds the refusal with empty bytes. An offset at the text's end gives byte 0 instead of reading
// past it.
Base64Decoded refused(Base64Fault::Kind kind, std::string_view text, size_t at, size_t padding_at) {
  Base64Fault f{kind};
  f.at = at;
  f.byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
  f.padding_at = padding_at;
  f.size = text.size();
  return {{}, f};
}

Base64Decoded decode_strict(std::string_view text) {
  const size_t data_end = std::min(text.find('='), text.size());
  for (size_t i = 0; i < data_end; ++i)
    if (kValues[static_cast<unsigned char>(text[i])] < 0) return refused(Base64Fault::symbol, text, i, data_end);
  // After the first "=" only padding may follow.
  for (size_t i = data_end; i < text.size(); ++i)
    if (text[i] != '=')
      return refused(kValues[static_cast<unsigned char>(text[i])] < 0 ? Base64Fault::symbol : Base64Fault::after_padding,
                     text, i, data_end);
  const size_t pad = text.size() - data_end;
  const size_t rem = data_end % 4;
  // One symbol left over holds 6 bits, too few for a byte, whatever padding follows.
  if (rem == 1) return refused(Base64Fault::cut, text, data_end, data_end);
  // Two left-over symbols need "==", three need "=", and whole groups need none.
  if (pad != (rem == 0 ? 0 : 4 - rem)) return refused(Base64Fault::padding, text, data_end, data_end);

  Base64Decoded out;
  // Three bytes for each whole group, and at most two from a partial one.
  out.bytes.reserve(data_end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  // "TQ==" gives 19 and 16, so acc is 1232 with 12 bits: 1232 >> 4 is 77 ("M") and 4 bits remain.
  // Older bits shifted out of acc were already written.
  for (size_t i = 0; i < data_end; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // "TR==" would also yield "M", but its left-over bits are 0001, so it is refused and the decoded
  // bytes are dropped.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return refused(Base64Fault::last_symbol, text, data_end - 1, data_end);
  return out;
}

}  // namespace

void base64_append(std::string& out, std::string_view in) {
  const size_t at = out.size();
  // Filling with "=" up front lets the tail below write symbols only. The resize may move the
  // string's storage, so `in` must not point into `out`.
  out.resize(at + (in.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3, o += 4) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // One byte left writes two symbols, two bytes write three; "M" becomes "TQ==".
  if (i < in.size()) {
    const uint32_t v = (p[i] << 16) | (i + 1 < in.size() ? p[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < in.size()) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

Base64Decoded base64_decode(std::string_view text, Base64Space space) {
  if (space == Base64Space::refuse) return decode_strict(text);
  std::string joined;
  joined.reserve(text.size());
  for (char c : text)
    if (!is_space(c)) joined += c;
  return decode_strict(joined);
}

std::string invalid_symbol_text(unsigned char byte, size_t at) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(at) + ".";
}

std::string invalid_last_symbol_text(unsigned char byte, size_t at) {
  return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(at) + ".";
}

std::string base64_fault_text(const Base64Fault& f, Base64Wording wording) {
  if (wording == Base64Wording::stream) {
    switch (f.kind) {
      case Base64Fault::symbol: return invalid_symbol_text(f.byte, f.at);
      case Base64Fault::after_padding: return invalid_symbol_text('=', f.padding_at);
      case Base64Fault::cut: return "Invalid input length.";
      case Base64Fault::padding:
        // "=" after a whole group is a stray symbol; otherwise the count is wrong.
        if (f.padding_at % 4 == 0) return invalid_symbol_text('=', f.padding_at);
        return "Invalid padding";
      case Base64Fault::last_symbol: break;
    }
    return invalid_last_symbol_text(f.byte, f.at);
  }
  // In groups of four: the first byte that doesn't belong where it stands is named, a misplaced "=" included.
  if (f.size % 4 != 0) return wording == Base64Wording::groups_padding ? "Invalid padding" : "Invalid input length.";
  if (f.kind == Base64Fault::last_symbol) return invalid_last_symbol_text(f.byte, f.at);
  if (f.kind == Base64Fault::symbol && f.at < f.padding_at) return invalid_symbol_text(f.byte, f.at);
  // What is left here has a misplaced "=": "AB=C" reads "Invalid symbol 61, offset 2." in this
  // wording, and names 67 at offset 3 in the other.
  if (wording == Base64Wording::groups_length) return invalid_symbol_text('=', f.padding_at);
  // A "=" too early is bad padding; the byte after a "=" third in the last group is named.
  if (f.padding_at + 2 < f.size) return "Invalid padding";
  return invalid_symbol_text(f.byte, f.at);
}

}  // namespace tolv::shell
