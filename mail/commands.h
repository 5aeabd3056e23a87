// Command bodies of pitching and mail. Blocking work is fine in each: the dispatcher runs them as the
// call's one blocking job.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/smtp_client.h"
#include "shell/command.h"
#include "shell/records.h"
#include "shell/result.h"

namespace tolv::mail {

// Reads the stored mailbox password at the moment it is needed: nullopt when none is saved,
// an error when the store fails.
using PasswordSource = std::function<Result<std::optional<std::string>>()>;

// Connection settings for the SMTP client from the command's config and the stored password.
Result<SmtpSettings> build_smtp_transport(const shell::SmtpConfig& config, const PasswordSource& password);

// Sends one message; answers the server's final reply text for it.
Result<std::string> smtp_send(const shell::SmtpConfig& config, const shell::OutgoingEmail& email,
                              const PasswordSource& password);
// Connects, logs in, NOOP, QUIT; answers "Connected and logged in.".
Result<std::string> smtp_test(const shell::SmtpConfig& config, const PasswordSource& password);

// The dispatcher's forms: the password is the secret store's "smtp_password", read at the call.
Result<std::string> smtp_send(const shell::SmtpConfig& config, const shell::OutgoingEmail& email);
Result<std::string> smtp_test(const shell::SmtpConfig& config);

// FetchResult
Result<shell::JsonOut> imap_fetch(const shell::ImapConfig& config, uint32_t sinceUid, uint32_t uidValidity,
                                  const std::string& sinceDate, const shell::Known& known);
// list of InboxMessage
Result<shell::JsonOut> imap_search_from(const shell::ImapConfig& config, const std::vector<std::string>& addresses,
                                        const std::string& sinceDate);
Result<std::string> imap_test(const shell::ImapConfig& config);
// Runs on the window's thread and returns at once; nullopt stops the watcher.
Result<void> imap_watch(const shell::AppHandle& app, const std::optional<shell::ImapConfig>& config);
Result<std::optional<std::string>> pick_zip(const std::string& prompt);
// InstagramSummary
Result<shell::JsonOut> read_instagram_export(const std::string& path);

}  // namespace tolv::mail
