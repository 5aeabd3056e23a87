/*
 * Turns the mail configuration and a password into SMTP settings, then runs one job over a fresh
 * connection: sending one message or testing the login. Both jobs move the settings into a holder
 * whose destructor wipes its password on whichever path returns, then open the client, do their
 * work and say goodbye.
 */
#include <openssl/crypto.h>

#include "mail/commands.h"
#include "mail/message.h"

namespace tolv::mail {

namespace {

// Wipes the password copy when the call ends.
struct SettingsHolder {
  SmtpSettings s;
  ~SettingsHolder() {
    if (!s.password.empty()) OPENSSL_cleanse(s.password.data(), s.password.size());
  }
};

}  // namespace

Result<SmtpSettings> build_smtp_transport(const shell::SmtpConfig& config, const PasswordSource& password) {
  // An empty PasswordSource counts as no password saved and ends in the same message as an empty
  // optional.
  auto stored = password ? password() : Result<std::optional<std::string>>(std::optional<std::string>{});
  if (!stored) return stored.failure();
  if (!stored->has_value()) return fail("No mailbox password saved yet. Add it in Settings \xE2\x86\x92 Sending.");
  if (auto v = validate_server_name(config.host); !v) return fail("tls error: " + v.error());
  SmtpSettings s;
  s.host = config.host;
  s.port = config.port;
  // Only the exact text "starttls" selects STARTTLS; every other value means implicit TLS.
  s.security = config.security == "starttls" ? SmtpSecurity::starttls : SmtpSecurity::implicit_tls;
  s.username = config.username;
  s.password = std::move(**stored);
  s.ehlo_name = default_ehlo_name();
  s.connect_timeout = std::chrono::seconds(60);
  return s;
}

Result<std::string> smtp_send(const shell::SmtpConfig& config, const shell::OutgoingEmail& email,
                              const PasswordSource& password) {
  // The message is built first, so one that cannot be built ends the call before the password is
  // read or a connection opened.
  TOLV_TRY(message, build_message(config, email));
  TOLV_TRY(settings, build_smtp_transport(config, password));
  SettingsHolder held{std::move(settings)};
  TOLV_TRY(client, SmtpClient::open(held.s));
  TOLV_TRY(reply, client.send_mail(message.from.address, message.to.address, message.bytes));
  // The server has taken the message: a failing goodbye changes nothing about that.
  (void)client.quit();
  return reply;
}

Result<std::string> smtp_test(const shell::SmtpConfig& config, const PasswordSource& password) {
  TOLV_TRY(settings, build_smtp_transport(config, password));
  SettingsHolder held{std::move(settings)};
  TOLV_TRY(client, SmtpClient::open(held.s));
  auto noop = client.noop();
  // A refused NOOP still gets the goodbye before it is reported; a failed connection returns
  // without one.
  bool ok = noop && *noop;
  if (!noop) return noop.failure();
  if (auto q = client.quit(); !q) return q.failure();
  if (!ok) return fail("The server answered but the connection test failed.");
  return std::string("Connected and logged in.");
}

}  // namespace tolv::mail
