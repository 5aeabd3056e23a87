// Command bodies of pitching and mail. Blocking work is fine in each: the dispatcher runs them as the
// call's one blocking job.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/records.h"

namespace tolv::mail {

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
