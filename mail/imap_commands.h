// Inbox command bodies: imap_test, imap_fetch, imap_search_from, and the mailbox login they share.
// Each call opens its own connection, selects INBOX, never changes the mailbox, and logs out.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_client.h"
#include "mail/inbox_message.h"
#include "shell/records.h"
#include "shell/result.h"

namespace tolv::mail {

// Reads a secret by entry name at the moment it is needed: the value, nullopt when none is stored,
// or the store's error sentence. The dispatcher passes the secret store's read.
using SecretGet = std::function<Result<std::optional<std::string>>(std::string_view name)>;

inline constexpr size_t kHeaderBatch = 100;
inline constexpr size_t kBodyBatch = 25;
inline constexpr size_t kWantedCap = 200;  // messages a check hands over at most; the next check goes on
inline constexpr size_t kSearchCap = 150;

// The bare host name out of what the user typed (blanks, a scheme, a port or a path removed).
std::string clean_host(std::string_view host);

// The sentence for a connection that could not be set up.
std::string reach_error(const std::string& host, uint16_t port, const std::string& cause);

// A date of the IMAP search form: day, "-", three-letter English month, "-", four-digit year.
bool is_imap_date(std::string_view date);

// Connects with TLS, reads the password ("imap_password", else "smtp_password") and logs in.
Result<ImapClient> open_mailbox(const shell::ImapConfig& config, const SecretGet& secrets);

// "Connected. Your inbox has N messages."
Result<std::string> imap_test(const shell::ImapConfig& config, const SecretGet& secrets);

// How long one check reads on through a backlog. It always reads at least one batch of headers, oldest
// first, and then goes on until it is caught up or this time is up; the next check starts after `lastUid`.
inline constexpr std::chrono::milliseconds kFetchBudget{90'000};
void set_fetch_budget_for_tests(std::chrono::milliseconds budget);  // zero: back to kFetchBudget

Result<FetchResult> imap_fetch(const shell::ImapConfig& config, uint32_t sinceUid, uint32_t uidValidity,
                               const std::string& sinceDate, const shell::Known& known, const SecretGet& secrets);

Result<std::vector<InboxMessage>> imap_search_from(const shell::ImapConfig& config,
                                                   const std::vector<std::string>& addresses,
                                                   const std::string& sinceDate, const SecretGet& secrets);

}  // namespace tolv::mail
