#include "shell/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tolv::shell {

std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

namespace {
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string s(10, 'x');
  for (auto& c : s) c = kAlphabet[rng() % 32];
  return s;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::filesystem::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 20 && f.fd < 0; ++attempt) {
    tmp = dir / ("." + path.filename().string() + ".part-" + random_suffix());
    // 0666 lets the user's umask decide the final mode, as for any newly created file.
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  if (f.fd < 0) return fail(system_error_text(EEXIST));
  auto abandon = [&](int err) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(tmp.c_str());
    return fail(system_error_text(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return abandon(errno);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(system_error_text(err));
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(system_error_text(err));
  }
  return {};
}

}  // namespace tolv::shell
