/*
 * Opens a TCP connection under a deadline, can encrypt it with OpenSSL, and reads and writes it as
 * lines or byte blocks. The socket is non-blocking: an operation is tried first and, when it would
 * block, wait_fd() waits until its deadline. Impl owns the socket, the TLS state and the unread
 * bytes, and the public methods work on it. Encryption comes from connect_tls() at once or from
 * start_tls() later, both through handshake(). Reads take from rbuf and call fill() when it runs
 * short. Failures made by failed() keep the socket as it is, those made by broken() close it.
 */
#include "mail/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolv::mail {

namespace {

using Clock = std::chrono::steady_clock;

// 1000 ms gives "1 second", 60000 ms "60 seconds" and 1500 ms "1.5 seconds".
std::string seconds_text(std::chrono::milliseconds t) {
  auto ms = t.count();
  char buf[32];
  if (ms % 1000 == 0)
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(ms / 1000));
  else
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
  return std::string(buf) + (ms == 1000 ? " second" : " seconds");
}

std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  std::string out;
  // The queue is emptied to the end so that no old entry colours a later SSL_get_error(); the text
  // comes from the first, oldest entry.
  while (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    // Keep only the reason part ("error:0A000086:SSL routines::certificate verify failed" -> reason).
    const char* reason = ERR_reason_error_string(e);
    if (out.empty()) out = reason ? reason : buf;
    e = ERR_get_error();
  }
  return out.empty() ? "TLS failure" : out;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Waits until fd is ready for events or the deadline passes: 1 ready, 0 timed out, -1 error (errno set).
int wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The cast drops fractions, so less than one millisecond left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    // The cap keeps the value within poll's int argument; a longer wait simply goes round the loop
    // again.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) continue;  // loop re-checks the deadline
    // An error or hang-up on the socket also counts as ready. The caller's next socket or TLS call
    // then finds out what happened.
    return 1;
  }
}

// OpenSSL writes to the socket with write(2); a peer that has gone away must not kill the process with
// SIGPIPE. Block it on this thread for the call and swallow one raised meanwhile.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already waiting belongs to someone else, so the destructor must leave it
    // in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, SIGPIPE);
        timespec zero{0, 0};
        // The zero timeout takes the pending signal without waiting. This has to happen before the
        // old mask returns, or the signal would be delivered at that moment.
        while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool blocked_ = false;
  bool was_pending_ = false;
};

// Name lookup on its own thread so that it, too, ends at the deadline; a lookup still running then is
// abandoned and frees its own result.
constexpr int kLookupTimedOut = -100000;

// Shared by the caller and the lookup thread, with m guarding the other fields. Exactly one side
// ends up owning res: the thread when abandoned is set, otherwise the caller.
struct Lookup {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, abandoned = false;
  int rc = 0;
  addrinfo* res = nullptr;
};

int resolve(const std::string& host, const std::string& port, Clock::time_point deadline, addrinfo** out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // With AI_NUMERICHOST no name service is asked, so an address can be resolved on this thread
  // without risking the deadline.
  if (is_ip_literal(host)) {
    hints.ai_flags |= AI_NUMERICHOST;
    return ::getaddrinfo(host.c_str(), port.c_str(), &hints, out);
  }
  auto st = std::make_shared<Lookup>();
  // Everything is captured by value, since the detached thread may outlive the caller and its
  // arguments; the shared_ptr keeps the Lookup alive for whichever side finishes last.
  std::thread([st, host, port, hints] {
    addrinfo* r = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &r);
    std::lock_guard<std::mutex> l(st->m);
    if (st->abandoned) {
      if (r) ::freeaddrinfo(r);
      return;
    }
    st->rc = rc;
    st->res = r;
    st->done = true;
    st->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(st->m);
  if (!st->cv.wait_until(l, deadline, [&] { return st->done; })) {
    // Set under the same lock the thread takes to publish, so a result is either seen here as done
    // or freed by the thread.
    st->abandoned = true;
    return kLookupTimedOut;
  }
  *out = st->res;
  return st->rc;
}

struct CtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

}  // namespace

// Accepts an IP address, or labels of 1 to 63 letters, digits, hyphens and underscores. "a..b" and
// ".a" fail because a dot meets an empty label; "a." passes, since an empty label is only noticed
// at a dot.
Result<void> validate_server_name(const std::string& host) {
  if (host.empty()) return fail("the server name is empty");
  if (is_ip_literal(host)) return {};
  if (host.size() > 253) return fail("the server name " + host + " is too long");
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '.') {
      if (label == 0) return fail(host + " is not a valid server name");
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return fail(host + " is not a valid server name");
    if (++label > 63) return fail(host + " is not a valid server name");
  }
  return {};
}

// An fd of -1 means closed, and a null ssl means plain text. Bytes of rbuf before rpos have been
// handed out, those from rpos on are unread. The destructor closes the socket, so returning early
// with an Impl leaks nothing.
struct TlsStream::Impl {
  std::string host;
  uint16_t port = 0;
  StreamOptions opts;
  int fd = -1;
  std::unique_ptr<SSL_CTX, CtxDeleter> ctx;
  std::unique_ptr<SSL, SslDeleter> ssl;
  std::string rbuf;
  size_t rpos = 0;
  // Kind of the latest failure; a later success does not reset it.
  StreamFailure last = StreamFailure::none;
  bool eof = false;

  ~Impl() { shut(); }

  void shut() {
    // close_notify needs both the TLS state and the open socket, so it goes out before either is
    // released. A second call finds nothing left to do.
    if (ssl && fd >= 0) {
      SigpipeGuard g;
      ERR_clear_error();
      SSL_shutdown(ssl.get());  // one non-blocking attempt at close_notify
      ERR_clear_error();
    }
    ssl.reset();
    ctx.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // After a failure other than a read timeout the connection cannot be trusted to be in step any more.
  void drop() {
    // No close_notify is tried here, because OpenSSL forbids SSL_shutdown() after a fatal error.
    // rbuf is left alone, so complete lines already received can still be read.
    ssl.reset();
    ctx.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The detail text is built before this runs, so the close in drop() cannot change the errno it
  // was made from.
  Error broken(StreamFailure kind, std::string detail) {
    drop();
    return failed(kind, std::move(detail));
  }

  Error failed(StreamFailure kind, std::string detail) {
    last = kind;
    return fail(std::move(detail));
  }

  size_t avail() const { return rbuf.size() - rpos; }

  void compact() {
    // Erasing only once about half the buffer is consumed keeps the copying in proportion to the
    // bytes read: of 1000 bytes, rpos 400 leaves the buffer alone and rpos 500 shifts it.
    if (rpos > 0 && rpos >= rbuf.size() / 2) {
      rbuf.erase(0, rpos);
      rpos = 0;
    }
  }

  Result<void> open_tcp(StreamFailure* why) {
    // One deadline spans the lookup and every address tried, so a slow lookup leaves less time to
    // connect.
    auto deadline = Clock::now() + opts.connect_timeout;
    addrinfo* res = nullptr;
    int g = resolve(host, std::to_string(port), deadline, &res);
    if (g != 0) {
      if (why) *why = StreamFailure::resolve;
      if (g == kLookupTimedOut)
        return failed(StreamFailure::resolve,
                      "could not look up " + host + " within " + seconds_text(opts.connect_timeout));
      return failed(StreamFailure::resolve, std::string("could not look up ") + host + ": " + gai_strerror(g));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
    // Each failed address overwrites this, so the caller hears about the last one tried.
    std::string last_err = "no address";
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (s < 0) {
        last_err = std::strerror(errno);
        continue;
      }
      int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
      if (r < 0 && errno != EINPROGRESS) {
        last_err = std::strerror(errno);
        ::close(s);
        continue;
      }
      if (r < 0) {
        int w = wait_fd(s, POLLOUT, deadline);
        if (w == 0) {
          ::close(s);
          last_err = "no connection within " + seconds_text(opts.connect_timeout);
          break;  // the deadline covers all addresses
        }
        // Being writable only says that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (w < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0 || soerr != 0) {
          last_err = std::strerror(w < 0 ? errno : (soerr ? soerr : errno));
          ::close(s);
          continue;
        }
      }
      // Without TCP_NODELAY a short command could be held back until the peer acknowledges earlier
      // data.
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd = s;
      return {};
    }
    if (why) *why = StreamFailure::connect;
    return failed(StreamFailure::connect, last_err);
  }

  Result<void> handshake(Clock::time_point deadline) {
    ERR_clear_error();
    // The context and session stay local until the handshake has succeeded, so a non-null ssl
    // member always stands for a finished handshake with a verified certificate.
    auto ctx_new = std::unique_ptr<SSL_CTX, CtxDeleter>(SSL_CTX_new(TLS_client_method()));
    if (!ctx_new) return failed(StreamFailure::tls, openssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_new.get(), TLS1_2_VERSION);
    // Makes a failed chain or name check end the handshake instead of merely being recorded.
    SSL_CTX_set_verify(ctx_new.get(), SSL_VERIFY_PEER, nullptr);
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // A variable that is set but empty counts as unset.
    if (file && !*file) file = nullptr;
    if (dir && !*dir) dir = nullptr;
    if (file || dir) {
      // Only what these name: the system store is not consulted then.
      if (SSL_CTX_load_verify_locations(ctx_new.get(), file, dir) != 1) {
        ERR_clear_error();
        return failed(StreamFailure::tls, std::string("could not load the trusted certificates from ") +
                                              (file ? file : dir));
      }
    } else if (SSL_CTX_set_default_verify_paths(ctx_new.get()) != 1) {
      return failed(StreamFailure::tls, openssl_error_text());
    }
    auto ssl_new = std::unique_ptr<SSL, SslDeleter>(SSL_new(ctx_new.get()));
    if (!ssl_new) return failed(StreamFailure::tls, openssl_error_text());
    // connect_plain() does not check the name, so a stream upgraded by start_tls() has it checked
    // here for the first time.
    if (auto v = validate_server_name(host); !v) return failed(StreamFailure::tls, v.error());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_new.get());
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // carries only DNS names.
    if (is_ip_literal(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
        return failed(StreamFailure::tls, host + " is not a valid server name");
    } else {
      // A wildcard must fill its whole label: "*.example.org" can match, "w*.example.org" cannot.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
          SSL_set_tlsext_host_name(ssl_new.get(), host.c_str()) != 1)
        return failed(StreamFailure::tls, host + " is not a valid server name");
    }
    // The session does not take ownership of fd; freeing it leaves the socket open for shut() or
    // drop() to close.
    if (SSL_set_fd(ssl_new.get(), fd) != 1) return failed(StreamFailure::tls, openssl_error_text());

    for (;;) {
      // SSL_get_error() also looks at this thread's error queue, so a leftover entry could turn a
      // plain "try again" into a failure.
      ERR_clear_error();
      int r;
      {
        SigpipeGuard g;
        r = SSL_connect(ssl_new.get());
      }
      if (r == 1) break;
      int e = SSL_get_error(ssl_new.get(), r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        int w = wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w == 0) return failed(StreamFailure::tls, "no TLS handshake within " + seconds_text(opts.connect_timeout));
        if (w < 0) return failed(StreamFailure::tls, std::strerror(errno));
        continue;
      }
      // A rejected certificate would otherwise surface as a general TLS error. Asking for the
      // verify result first gives it its own kind, which answers_tls() relies on.
      long vr = SSL_get_verify_result(ssl_new.get());
      if (vr != X509_V_OK) {
        ERR_clear_error();
        if (vr == X509_V_ERR_HOSTNAME_MISMATCH || vr == X509_V_ERR_IP_ADDRESS_MISMATCH)
          return failed(StreamFailure::certificate, "the server's certificate is not valid for " + host);
        return failed(StreamFailure::certificate,
                      std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr));
      }
      if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return failed(StreamFailure::tls, "the server closed the connection during the TLS handshake");
      return failed(StreamFailure::tls, openssl_error_text());
    }
    ctx = std::move(ctx_new);
    ssl = std::move(ssl_new);
    return {};
  }

  // Reads some bytes into rbuf; error on timeout, close or failure.
  Result<void> fill() {
    // Tested before fd, because broken() has already set fd to -1 and the more exact message would
    // be lost.
    if (eof) return failed(StreamFailure::closed, "the server closed the connection");
    if (fd < 0) return failed(StreamFailure::closed, "the connection is closed");
    compact();
    char buf[16384];
    // Each call gets a full io_timeout, so a line that arrives in several pieces may take longer
    // than that in total.
    auto deadline = Clock::now() + opts.io_timeout;
    for (;;) {
      if (ssl) {
        ERR_clear_error();
        int r;
        {
          SigpipeGuard g;
          // Reading comes before waiting because OpenSSL may already hold decrypted bytes, for
          // which poll() on the socket would never report anything.
          r = SSL_read(ssl.get(), buf, sizeof buf);
        }
        if (r > 0) {
          rbuf.append(buf, static_cast<size_t>(r));
          return {};
        }
        int e = SSL_get_error(ssl.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          int w = wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
          // A read timeout keeps the connection and the bytes in rbuf, so the same read can be
          // tried again.
          if (w == 0) return failed(StreamFailure::timeout, "no answer within " + seconds_text(opts.io_timeout));
          if (w < 0) return broken(StreamFailure::io, std::strerror(errno));
          continue;
        }
        // A peer that hangs up without close_notify shows as this reason or as a system error with
        // errno 0, depending on the OpenSSL release; both are treated as a close.
        bool cut = e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        if (e == SSL_ERROR_ZERO_RETURN || cut || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)) {
          eof = true;
          ERR_clear_error();
          return broken(StreamFailure::closed, "the server closed the connection");
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
          return broken(StreamFailure::io, errno ? std::strerror(errno) : "the server closed the connection");
        return broken(StreamFailure::io, openssl_error_text());
      }
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r > 0) {
        rbuf.append(buf, static_cast<size_t>(r));
        return {};
      }
      if (r == 0) {
        eof = true;
        return broken(StreamFailure::closed, "the server closed the connection");
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        int w = wait_fd(fd, POLLIN, deadline);
        if (w == 0) return failed(StreamFailure::timeout, "no answer within " + seconds_text(opts.io_timeout));
        if (w < 0) return broken(StreamFailure::io, std::strerror(errno));
        continue;
      }
      return broken(StreamFailure::io, std::strerror(errno));
    }
  }

  Result<void> write(std::string_view data) {
    if (fd < 0) return failed(StreamFailure::closed, "the connection is closed");
    size_t off = 0;
    while (off < data.size()) {
      // Renewed for each chunk, so the timeout limits a stall and not the whole transfer.
      auto deadline = Clock::now() + opts.io_timeout;
      // Keeps the length within SSL_write's int: 150000 bytes go out as 65536, 65536 and 18928.
      size_t chunk = std::min<size_t>(data.size() - off, 1 << 16);
      if (ssl) {
        for (;;) {
          ERR_clear_error();
          int r;
          {
            SigpipeGuard g;
            r = SSL_write(ssl.get(), data.data() + off, static_cast<int>(chunk));
          }
          if (r > 0) {
            off += static_cast<size_t>(r);
            break;
          }
          int e = SSL_get_error(ssl.get(), r);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // Even a write may have to wait for input, since TLS can need to read protocol
            // messages first.
            int w = wait_fd(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            if (w == 0)
              return broken(StreamFailure::timeout, "could not send within " + seconds_text(opts.io_timeout));
            if (w < 0) return broken(StreamFailure::io, std::strerror(errno));
            continue;  // same buffer, same length, as OpenSSL requires
          }
          if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return broken(StreamFailure::closed, errno ? std::strerror(errno) : "the server closed the connection");
          return broken(StreamFailure::io, openssl_error_text());
        }
        continue;
      }
      // MSG_NOSIGNAL does for plain sockets what SigpipeGuard does for OpenSSL's writes.
      ssize_t r = ::send(fd, data.data() + off, chunk, MSG_NOSIGNAL);
      if (r > 0) {
        off += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int w = wait_fd(fd, POLLOUT, deadline);
        // Unlike a read timeout this closes the connection: part of the data may be out, and a
        // repeated call would start again from the first byte.
        if (w == 0) return broken(StreamFailure::timeout, "could not send within " + seconds_text(opts.io_timeout));
        if (w < 0) return broken(StreamFailure::io, std::strerror(errno));
        continue;
      }
      if (r < 0 && (errno == EPIPE || errno == ECONNRESET))
        return broken(StreamFailure::closed, std::strerror(errno));
      return broken(StreamFailure::io, r < 0 ? std::strerror(errno) : "nothing was sent");
    }
    return {};
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
// Defined here because destroying the unique_ptr needs the complete Impl, which only this file
// has.
TlsStream::~TlsStream() = default;

Result<TlsStream> TlsStream::connect_plain(const std::string& host, uint16_t port, const StreamOptions& opts,
                                           StreamFailure* why) {
  auto impl = std::make_unique<Impl>();
  impl->host = host;
  impl->port = port;
  impl->opts = opts;
  if (auto r = impl->open_tcp(why); !r) return r.failure();
  return TlsStream(std::move(impl));
}

Result<TlsStream> TlsStream::connect_tls(const std::string& host, uint16_t port, const StreamOptions& opts,
                                         StreamFailure* why) {
  // Checked before connecting so that a bad name fails without any network traffic.
  if (auto v = validate_server_name(host); !v) {
    if (why) *why = StreamFailure::tls;
    return v.failure();
  }
  auto impl = std::make_unique<Impl>();
  impl->host = host;
  impl->port = port;
  impl->opts = opts;
  // Taken before the TCP connect, so both steps share one connect_timeout: with 60 seconds allowed
  // and 20 spent connecting, the handshake has 40 left.
  auto started = Clock::now();
  if (auto r = impl->open_tcp(why); !r) return r.failure();
  if (auto r = impl->handshake(started + opts.connect_timeout); !r) {
    if (why) *why = impl->last;
    return r.failure();
  }
  return TlsStream(std::move(impl));
}

bool TlsStream::answers_tls(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  StreamOptions opts;
  opts.connect_timeout = timeout;
  StreamFailure why = StreamFailure::none;
  auto s = connect_tls(host, port, opts, &why);
  // A rejected certificate still proves that the port speaks TLS. The probing connection closes
  // when s goes out of scope.
  return s || why == StreamFailure::certificate;
}

Result<void> TlsStream::start_tls() {
  if (impl_->fd < 0) return impl_->failed(StreamFailure::closed, "the connection is closed");
  if (impl_->ssl) return impl_->failed(StreamFailure::tls, "the connection is already encrypted");
  // Whatever arrived in plain text before the handshake could have been injected by anyone on the path.
  impl_->rbuf.clear();
  impl_->rpos = 0;
  // The upgrade gets a fresh connect_timeout, counted from now and not from when the connection
  // was opened.
  return impl_->handshake(Clock::now() + impl_->opts.connect_timeout);
}

Result<std::string> TlsStream::read_line() {
  auto& s = *impl_;
  size_t scanned = 0;  // relative to rpos, which fill() may move when it compacts
  for (;;) {
    // Bytes already searched are skipped, so a long line arriving in small pieces is not scanned
    // from its start each time.
    size_t nl = s.rbuf.find('\n', s.rpos + scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      // Strips one '\r' at most; the bound keeps an empty line from looking at a byte that was
      // already handed out.
      if (end > s.rpos && s.rbuf[end - 1] == '\r') --end;
      std::string line = s.rbuf.substr(s.rpos, end - s.rpos);
      s.rpos = nl + 1;
      return line;
    }
    scanned = s.avail();
    // Limits how much of an unfinished line may pile up in rbuf when the server never sends a
    // newline.
    if (scanned > s.opts.max_line) return s.broken(StreamFailure::io, "the server sent a line that is too long");
    if (auto r = s.fill(); !r) return r.failure();
  }
}

Result<std::string> TlsStream::read_exact(size_t n) {
  auto& s = *impl_;
  // Nothing is consumed until all n bytes are there, so after a timeout the call can be repeated
  // without loss.
  while (s.avail() < n)
    if (auto r = s.fill(); !r) return r.failure();
  std::string out = s.rbuf.substr(s.rpos, n);
  s.rpos += n;
  return out;
}

Result<void> TlsStream::write_all(std::string_view data) { return impl_->write(data); }

void TlsStream::close() {
  // A moved-from stream has no impl_. This method and the queries that test for it accept such a
  // stream; the other methods must not be called on one.
  if (impl_) impl_->shut();
}

// Takes effect with the next fill() or the next chunk written, as each works out its deadline from
// this value.
void TlsStream::set_io_timeout(std::chrono::milliseconds t) { impl_->opts.io_timeout = t; }
std::chrono::milliseconds TlsStream::io_timeout() const { return impl_->opts.io_timeout; }
bool TlsStream::is_tls() const { return impl_ && impl_->ssl != nullptr; }
bool TlsStream::is_open() const { return impl_ && impl_->fd >= 0; }
size_t TlsStream::buffered() const { return impl_ ? impl_->avail() : 0; }
// Meaningful right after a failed call, since successes leave the old kind standing.
StreamFailure TlsStream::failure() const { return impl_ ? impl_->last : StreamFailure::closed; }
const std::string& TlsStream::host() const { return impl_->host; }

}  // namespace tolv::mail
