// The command forms the dispatcher calls: the password comes from the secret store at the moment of the call.
// Kept apart from the bodies so that the mail tests can run the bodies without the store.
#include "mail/commands.h"
#include "store/commands.h"

namespace tolv::mail {

namespace {
PasswordSource stored_smtp_password() {
  return [] { return store::read_secret("smtp_password"); };
}
}  // namespace

Result<std::string> smtp_send(const shell::SmtpConfig& config, const shell::OutgoingEmail& email) {
  return smtp_send(config, email, stored_smtp_password());
}

Result<std::string> smtp_test(const shell::SmtpConfig& config) { return smtp_test(config, stored_smtp_password()); }

}  // namespace tolv::mail
