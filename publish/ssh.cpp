// SFTP over libssh2, in blocking mode with time limits on the socket and the session.
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "publish/connections.h"
#include "publish/text.h"

namespace tolv::publish::detail {

namespace {

// Limits by stage: the first bounds the wait for the TCP connection, the second a single send or
// receive on the SSH socket, the third a whole blocking libssh2 call.
constexpr int kConnectTimeoutMs = 20'000;
constexpr int kSocketTimeoutS = 30;
constexpr long kSessionTimeoutMs = 60'000;
// The SFTP server starts at once when the account has it; an account whose shell ends the subsystem (a
// /bin/false shell with an external sftp-server) never answers, so this wait is short.
constexpr long kSftpStartTimeoutMs = 6'000;
// Size of write_file's buffer, 2 MiB. It is refilled once less than half of it, 1 MiB, is waiting,
// so libssh2 can send ahead of the acknowledgements.
constexpr size_t kChunk = 2 * 1024 * 1024;

// The session's error only says that SFTP failed, so cause turns the server's status code into
// words. A code without a case keeps its number: 99 gives "SFTP status 99".
std::string sftp_status_text(unsigned long code) {
  switch (code) {
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "the server reported a failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
    case LIBSSH2_FX_NO_CONNECTION: return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "operation not supported by the server";
    case LIBSSH2_FX_INVALID_HANDLE: return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
    case LIBSSH2_FX_NO_MEDIA: return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space left on the server";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL: return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT: return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return "folder not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a folder";
    case LIBSSH2_FX_INVALID_FILENAME: return "invalid file name";
    case LIBSSH2_FX_LINK_LOOP: return "too many symbolic links";
    default: return "SFTP status " + std::to_string(code);
  }
}

// libssh2's global set-up isn't thread-safe; call_once makes connects that start together wait
// until the first has finished it.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

}  // namespace

// Connects without blocking so that poll can limit the wait, then makes the socket blocking again,
// as the libssh2 and OpenSSL calls here expect. On success the caller owns the descriptor; on
// failure it is already closed.
Result<int> tcp_connect(const Target& t) {
  auto unreach = [&](int err) { return fail(unreachable(t, std::strerror(err))); };
  int fd = ::socket(t.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return unreach(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&t.addr), t.addr_len) != 0) {
    if (errno != EINPROGRESS) {
      int err = errno;
      ::close(fd);
      return unreach(err);
    }
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, kConnectTimeoutMs);
    while (n < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket only means that the attempt is over. SO_ERROR tells how it went: a refused
    // connection shows up there as ECONNREFUSED.
    if (n == 0)
      err = ETIMEDOUT;
    else if (n < 0)
      err = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
    if (err != 0) {
      ::close(fd);
      return unreach(err);
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Silence, an error and a peer that hangs up give the same empty Greeting. At most 256 bytes are
// looked at, and only the first line is kept.
Greeting greeting_on(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return {};
  char buf[256];
  // MSG_PEEK leaves the bytes in the socket, so libssh2 can still read the server's banner in its
  // handshake.
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
  if (n <= 0) return {};
  std::string_view line(buf, static_cast<size_t>(n));
  line = line.substr(0, line.find_first_of("\r\n"));
  Greeting g{Greeting::other, utf8_lossy(line)};
  // A numbered reply is three digits, then a space or, when more lines follow, a hyphen: "220
  // ready" and "220-Welcome" match, "2200 ready" doesn't.
  if (line.starts_with("SSH-")) g.kind = Greeting::ssh;
  else if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line[3] == ' ' || line[3] == '-'))
    g.kind = Greeting::numbered;
  return g;
}

// Uses up a connection of its own, so the caller opens another for the real exchange. A silent
// server is a success with an empty Greeting; failure means the connection couldn't be made.
Result<Greeting> first_words(const Target& t, int wait_ms) {
  TOLV_TRY(fd, tcp_connect(t));
  auto g = greeting_on(fd, wait_ms);
  ::close(fd);
  return g;
}

// Tries a handshake on a separate connection. False covers an unreachable port as well as one that
// doesn't complete TLS.
bool answers_tls(const Target& t, int wait_ms) {
  auto fd = tcp_connect(t);
  if (!fd) return false;
  // Split into seconds and microseconds: 2500 ms becomes 2 and 500,000. The limit holds for a
  // single send or receive, not for the whole handshake.
  timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool tls = false;
  // Only whether the port speaks TLS: nothing is sent inside, so its certificate isn't checked.
  if (SSL_CTX* ctx = SSL_CTX_new(TLS_client_method())) {
    if (SSL* ssl = SSL_new(ctx)) {
      // SSL_set_fd doesn't hand over ownership: SSL_free leaves the descriptor open, so it is
      // closed separately below.
      SSL_set_fd(ssl, *fd);
      SSL_set_tlsext_host_name(ssl, t.host.c_str());
      tls = SSL_connect(ssl) == 1;
      SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
  }
  ::close(*fd);
  return tls;
}

namespace {


// The key type named inside the key blob (an SSH string at its start).
std::string key_type_of(std::string_view blob) {
  if (blob.size() < 4) return "unknown";
  // A big-endian length comes before the name: the bytes 0, 0, 0, 11 and then "ssh-ed25519". The
  // size test above keeps the subtraction below from wrapping, and the bounds keep substr within
  // the blob.
  uint32_t n = (uint8_t(blob[0]) << 24) | (uint8_t(blob[1]) << 16) | (uint8_t(blob[2]) << 8) | uint8_t(blob[3]);
  if (n == 0 || n > blob.size() - 4 || n > 64) return "unknown";
  return std::string(blob.substr(4, n));
}

// SSH servers speak first with their "SSH-" line, while FTP and mail servers greet with a numbered reply
// ("220 ..."), which libssh2 would take for a banner and then wait on until its time limit. A greeting
// of that kind ends the handshake at once; a server that says nothing yet is left to libssh2.
std::optional<std::string> foreign_greeting(int fd) {
  auto g = greeting_on(fd, 2000);
  if (g.kind != Greeting::numbered) return std::nullopt;
  return "it greeted with \"" + g.line + "\"";
}

// The entry as the server's attributes tell it (a listing's are the link's own, not its target's).
RemoteEntry entry_from(std::string_view path, const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path = path.substr(slash + 1);
  // The type bits sit in the permissions field, which a server may leave out; the entry then
  // counts as neither folder nor link.
  bool typed = attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
  return {std::string(path), typed && LIBSSH2_SFTP_S_ISDIR(attrs.permissions), typed && LIBSSH2_SFTP_S_ISLNK(attrs.permissions)};
}

// Owns the socket and the session from construction on, so an early return in connect_ssh ends
// both through the destructor. sftp_ is null until login succeeds, and the file operations need
// it, so login comes first.
class SshConnection : public HostConnection {
 public:
  SshConnection(int fd, LIBSSH2_SESSION* s) : fd_(fd), s_(s) {}
  ~SshConnection() override { release(false); }

  // Reads the session's last error, so call it before another libssh2 call can replace that. The
  // SFTP status is used only for an SFTP protocol error; otherwise it may be left from an earlier
  // operation.
  std::string cause() const {
    if (libssh2_session_last_errno(s_) == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_)
      return sftp_status_text(libssh2_sftp_last_error(sftp_));
    char* msg = nullptr;
    int len = 0;
    libssh2_session_last_error(s_, &msg, &len, 0);
    return (msg && len > 0) ? std::string(msg, static_cast<size_t>(len)) : "unknown SSH error";
  }

  Result<void> login(const std::string& user, const std::string& password) {
    if (libssh2_userauth_password_ex(s_, user.data(), static_cast<unsigned>(user.size()), password.data(),
                                     static_cast<unsigned>(password.size()), nullptr) != 0)
      return fail("Login failed: " + cause());
    // The short limit covers only the start of SFTP. It is lifted before the result is examined,
    // so it can't cut off later transfers.
    libssh2_session_set_timeout(s_, kSftpStartTimeoutMs);
    sftp_ = libssh2_sftp_init(s_);
    libssh2_session_set_timeout(s_, kSessionTimeoutMs);
    if (!sftp_)
      return fail("Logged in, but the server didn't start SFTP for this account: ask your host to enable SFTP "
                  "(internal-sftp) for it. The SSH library said: " + cause());
    return {};
  }

  bool make_dir(const std::string& path) override {
    return libssh2_sftp_mkdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), 0755) == 0;
  }

  Result<void> check_dir(const std::string& path) override {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // STAT follows a link, so a folder reached through one passes; entry_of uses LSTAT to see the
    // link itself.
    if (libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT, &attrs) != 0)
      return fail(cause());
    return {};
  }

  Result<void> write_file(const std::string& path, ByteSource& source) override {
    LIBSSH2_SFTP_HANDLE* h =
        libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                             LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644, LIBSSH2_SFTP_OPENFILE);
    if (!h) return fail("Couldn't write " + path + ": " + cause());
    auto stopped = [&](const std::string& why) { return fail("Upload of " + path + " stopped: " + why); };
    // libssh2 keeps sent-but-unacknowledged chunks of the buffer in flight, so the buffer is kept full and
    // compacted in place rather than drained before each refill. It is made once per connection and left
    // unfilled: a batch of small pages would otherwise clear megabytes per page.
    if (!buf_) buf_.reset(new char[kChunk]);
    char* buf = buf_.get();
    // The bytes from begin up to end are read from the source but not yet acknowledged by the
    // server.
    size_t begin = 0, end = 0;
    bool at_end = false;
    Result<void> outcome;
    while (true) {
      // When 1.5 MiB of a full buffer is acknowledged, the 0.5 MiB left moves to the front and up
      // to 1.5 MiB is read in behind it. Order matters: the next write has to go on exactly where
      // the acknowledged bytes end.
      if (!at_end && end - begin < kChunk / 2) {
        if (begin > 0) {
          std::memmove(buf, buf + begin, end - begin);
          end -= begin;
          begin = 0;
        }
        while (!at_end && end < kChunk) {
          auto r = source.read(buf + end, kChunk - end);
          if (!r) {
            outcome = stopped(r.error());
            break;
          }
          if (*r == 0) at_end = true;
          end += *r;
        }
        if (!outcome) break;
      }
      // After the refill the buffer can be empty only at the source's end. An empty source gets
      // here on the first turn, and the open has already made its empty file.
      if (begin == end) break;
      ssize_t n = libssh2_sftp_write(h, buf + begin, end - begin);
      if (n < 0) {
        outcome = stopped(cause());
        break;
      }
      // n counts acknowledged bytes and can be less than was offered; the rest is offered again on
      // the next turn.
      begin += static_cast<size_t>(n);
    }
    // A failed close means the server didn't take the last bytes.
    if (libssh2_sftp_close_handle(h) != 0 && outcome) outcome = stopped(cause());
    return outcome;
  }

  bool remove_file(const std::string& path) override {
    return libssh2_sftp_unlink_ex(sftp_, path.data(), static_cast<unsigned>(path.size())) == 0;
  }

  bool rename_file(const std::string& from, const std::string& to) override {
    return libssh2_sftp_rename_ex(sftp_, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                  static_cast<unsigned>(to.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE) == 0;
  }

  bool remove_dir(const std::string& path) override {
    return libssh2_sftp_rmdir_ex(sftp_, path.data(), static_cast<unsigned>(path.size())) == 0;
  }

  Result<std::optional<RemoteEntry>> entry_of(const std::string& path) override {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT, &attrs) != 0) {
      // Only the server's two answers for a missing path mean no entry. A denied or broken request
      // is a failure, so unmade_folder doesn't take it for a missing folder.
      if (libssh2_session_last_errno(s_) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        auto code = libssh2_sftp_last_error(sftp_);
        if (code == LIBSSH2_FX_NO_SUCH_FILE || code == LIBSSH2_FX_NO_SUCH_PATH) return std::optional<RemoteEntry>();
      }
      return fail(cause());
    }
    return std::optional<RemoteEntry>(entry_from(path, attrs));
  }

  // The flag is ignored: SFTP has no separate request for hidden names, so list_remote gets those
  // the server sends too.
  Result<std::vector<RemoteEntry>> list(const std::string& path, bool) override {
    LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()), 0, 0,
                                                  LIBSSH2_SFTP_OPENDIR);
    if (!h) return fail(cause());
    std::vector<RemoteEntry> out;
    std::string name(4096, '\0');
    std::optional<std::string> broke;
    while (true) {
      LIBSSH2_SFTP_ATTRIBUTES attrs{};
      int n = libssh2_sftp_readdir_ex(h, name.data(), name.size(), nullptr, 0, &attrs);
      // Taken before the handle is closed, as closing may replace the last error. A listing that
      // breaks off becomes a failure, not a shorter list.
      if (n < 0) broke = cause();
      if (n <= 0) break;
      std::string entry(name.data(), static_cast<size_t>(n));
      if (entry == "." || entry == "..") continue;
      out.push_back(entry_from(entry, attrs));
    }
    libssh2_sftp_close_handle(h);
    if (broke) return fail(*broke);
    return out;
  }

  Result<ReadResult> read_from(const std::string& path, uint64_t offset) override {
    LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(sftp_, path.data(), static_cast<unsigned>(path.size()),
                                                  LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    // A file that can't be opened, for whatever reason, reads as size 0 with no text.
    if (!h) return ReadResult{};
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    uint64_t size = 0;
    if (libssh2_sftp_fstat_ex(h, &attrs, 0) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) size = attrs.filesize;
    // Nothing lies past the offset: size 100 and offset 100 give size 100 and no text. An unknown
    // size stays 0 and ends here too. Below this, size - offset can't wrap.
    if (offset >= size) {
      libssh2_sftp_close_handle(h);
      return ReadResult{size, ""};
    }
    libssh2_sftp_seek64(h, offset);
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(kMaxReadBytes, size - offset)), '\0');
    size_t got = 0;
    std::optional<std::string> broke;
    while (true) {
      if (got == bytes.size()) {
        // The file may have grown since its size was read: read on up to the limit.
        if (bytes.size() >= kMaxReadBytes) break;
        // Grows by 64 KiB at most: 1,000 bytes read from offset 400 start with room for 600, then
        // 66,136. The next read finds more or returns 0 at the end.
        bytes.resize(std::min<size_t>(kMaxReadBytes, bytes.size() + 65536));
      }
      ssize_t n = libssh2_sftp_read(h, bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        broke = cause();
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    libssh2_sftp_close_handle(h);
    if (broke) return fail(*broke);
    // Cuts off the room that wasn't filled. size stays as measured after opening, even when the
    // text runs past it.
    bytes.resize(got);
    return ReadResult{size, utf8_lossy(bytes)};
  }

  void close() override { release(true); }

 private:
  // Takes effect once: s_ is cleared, so the destructor does nothing after close. SFTP is shut
  // down before the session it belongs to is freed, and the socket is closed last because both
  // still use it.
  void release(bool polite) {
    if (!s_) return;
    // Without the goodbye every further exchange fails at once on the shut socket.
    if (!polite) ::shutdown(fd_, SHUT_RDWR);
    if (sftp_) libssh2_sftp_shutdown(sftp_);
    sftp_ = nullptr;
    if (polite) libssh2_session_disconnect(s_, "Normal Shutdown");
    libssh2_session_free(s_);
    s_ = nullptr;
    ::close(fd_);
  }

  int fd_;
  LIBSSH2_SESSION* s_;
  LIBSSH2_SFTP* sftp_ = nullptr;
  std::unique_ptr<char[]> buf_;  // write_file's
};

}  // namespace

Result<Connection> connect_ssh(const Target& t, const std::string& user, const std::string& password,
                               const std::filesystem::path& known_hosts) {
  init_once();
  TOLV_TRY(fd, tcp_connect(t));
  timeval tv{kSocketTimeoutS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  LIBSSH2_SESSION* s = libssh2_session_init();
  if (!s) {
    ::close(fd);
    return fail("Couldn't start an SSH session.");
  }
  auto conn = std::make_unique<SshConnection>(fd, s);
  // In blocking mode calls wait for their result instead of returning LIBSSH2_ERROR_EAGAIN, and
  // the session's time limit applies only in this mode.
  libssh2_session_set_blocking(s, 1);
  libssh2_session_set_timeout(s, kSessionTimeoutMs);

  auto not_sftp = [&](const std::string& why, const char* advice) {
    return fail("Port " + std::to_string(t.port) + " answered, but it isn't an SFTP server (" + why + "). " + advice);
  };
  if (auto greeting = foreign_greeting(fd))
    return not_sftp(*greeting, "This port speaks FTP: pick FTP with TLS as the connection type, or use your host's "
                               "SFTP port.");
  if (libssh2_session_handshake(s, fd) != 0) {
    std::string why = conn->cause();
    // Asked on a second connection, as the failed handshake has already used this one.
    if (answers_tls(t, 3000))
      return not_sftp(why, "This port expects TLS from the first byte, as FTP with implicit TLS does (usually on "
                           "port 990): pick FTP with implicit TLS as the connection type, or use your host's SFTP "
                           "port.");
    return not_sftp(why, "Check the port against your host's SFTP details; SFTP is usually on port 22.");
  }

  size_t key_len = 0;
  int key_kind = 0;
  const char* key = libssh2_session_hostkey(s, &key_len, &key_kind);
  if (!key || key_len == 0) return fail(conn->cause());
  std::string_view blob(key, key_len);
  TOLV_TRY(check, check_host_key(known_hosts, t.host, t.port, key_type_of(blob), blob));
  // Returning here drops conn before login, so the password isn't sent to a server whose key has
  // changed.
  if (check == HostKeyCheck::Changed) return fail(ErrorKind::host_key_changed, changed_host_key_sentence(t.host, t.port));

  auto in = conn->login(user, password);
  if (!in) return in.failure();
  return Connection(std::move(conn));
}

}  // namespace tolv::publish::detail
