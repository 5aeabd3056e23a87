#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bridges/bridges.h"
#include "bridges/common.h"

namespace tolv::bridges {
namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

// The executable's current file. After an update replaced it, /proc/self/exe still names the old,
// deleted file, and executing that would start the old version again.
std::string current_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return ::access(path.c_str(), X_OK) == 0 ? path : "/proc/self/exe";
}

void handle(webhost::BridgeCall& call) {
  if (call.op == "restart") {
    auto failed = restart_program();
    return call.responder.reject(failed.failure());
  }
  reject_unsupported(call);
}

}  // namespace

Result<void> restart_program() {
  auto args = own_arguments();
  if (args.empty()) args.push_back(current_executable());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string exe = current_executable();
  std::fflush(nullptr);
  // The new program must not inherit this one's sockets and pipes (the bus, the web processes).
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(exe.c_str(), argv.data());
  return fail(std::string("Couldn't restart the program: ") + std::strerror(errno));
}

webhost::Bridge make_process_bridge() { return webhost::Bridge{"process", handle, ""}; }

}  // namespace tolv::bridges
