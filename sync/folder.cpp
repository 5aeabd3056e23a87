// Sync folder commands: atomic, durable writes (temporary file, fsync, rename, fsync of the folder),
// reads, removals and listings, all confined to the sync root.
#include "sync/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "shell/huge_pages.h"
#include "shell/system_error.h"
#include "shell/trim.h"
#include "sync/commands.h"
#include "sync/files.h"

namespace fs = std::filesystem;

namespace tolv::sync {

namespace {

std::string home_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v && *v && valid_text(v)) return v;
  }
  return {};
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

namespace {

// The root and the names below it that a relative sync path stands for.
struct SyncPath {
  fs::path root;
  std::vector<std::string> parts;
  fs::path full() const {
    fs::path out = root;
    for (const auto& p : parts) out /= p;
    return out;
  }
};

Result<SyncPath> split_sync_path(const std::string& root_arg, const std::string& path) {
  std::string root(shell::trim(root_arg));
  if (root.rfind("~/", 0) == 0) {
    const std::string home = home_folder();
    if (!home.empty()) root = home + "/" + root.substr(2);
  }
  if (root.empty() || root[0] != '/') return fail("The sync folder path isn't complete.");
  const std::string outside = "That path isn't inside the sync folder.";
  if (path.find('\0') != std::string::npos) return fail(outside);
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return fail(outside);
  // Both separators count, so a name written on another system cannot climb out either.
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : path) {
    if (ch == '/' || ch == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  parts.push_back(cur);
  if (!parts.empty() && parts[0].size() >= 2 && parts[0][1] == ':' &&
      ((parts[0][0] >= 'A' && parts[0][0] <= 'Z') || (parts[0][0] >= 'a' && parts[0][0] <= 'z')))
    return fail(outside);
  if (parts[0] == ".") return fail(outside);
  SyncPath out{fs::path(root), {}};
  for (const auto& p : parts) {
    if (p == "..") return fail(outside);
    if (p.empty() || p == ".") continue;
    out.parts.push_back(p);
  }
  return out;
}

// Only the folder's own layout is reached: main.json at the top, and each computer's files in
// devices/<id>/. A root that page script names can then never stand for reading, writing or removing
// anything else on the disk (a key file, /etc), wherever that root is.
bool plain_token(const std::string& s) {
  if (s.empty() || s[0] == '.') return false;
  for (unsigned char ch : s)
    if (!(std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.')) return false;
  return true;
}
bool own_file(const std::vector<std::string>& parts) {
  if (parts.size() == 1) return parts[0] == "main.json";
  return parts.size() == 3 && parts[0] == "devices" && plain_token(parts[1]) && parts[1].find('.') == std::string::npos &&
         plain_token(parts[2]) && ends_with(parts[2], ".json");
}
bool own_folder(const std::vector<std::string>& parts) {
  return (parts.size() == 1 && parts[0] == "devices") ||
         (parts.size() == 2 && parts[0] == "devices" && plain_token(parts[1]) && parts[1].find('.') == std::string::npos);
}
const char* const kNotOwnFile = "That isn't a file TOLVANDREKSA keeps in the sync folder.";

constexpr uint64_t kMaxSyncFileBytes = uint64_t(256) << 20;
const char* const kLinkRefused = "a link is in the way, and links inside the sync folder aren't followed";

// The sentence for a failed open of `name` in dir: links get their own.
std::string open_cause(int dir, const std::string& name, int err) {
  struct stat st {};
  if (err == ELOOP || err == ENOTDIR || err == EEXIST)
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return kLinkRefused;
  return shell::system_error_text(err);
}

// The folder made of the first `count` names below the root, opened one step at a time without following
// a link at any step (the root itself is the user's choice and may be one). With `make`, missing folders
// are created. On failure the fd is -1, `err` holds the errno and `cause` the sentence.
struct Walked {
  Fd dir;
  int err = 0;
  std::string cause;
};
Walked walk_below(const SyncPath& p, size_t count, bool make) {
  Walked w;
  if (make) {
    std::error_code ec;
    fs::create_directories(p.root, ec);
  }
  w.dir.fd = ::open(p.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.dir.fd < 0) {
    w.err = errno;
    w.cause = shell::system_error_text(w.err);
    return w;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = p.parts[i];
    if (make && ::mkdirat(w.dir.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      w.err = errno;
      w.cause = shell::system_error_text(w.err);
      ::close(w.dir.fd);
      w.dir.fd = -1;
      return w;
    }
    int next = ::openat(w.dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      w.err = errno;
      w.cause = open_cause(w.dir.fd, name, w.err);
      ::close(w.dir.fd);
      w.dir.fd = -1;
      return w;
    }
    ::close(w.dir.fd);
    w.dir.fd = next;
  }
  return w;
}

const char* const kNoFileName = "That path doesn't name a file in the sync folder.";

}  // namespace

Result<fs::path> resolve_sync_path(const std::string& root, const std::string& path) {
  TOLV_TRY(p, split_sync_path(root, path));
  return p.full();
}

Result<std::unique_ptr<SyncFileWriter>> SyncFileWriter::open(const std::string& root, const std::string& path) {
  TOLV_TRY(p, split_sync_path(root, path));
  if (p.parts.empty()) return fail(kNoFileName);
  if (!own_file(p.parts)) return fail(kNotOwnFile);
  std::unique_ptr<SyncFileWriter> w(new SyncFileWriter());
  w->target_ = p.full();
  w->name_ = p.parts.back();
  Walked walked = walk_below(p, p.parts.size() - 1, true);
  if (walked.dir.fd < 0) return fail("Couldn't make " + w->target_.parent_path().string() + ": " + walked.cause);
  std::swap(w->dir_.fd, walked.dir.fd);
  w->tmp_ = fs::path(w->name_).replace_extension("tmp").string();
  if (w->tmp_ == w->name_) w->tmp_ += ".tmp";
  // A stale temporary file (or whatever was planted under its name) goes first; the new one is made fresh.
  if (::unlinkat(w->dir_.fd, w->tmp_.c_str(), 0) != 0 && errno != ENOENT)
    return fail("Couldn't write " + w->target_.string() + ": " + shell::system_error_text(errno));
  w->out_.fd = ::openat(w->dir_.fd, w->tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (w->out_.fd < 0) return fail("Couldn't write " + w->target_.string() + ": " + open_cause(w->dir_.fd, w->tmp_, errno));
  return w;
}

Result<void> SyncFileWriter::failed(const std::string& cause) {
  if (out_.fd >= 0) {
    ::close(out_.fd);
    out_.fd = -1;
  }
  ::unlinkat(dir_.fd, tmp_.c_str(), 0);
  done_ = true;
  return fail("Couldn't write " + target_.string() + ": " + cause);
}

Result<void> SyncFileWriter::append(std::string_view data) {
  if (done_) return fail("Couldn't write " + target_.string() + ": it is already closed");
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = ::write(out_.fd, data.data() + at, data.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(shell::system_error_text(errno));
    }
    at += static_cast<size_t>(n);
  }
  return {};
}

Result<void> SyncFileWriter::commit() {
  if (done_) return fail("Couldn't write " + target_.string() + ": it is already closed");
  if (::fsync(out_.fd) != 0) return failed(shell::system_error_text(errno));
  int fd = out_.fd;
  out_.fd = -1;
  if (::close(fd) != 0) return failed(shell::system_error_text(errno));
  done_ = true;
  if (::renameat(dir_.fd, tmp_.c_str(), dir_.fd, name_.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir_.fd, tmp_.c_str(), 0);
    return fail("Couldn't save " + target_.string() + ": " + shell::system_error_text(err));
  }
  (void)::fsync(dir_.fd);
  return {};
}

SyncFileWriter::~SyncFileWriter() {
  if (!done_ && dir_.fd >= 0) {
    if (out_.fd >= 0) {
      ::close(out_.fd);
      out_.fd = -1;
    }
    ::unlinkat(dir_.fd, tmp_.c_str(), 0);
  }
}

Result<void> sync_write(const std::string& root, const std::string& path, const std::string& text) {
  TOLV_TRY(w, SyncFileWriter::open(root, path));
  if (auto wrote = w->append(text); !wrote) return wrote;
  return w->commit();
}

namespace {

std::string too_large() { return "it is larger than " + std::to_string(kMaxSyncFileBytes >> 20) + " MB"; }
const char* const kNotText = "stream did not contain valid UTF-8";
constexpr size_t kReadPiece = size_t(1) << 20;

// A file of the sync folder opened for reading, after every refusal a read makes up front.
struct OpenedRead {
  Fd f;
  std::string cant;  // "Couldn't read <path>: "
  uint64_t size = 0;
  SyncPieceReader::Stamp stamp;
};

// nullopt when the file (or a folder on its way) isn't there.
Result<std::optional<OpenedRead>> open_for_read(const std::string& root, const std::string& path) {
  TOLV_TRY(p, split_sync_path(root, path));
  const fs::path target = p.full();
  OpenedRead o;
  o.cant = "Couldn't read " + target.string() + ": ";
  if (p.parts.empty()) return fail(ErrorKind::unreadable, o.cant + "it is a folder");
  if (!own_file(p.parts)) return fail(kNotOwnFile);
  Walked w = walk_below(p, p.parts.size() - 1, false);
  if (w.dir.fd < 0) {
    if (w.err == ENOENT) return std::optional<OpenedRead>{};
    return fail(ErrorKind::unreadable, o.cant + w.cause);
  }
  // No link is followed and nothing is waited for: a FIFO or a device answers at once and is refused below.
  o.f.fd = ::openat(w.dir.fd, p.parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (o.f.fd < 0) {
    if (errno == ENOENT) return std::optional<OpenedRead>{};
    return fail(ErrorKind::unreadable, o.cant + open_cause(w.dir.fd, p.parts.back(), errno));
  }
  struct stat st {};
  if (::fstat(o.f.fd, &st) != 0) return fail(ErrorKind::unreadable, o.cant + shell::system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::unreadable, o.cant + "it isn't a plain file");
  o.size = static_cast<uint64_t>(st.st_size);
  if (o.size > kMaxSyncFileBytes) return fail(ErrorKind::unreadable, o.cant + too_large());
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  o.stamp = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), o.size, ns(st.st_mtim), ns(st.st_ctim)};
  return std::optional<OpenedRead>(std::move(o));
}

}  // namespace

Result<std::optional<std::string>> sync_read(const std::string& root, const std::string& path) {
  TOLV_TRY(opened, open_for_read(root, path));
  if (!opened) return std::optional<std::string>{};
  const std::string& cant = opened->cant;
  std::string data;
  // Room past the end for a JSON parser's padding, so the entry reader parses the text where it lies.
  data.reserve(static_cast<size_t>(opened->size) + 64);
  shell::advise_huge_pages(data.data(), data.capacity());
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(opened->f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::unreadable, cant + shell::system_error_text(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kMaxSyncFileBytes) return fail(ErrorKind::unreadable, cant + too_large());
    data.append(buf, static_cast<size_t>(n));
  }
  if (!valid_text(data)) return fail(ErrorKind::unreadable, cant + kNotText);
  return std::optional<std::string>(std::move(data));
}

Result<std::unique_ptr<SyncPieceReader>> SyncPieceReader::open(const std::string& root, const std::string& path) {
  TOLV_TRY(opened, open_for_read(root, path));
  if (!opened) return std::unique_ptr<SyncPieceReader>();
  std::unique_ptr<SyncPieceReader> r(new SyncPieceReader);
  r->f_.fd = opened->f.fd;
  opened->f.fd = -1;
  r->cant_ = std::move(opened->cant);
  r->stamp_ = opened->stamp;
  r->buf_.reset(new char[kReadPiece]);
  return r;
}

Result<void> SyncPieceReader::rewind() {
  if (::lseek(f_.fd, 0, SEEK_SET) != 0) return fail(ErrorKind::unreadable, cant_ + shell::system_error_text(errno));
  have_ = cut_ = 0;
  total_ = 0;
  ended_ = false;
  return {};
}

Result<std::string_view> SyncPieceReader::next() {
  char* buf = buf_.get();
  for (;;) {
    if (ended_) return std::string_view();
    // The start of a character cut by the last piece's end moves to the front.
    std::memmove(buf, buf + cut_, have_ - cut_);
    have_ -= cut_;
    cut_ = 0;
    ssize_t n = ::read(f_.fd, buf + have_, kReadPiece - have_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::unreadable, cant_ + shell::system_error_text(errno));
    }
    total_ += static_cast<uint64_t>(n);
    if (total_ > kMaxSyncFileBytes) return fail(ErrorKind::unreadable, cant_ + too_large());
    have_ += static_cast<size_t>(n);
    ended_ = n == 0;
    // Whole characters only are checked and handed on: the piece ends before the last one that starts in
    // its final bytes, unless the file ends here.
    size_t cut = have_;
    if (n > 0)
      for (size_t k = have_; k > 0 && have_ - k < 4; --k)
        if ((static_cast<unsigned char>(buf[k - 1]) & 0xC0) != 0x80) {
          cut = k - 1;
          break;
        }
    if (!valid_text(std::string_view(buf, cut))) {
      // The file is still read to its end: a read error or its size would be told first.
      for (;;) {
        ssize_t m = ::read(f_.fd, buf, kReadPiece);
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) return fail(ErrorKind::unreadable, cant_ + shell::system_error_text(errno));
        total_ += static_cast<uint64_t>(m);
        if (total_ > kMaxSyncFileBytes) return fail(ErrorKind::unreadable, cant_ + too_large());
        if (m == 0) break;
      }
      have_ = cut_ = 0;
      ended_ = true;
      return fail(ErrorKind::unreadable, cant_ + kNotText);
    }
    cut_ = cut;
    if (cut > 0) return std::string_view(buf, cut);
  }
}

Result<bool> sync_read_pieces(const std::string& root, const std::string& path,
                              const std::function<bool(std::string_view)>& take) {
  TOLV_TRY(reader, SyncPieceReader::open(root, path));
  if (!reader) return false;
  for (;;) {
    TOLV_TRY(bytes, reader->next());
    if (bytes.empty() || !take(bytes)) return true;
  }
}

Result<void> sync_remove(const std::string& root, const std::string& path) {
  TOLV_TRY(p, split_sync_path(root, path));
  if (p.parts.empty()) return fail(kNoFileName);
  if (!own_file(p.parts)) return fail(kNotOwnFile);
  const fs::path target = p.full();
  Walked w = walk_below(p, p.parts.size() - 1, false);
  if (w.dir.fd < 0) {
    if (w.err == ENOENT) return {};
    return fail("Couldn't remove " + target.string() + ": " + w.cause);
  }
  // A link here is removed itself; whatever it points at stays.
  if (::unlinkat(w.dir.fd, p.parts.back().c_str(), 0) != 0 && errno != ENOENT)
    return fail("Couldn't remove " + target.string() + ": " + shell::system_error_text(errno));
  return {};
}

Result<std::vector<std::string>> sync_list(const std::string& root, const std::string& dir) {
  TOLV_TRY(p, split_sync_path(root, dir));
  if (!own_folder(p.parts)) return fail("That isn't a folder TOLVANDREKSA keeps in the sync folder.");
  std::vector<std::string> out;
  Walked w = walk_below(p, p.parts.size(), false);
  const std::string cant = "Couldn't list " + p.full().string() + ": ";
  if (w.dir.fd < 0) {
    // A folder not there (yet), or a stray file where one would be, lists nothing.
    if ((w.err == ENOENT || w.err == ENOTDIR) && w.cause != kLinkRefused) return out;
    // Any other failure is not an empty folder: read as one, a pass would skip every other computer.
    return fail(cant + w.cause);
  }
  DIR* d = ::fdopendir(w.dir.fd);
  if (!d) return fail(cant + shell::system_error_text(errno));
  w.dir.fd = -1;  // the listing owns it now
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return fail(cant + shell::system_error_text(err));
      return out;
    }
    std::string raw = e->d_name;
    if (raw.empty() || raw[0] == '.' || ends_with(raw, ".tmp")) continue;
    // Only files and folders: links, pipes and devices planted here are not entries of the sync folder.
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    out.push_back(lossy_text(raw));
  }
}

Result<std::string> sync_computer_name() {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return lossy_text(v);
  }
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) return lossy_text(buf);
  return std::string("This computer");
}

Result<std::string> sync_default_folder() {
  const std::string home = home_folder();
  for (const char* candidate : {"Dropbox", "Library/Mobile Documents/com~apple~CloudDocs", "OneDrive", "iCloudDrive"}) {
    std::error_code ec;
    if (fs::is_directory(home + "/" + candidate, ec)) return "~/" + std::string(candidate) + "/TOLVANDREKSA Sync";
  }
  return std::string("~/Documents/TOLVANDREKSA Sync");
}

Result<std::string> machine_id_from(const std::vector<fs::path>& files) {
  std::string first_error = "Couldn't read this PC's id.";
  for (const auto& f : files) {
    auto r = read_whole(f);
    if (r.missing || !r.error.empty()) {
      if (first_error == "Couldn't read this PC's id.") first_error = r.missing ? shell::system_error_text(ENOENT) : r.error;
      continue;
    }
    std::istringstream words(lossy_text(r.data));
    std::string w, last;
    while (words >> w) last = w;
    if (last.empty()) return fail("Couldn't read this PC's id.");
    return last;
  }
  return fail(first_error);
}

Result<std::string> machine_id() { return machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

}  // namespace tolv::sync
