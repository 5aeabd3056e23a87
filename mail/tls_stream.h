// A TCP connection to a mail server, optionally wrapped in TLS (at once, or upgraded later for STARTTLS).
//
// Every wait (connect, handshake, read, write) has a deadline, so a silent peer ends in an error instead of
// holding a thread. Certificates are checked against the system store, or, when SSL_CERT_FILE or
// SSL_CERT_DIR is set, only against the PEM certificates they name; the peer's name must match the host.
//
// Errors are one detail text (e.g. "Connection refused", "certificate verify failed: ...") plus a kind
// (`failure()`), so each protocol can word its own messages.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace tolv::mail {

struct StreamOptions {
  // connect_*: name lookup, TCP connect and (connect_tls) the handshake together; start_tls: its handshake.
  std::chrono::milliseconds connect_timeout{60'000};
  std::chrono::milliseconds io_timeout{60'000};       // each single read or write wait
  size_t max_line = 1 << 20;                          // read_line refuses longer lines
};

enum class StreamFailure {
  none,
  resolve,  // host name could not be looked up
  connect,  // TCP connection could not be opened (refused, unreachable, timed out)
  tls,      // TLS set-up or handshake failed
  certificate,  // the handshake came as far as the server's certificate, and it was refused (trust, name)
  timeout,  // a read or write waited longer than io_timeout
  closed,   // the peer closed the connection
  io,       // any other read/write failure, or a line over max_line
};

// Checks that host can be used as the TLS server name (a DNS name or an IP address literal).
Result<void> validate_server_name(const std::string& host);

class TlsStream {
 public:
  // Plain TCP; call start_tls() later to upgrade.
  static Result<TlsStream> connect_plain(const std::string& host, uint16_t port, const StreamOptions& opts = {},
                                         StreamFailure* why = nullptr);
  // TLS from the first byte (e.g. ports 465, 993).
  static Result<TlsStream> connect_tls(const std::string& host, uint16_t port, const StreamOptions& opts = {},
                                       StreamFailure* why = nullptr);
  // True when a separate connection to host:port gets a TLS handshake within `timeout` (its certificate
  // trusted or not); that connection sends nothing else and is closed at once.
  static bool answers_tls(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  // Upgrades a plain connection (after the protocol's STARTTLS reply). Bytes already received in plain text
  // are dropped, never handed out after the upgrade.
  Result<void> start_tls();

  // A read that times out fails with StreamFailure::timeout and leaves the stream usable; a write that
  // times out, and any other failure, leave it broken.
  // One line without its ending (CRLF or a lone LF). A peer closing mid-line is an error.
  Result<std::string> read_line();
  // Exactly n bytes (IMAP literals).
  Result<std::string> read_exact(size_t n);
  Result<void> write_all(std::string_view data);

  // Sends TLS close_notify (best effort) and closes the socket. Also done by the destructor.
  void close();

  void set_io_timeout(std::chrono::milliseconds t);
  std::chrono::milliseconds io_timeout() const;
  bool is_tls() const;
  bool is_open() const;
  // Bytes received but not yet handed out.
  size_t buffered() const;
  // The kind of the last failure of this stream.
  StreamFailure failure() const;
  const std::string& host() const;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolv::mail
