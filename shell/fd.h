// Owns a file descriptor: closed when the owner goes, handed on by a move.
#pragma once
#include <unistd.h>

namespace tolv::shell {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace tolv::shell
