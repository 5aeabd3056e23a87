// Command bodies of the mail folder. The dispatcher reads the arguments and calls these on a worker.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "mail/smtp_client.h"
#include "shell/records.h"
#include "shell/result.h"

namespace tolv::mail {

// Reads the stored mailbox password at the moment it is needed: nullopt when none is saved,
// an error when the store fails. Wired to the secret store's read of "smtp_password".
using PasswordSource = std::function<Result<std::optional<std::string>>()>;

// Connection settings for the SMTP client from the command's config and the stored password.
Result<SmtpSettings> build_smtp_transport(const shell::SmtpConfig& config, const PasswordSource& password);

// Sends one message; answers the server's final reply text for it.
Result<std::string> smtp_send(const shell::SmtpConfig& config, const shell::OutgoingEmail& email,
                              const PasswordSource& password);

// Connects, logs in, NOOP, QUIT; answers "Connected and logged in.".
Result<std::string> smtp_test(const shell::SmtpConfig& config, const PasswordSource& password);

}  // namespace tolv::mail
