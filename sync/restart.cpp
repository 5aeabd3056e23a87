/*
 * Rebuilds the argument list from /proc/self/cmdline and executes /proc/self/exe over the running
 * process, so control comes back only when that fails, with errno's text as the error.
 */
#include "sync/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolv::sync {

Result<void> restart_program() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  // Arguments end in NUL, so "a\0b\0" is already split; only an unterminated tail remains.
  if (start < all.size()) args.push_back(all.substr(start));
  if (args.empty()) args.push_back("/proc/self/exe");
  // These pointers reach into args, which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A successful exec discards unwritten stdio buffers.
  std::fflush(nullptr);
  // The new program must not inherit this one's sockets and pipes.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  return fail(std::string("Couldn't restart the program: ") + std::strerror(errno));
}

}  // namespace tolv::sync
