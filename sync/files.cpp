/*
 * Blocking file helpers that report failure as the system's text for errno. Writes loop until all
 * bytes are taken and then fsync, so success means more than reaching the page cache. write_synced
 * builds on write_all_synced, which leaves the descriptor open for its caller.
 */
#include "sync/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib.h>

#include "shell/system_error.h"

namespace tolv::sync {

Result<void> write_all_synced(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // A write may take only part: if 4 of 10 bytes go, the next round starts at offset 4 and asks
    // for 6.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(shell::system_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(shell::system_error_text(errno));
  return {};
}

Result<void> write_synced(const std::filesystem::path& path, std::string_view data) {
  Fd f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (f.fd < 0) return fail(shell::system_error_text(errno));
  if (auto wrote = write_all_synced(f.fd, data); !wrote) {
    ::unlink(path.c_str());
    return wrote;
  }
  // Taken out of f before closing, so the descriptor has one owner and close can still report a
  // late write error.
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) {
    // Saved first, since unlink may overwrite errno.
    int err = errno;
    ::unlink(path.c_str());
    return fail(shell::system_error_text(err));
  }
  return {};
}

Result<void> sync_file(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail(shell::system_error_text(errno));
  if (::fsync(f.fd) != 0) return fail(shell::system_error_text(errno));
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  Fd f;
  f.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.fd >= 0) (void)::fsync(f.fd);
}

ReadOutcome read_whole(const std::filesystem::path& path) {
  ReadOutcome out;
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    if (errno == ENOENT) out.missing = true;
    else out.error = shell::system_error_text(errno);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = shell::system_error_text(errno);
      // Drops what was read so far, so an error never comes with half a file.
      out.data.clear();
      return out;
    }
    if (n == 0) break;
    out.data.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool valid_text(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) &&
         bytes.find('\0') == std::string_view::npos;
}

std::string lossy_text(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  // Embedded NULs are replaced too, so the copy below isn't cut short at one.
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

}  // namespace tolv::sync
