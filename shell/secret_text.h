#pragma once
// Secrets handed to the page (the launch token, a body's address key): random hex, compared in constant time.
#include <sys/random.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::shell {

// `bytes` random bytes from the kernel, as 2 * bytes hex digits.
inline std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// No early return on the first difference, so the time taken says nothing of how much of a guess was right.
inline bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tolv::shell
