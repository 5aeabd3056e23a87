// Our SMTP client: one connection per use, implicit TLS or STARTTLS, AUTH PLAIN/LOGIN, one message.
//
// Error texts name a kind, then ": " and the detail: "transient error (451): ...", "permanent error (550): ...",
// "response error: ...", "internal client error: ...", "Connection error: ...", "network error: ...",
// "tls error: ...", "transport has been shut down".
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/smtp_wire.h"
#include "mail/tls_stream.h"
#include "shell/result.h"

namespace tolv::mail {

enum class SmtpSecurity { starttls, implicit_tls };

struct SmtpSettings {
  std::string host;
  uint16_t port = 0;
  SmtpSecurity security = SmtpSecurity::implicit_tls;
  std::string username;
  std::string password;
  std::string ehlo_name;  // empty: the computer's host name, else "[127.0.0.1]"
  std::chrono::milliseconds connect_timeout{60'000};
  std::chrono::milliseconds command_timeout{60'000};
  // Waiting for the verdict on the message data; the server may scan it first.
  std::chrono::milliseconds data_timeout{180'000};
  // The goodbye; nothing depends on it after a message was taken.
  std::chrono::milliseconds quit_timeout{10'000};
  // How long a greeting (STARTTLS) or a handshake (implicit TLS) is awaited before the client checks whether
  // the port speaks the other kind of security.
  std::chrono::milliseconds security_probe{5'000};
};

// The computer's host name when it can serve as an EHLO name, else the address literal "[127.0.0.1]".
std::string default_ehlo_name();

class SmtpClient {
 public:
  // Connects, reads the greeting, EHLO, STARTTLS and EHLO again when asked, then logs in.
  static Result<SmtpClient> open(const SmtpSettings& settings);

  // MAIL FROM, RCPT TO, DATA; answers the server's final reply text for the message.
  Result<std::string> send_mail(const std::string& from, const std::string& to, std::string_view message);
  // True when the server accepted NOOP; an error only when the connection failed.
  Result<bool> noop();
  Result<void> quit();

  ~SmtpClient();
  SmtpClient(SmtpClient&&) noexcept = default;
  SmtpClient& operator=(SmtpClient&&) noexcept = default;

 private:
  SmtpClient(TlsStream stream, SmtpSettings settings);
  Result<SmtpReply> read_reply(std::optional<std::string> first_line = std::nullopt);
  Result<std::string> read_greeting_line();
  Result<SmtpReply> command(std::string_view line);
  Result<void> ehlo();
  Result<void> login();
  Error stream_error(const std::string& detail);

  TlsStream stream_;
  SmtpSettings settings_;
  bool shut_down_ = false;
  EhloExtensions ext_;
};

}  // namespace tolv::mail
