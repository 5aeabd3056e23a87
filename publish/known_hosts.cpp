/*
 * Looks up and edits SSH host keys in a text file that is read whole on every call. Checking and
 * forgetting both take the same lock, load the file into lines, and compare each line's host names
 * with a token built from host and port. A changed set of lines is written to a temporary file
 * that then replaces the old one, so a reader finds either the old record or the new one.
 */
#include "publish/known_hosts.h"
#include "shell/ascii.h"
#include "shell/base64.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace tolv::publish {

namespace fs = std::filesystem;

namespace {

std::mutex file_lock;  // check-then-record must not interleave between calls


// Lowercases the host so that its spelling doesn't matter: "Example.org" gives "example.org" on
// port 22 and "[example.org]:2222" on port 2222.
std::string host_token(std::string_view host, uint16_t port) {
  const std::string h = shell::ascii_lower(host);
  return port == 22 ? h : "[" + h + "]:" + std::to_string(port);
}

// The text is what gets written back, so comments and lines that don't parse survive a rewrite;
// the other fields serve only for matching.
struct Line {
  std::string text;
  std::vector<std::string> hosts;  // the comma-separated first field
  std::string type, key;
};

Result<std::vector<Line>> load(const fs::path& file) {
  std::vector<Line> lines;
  std::error_code ec;
  // A missing file is an empty record, while a failed lookup is an error, so that a known host
  // isn't taken for a new one.
  if (!fs::exists(file, ec)) {
    if (ec) return fail("Couldn't read the saved host keys in " + file.string() + ": " + ec.message());
    return lines;
  }
  std::ifstream in(file);
  if (!in) return fail("Couldn't read the saved host keys in " + file.string() + ": " + std::strerror(errno));
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    l.text = text;
    if (!text.empty() && text[0] != '#') {
      std::istringstream fields(text);
      std::string hosts;
      fields >> hosts >> l.type >> l.key;
      std::stringstream hs(hosts);
      std::string h;
      while (std::getline(hs, h, ',')) l.hosts.push_back(h);
    }
    lines.push_back(std::move(l));
  }
  if (in.bad()) return fail("Couldn't read the saved host keys in " + file.string() + ".");
  return lines;
}

Result<void> store(const fs::path& file, const std::vector<Line>& lines) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Made in the target's own folder, because rename can't cross file systems.
  std::string tmp = file.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  auto cause = [&] { return fail("Couldn't save the host key in " + file.string() + ": " + std::strerror(errno)); };
  if (fd < 0) return cause();
  std::string body;
  for (const auto& l : lines) body += l.text + "\n";
  size_t off = 0;
  while (off < body.size()) {
    ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built first, since close and unlink may overwrite errno.
      auto r = cause();
      ::close(fd);
      ::unlink(tmp.c_str());
      return r;
    }
    off += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so a crash shouldn't leave the new name on a
  // half-written file.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
    auto r = cause();
    ::unlink(tmp.c_str());
    return r;
  }
  return {};
}

}  // namespace

fs::path known_hosts_path() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute())
    base = x;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".config";
  else
    base = fs::path("/tmp");
  return base / "com.brenvoldt.tolvandreksa" / "known_hosts";
}

Result<HostKeyCheck> check_host_key(const fs::path& file, std::string_view host, uint16_t port,
                                    std::string_view key_type, std::string_view key_blob) {
  std::lock_guard guard(file_lock);
  TOLV_TRY(lines, load(file));
  std::string token = host_token(host, port);
  std::string key = shell::base64_encode(key_blob);
  bool known = false;
  // A match on any line wins, even after a differing key for the same host, so Changed is decided
  // only once all lines are seen.
  for (const auto& l : lines) {
    for (const auto& h : l.hosts) {
      if (h != token) continue;
      if (l.type == key_type && l.key == key) return HostKeyCheck::Matched;
      known = true;  // a key of this host, of any type, that isn't the one offered
    }
  }
  if (known) return HostKeyCheck::Changed;
  lines.push_back(Line{token + " " + std::string(key_type) + " " + key, {token}, std::string(key_type), key});
  auto saved = store(file, lines);
  if (!saved) return saved.failure();
  return HostKeyCheck::Recorded;
}

Result<void> forget_host_key(const fs::path& file, std::string_view host, uint16_t port) {
  std::lock_guard guard(file_lock);
  TOLV_TRY(lines, load(file));
  std::string token = host_token(host, port);
  std::vector<Line> kept;
  for (auto& l : lines) {
    bool match = false;
    for (const auto& h : l.hosts) match = match || h == token;
    if (!match) kept.push_back(std::move(l));
  }
  // Equal counts mean no line matched, so the file is left untouched.
  if (kept.size() == lines.size()) return {};
  return store(file, kept);
}

}  // namespace tolv::publish
