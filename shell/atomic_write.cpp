/*
 * Replaces a file in one step: bytes go to a hidden temporary file beside the target, which commit
 * syncs, closes and renames over it. Until the rename, the target keeps its old content. An fd_ of
 * 0 or more means the temporary file is still open and owned; failure, commit and moving away all
 * set it to -1.
 */
#include "shell/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "shell/system_error.h"

namespace tolv::shell {

namespace {
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string s(10, 'x');
  // 32 is the length of kAlphabet; change them together.
  for (auto& c : s) c = kAlphabet[rng() % 32];
  return s;
}
}  // namespace

AtomicFile::AtomicFile(std::filesystem::path path, std::filesystem::path tmp, int fd)
    : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  // Keeps the moved-from object's destructor from closing the descriptor and deleting the file.
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path) {
  // The same folder keeps both names on one file system, which rename requires.
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto tmp = dir / ("." + path.filename().string() + ".part-" + random_suffix());
    // 0666 lets the user's umask decide the final mode, as for any newly created file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return AtomicFile(path, std::move(tmp), fd);
    // Only a name clash is worth another random name.
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(system_error_text(EEXIST));
}

// Takes the error as an argument because close and unlink may overwrite errno.
Result<void> AtomicFile::abandon(int err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
  return fail(system_error_text(err));
}

Result<void> AtomicFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return fail(system_error_text(EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> AtomicFile::write(std::string_view bytes) {
  // Buffered bytes were handed over earlier, so they must reach the file first.
  if (auto w = write_all(buffer_); !w) return w;
  buffer_.clear();
  return write_all(bytes);
}

Result<void> AtomicFile::commit() {
  if (auto w = flush(); !w) return w;
  // Syncing before the rename keeps the final name from pointing at data that hasn't reached the
  // disk.
  if (::fsync(fd_) != 0) return abandon(errno);
  int fd = fd_;
  // Cleared before close, so the destructor can't close a reused descriptor number.
  fd_ = -1;
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    return fail(system_error_text(err));
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    return fail(system_error_text(err));
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto f = AtomicFile::create(path);
  if (!f) return f.failure();
  if (auto w = f->write(bytes); !w) return w;
  return f->commit();
}

}  // namespace tolv::shell
