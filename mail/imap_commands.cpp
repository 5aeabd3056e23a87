/*
 * Runs the three inbox commands against an IMAP server: a connection test, an incremental check
 * for new mail and a search by sender. Every command gets its logged-in client from open_mailbox,
 * selects INBOX, and logs out once its work has succeeded; a failure returns early instead. The
 * check and the search first gather UIDs, sort them and remove duplicates, and only then let
 * fetch_bodies download whole messages. The check puts a header pass in between, so bodies are
 * fetched only for mail that its filter keeps. The only shared state is the override of the time
 * budget.
 */
#include "mail/imap_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <set>

#include "shell/ascii.h"
#include "shell/trim.h"

namespace tolv::mail {

namespace {

// Zero or less means that kFetchBudget applies. Atomic, so it can be set on one thread while a
// check reads it on another.
std::atomic<int64_t> g_budget_ms{0};

const char* const kNoPassword = "No mailbox password saved yet. Add it in Settings → Sending.";

// An empty "imap_password" counts as not stored and falls through to "smtp_password", so one entry
// is enough when both servers take the same password.
Result<std::string> mailbox_password(const SecretGet& secrets) {
  if (!secrets) return fail(kNoPassword);
  TOLV_TRY(imap, secrets("imap_password"));
  if (imap && !imap->empty()) return *imap;
  TOLV_TRY(smtp, secrets("smtp_password"));
  if (!smtp) return fail(kNoPassword);
  return *smtp;
}

// Addresses go into a quoted string of a search: nothing in them may end or escape it.
Result<std::vector<std::string>> usable_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  for (const auto& entry : addresses) {
    std::string a = shell::ascii_lower(shell::trim(entry));
    for (unsigned char c : a) {
      if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F)
        return fail("A search address can't contain quotes, backslashes or control characters.");
    }
    // An entry without "@" is skipped, while a forbidden character fails the whole call. When no
    // entry is left, the search still connects but returns an empty list.
    if (a.find('@') == std::string::npos) continue;
    out.push_back(std::move(a));
  }
  return out;
}

const char* const kBadDate = "The search date must be a day like 01-Jan-2025.";

// Gives the text between the first "@" and the second one or the end; "" when there is no "@". For
// example a@b@c gives b.
std::string domain_of(const std::string& email) {
  auto at = email.find('@');
  if (at == std::string::npos) return "";
  auto rest = email.substr(at + 1);
  auto second = rest.find('@');
  return second == std::string::npos ? rest : rest.substr(0, second);
}

// Cuts a list into runs of at most `size` items, in order: 250 UIDs with size 100 give 100, 100
// and 50. `size` must not be zero, or the loop would not advance. An empty list gives no batches,
// so callers then send no fetch.
template <class T>
std::vector<std::vector<T>> batches(const std::vector<T>& all, size_t size) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < all.size(); i += size)
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                     all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + size)));
  return out;
}

Result<std::vector<InboxMessage>> fetch_bodies(ImapClient& c, const std::vector<uint32_t>& uids, uint32_t validity) {
  std::vector<InboxMessage> out;
  for (const auto& batch : batches(uids, kBodyBatch)) {
    // PEEK keeps the server from marking the messages as read. The server answers under the plain
    // name "BODY[]", which is why the item asked for and the item looked up differ. A message that
    // cannot be parsed is left out without failing the batch.
    TOLV_TRY(got, c.uid_fetch(batch, "(UID BODY.PEEK[])", "BODY[]"));
    for (const auto& m : got)
      if (auto parsed = parse_inbox_message(m.data, m.uid, validity)) out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace

void set_fetch_budget_for_tests(std::chrono::milliseconds budget) { g_budget_ms = budget.count(); }

std::string clean_host(std::string_view host) {
  auto s = shell::trim(host);
  // The scheme has to go first: its own colon would otherwise be taken for the start of a port
  // below.
  auto scheme = s.rfind("://");
  if (scheme != std::string_view::npos) s = s.substr(scheme + 3);
  auto end = s.find_first_of(":/");
  if (end != std::string_view::npos) s = s.substr(0, end);
  return std::string(s);
}

std::string reach_error(const std::string& host, uint16_t port, const std::string& cause) {
  if (port == 143) return cause + ". Port 143 is unencrypted; most providers use 993.";
  return "Couldn't reach " + host + ":" + std::to_string(port) + ": " + cause;
}

bool is_imap_date(std::string_view d) {
  static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  auto dash1 = d.find('-');
  if (dash1 == std::string_view::npos || dash1 < 1 || dash1 > 2) return false;
  // The length is checked before any index is used. For "01-Jan-2025" dash1 is 2, the length must
  // be 11 and the second dash sits at index 6; a one-digit day shifts all of this by one. The
  // accepted text goes unquoted into the SEARCH command, so nothing but digits, dashes and a month
  // name may pass.
  if (d.size() != dash1 + 1 + 3 + 1 + 4 || d[dash1 + 4] != '-') return false;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto day = d.substr(0, dash1);
  if (!digits(day) || !digits(d.substr(dash1 + 5))) return false;
  // Cannot throw: the day is known to be one or two digits here.
  int n = std::stoi(std::string(day));
  if (n < 1 || n > 31) return false;
  auto month = shell::ascii_lower(d.substr(dash1 + 1, 3));
  return std::find(months.begin(), months.end(), month) != months.end();
}

Result<ImapClient> open_mailbox(const shell::ImapConfig& config, const SecretGet& secrets) {
  std::string host = clean_host(config.host);
  StreamFailure why = StreamFailure::none;
  auto client = ImapClient::connect(host, config.port, &why);
  if (!client) {
    // The server was reached: only the secure connection failed.
    if (config.port != 143 && (why == StreamFailure::tls || why == StreamFailure::certificate))
      return fail("The secure connection to " + host + ":" + std::to_string(config.port) +
                  " couldn't be made: " + client.error());
    return fail(reach_error(host, config.port, client.error()));
  }
  // Only now, so an unreachable server is reported before a missing password.
  TOLV_TRY(password, mailbox_password(secrets));
  auto login = client->login(shell::trim(config.username), password);
  if (!login) return fail("The mailbox refused the login: " + login.error());
  return std::move(client).value();
}

Result<std::string> imap_test(const shell::ImapConfig& config, const SecretGet& secrets) {
  TOLV_TRY(c, open_mailbox(config, secrets));
  TOLV_TRY(status, c.select("INBOX"));
  c.logout();
  return "Connected. Your inbox has " + std::to_string(status.exists) + " messages.";
}

Result<FetchResult> imap_fetch(const shell::ImapConfig& config, uint32_t sinceUid, uint32_t uidValidity,
                               const std::string& sinceDate, const shell::Known& known, const SecretGet& secrets) {
  if (!is_imap_date(sinceDate)) return fail(kBadDate);
  TOLV_TRY(c, open_mailbox(config, secrets));
  TOLV_TRY(status, c.select("INBOX"));
  FetchResult result;
  result.uidValidity = status.uidValidity;

  // UIDs keep their meaning only under one UIDVALIDITY. If the caller stored 7 and the server now
  // reports 8, the old sinceUid says nothing, and the check starts over from sinceDate.
  bool incremental = sinceUid != 0 && uidValidity == status.uidValidity;
  std::vector<uint32_t> uids;
  if (incremental) {
    // Nothing can follow the largest UID; "UID n:*" would need a number past it.
    if (sinceUid != UINT32_MAX) {
      // "*" stands for the largest UID in the mailbox, and a range may run backwards. With
      // sinceUid 40 and nothing newer, "41:*" therefore still matches message 40, so the loop
      // below filters again. The sum is done in 64 bits to keep the addition from wrapping.
      TOLV_TRY(found, c.uid_search("UID " + std::to_string(uint64_t{sinceUid} + 1) + ":*"));
      for (auto u : found)
        if (u > sinceUid) uids.push_back(u);
    }
  } else {
    TOLV_TRY(found, c.uid_search("SINCE " + sinceDate));
    uids = std::move(found);
  }
  // The order matters beyond tidiness: lastUid is taken by position further down, and everything
  // at or below it counts as done.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

  // All three sets hold normalized text because the header facts are normalized the same way.
  // Blank domains are dropped, since domain_of gives "" for a sender without "@" and would match
  // them.
  std::set<std::string> emails, domains, ids;
  for (const auto& e : known.emails) emails.insert(shell::ascii_lower(shell::trim(e)));
  for (const auto& d : known.domains)
    if (auto t = shell::ascii_lower(shell::trim(d)); !t.empty()) domains.insert(t);
  for (const auto& m : known.messageIds) ids.insert(normalize_message_id(m));

  // A backlog (first connection, a new UIDVALIDITY, time away) is read through in the same check, oldest first
  // so `lastUid` stays the end of what was read, until caught up or out of time.
  auto budget = g_budget_ms.load() > 0 ? std::chrono::milliseconds(g_budget_ms.load()) : kFetchBudget;
  auto deadline = std::chrono::steady_clock::now() + budget;
  size_t read = 0;
  std::vector<uint32_t> wanted;
  for (const auto& batch : batches(uids, kHeaderBatch)) {
    // Limits are tested between batches and only after the first one, so even a tiny budget makes
    // progress and lastUid can move on.
    if (read > 0 && (std::chrono::steady_clock::now() >= deadline || wanted.size() >= kWantedCap)) break;
    TOLV_TRY(headers, c.uid_fetch(batch, "(UID RFC822.HEADER)", "RFC822.HEADER"));
    for (const auto& h : headers) {
      auto f = parse_header_facts(h.data);
      if (!f) continue;
      // Keeps replies to known message IDs, mail from known senders or domains, and mail addressed
      // to a known person. Delivery reports are kept whoever they concern, because they come from
      // a mail system and not from the known person.
      bool want = std::any_of(f->references.begin(), f->references.end(), [&](auto& r) { return ids.count(r); }) ||
                  (!f->fromEmail.empty() && emails.count(f->fromEmail)) ||
                  (!f->fromEmail.empty() && domains.count(domain_of(f->fromEmail))) ||
                  f->fromEmail.rfind("mailer-daemon@", 0) == 0 || f->fromEmail.rfind("postmaster@", 0) == 0 ||
                  f->contentType == "multipart/report" ||
                  std::any_of(f->recipients.begin(), f->recipients.end(), [&](auto& r) { return emails.count(r); });
      if (want) wanted.push_back(h.uid);
    }
    // Counts the UIDs asked for, not the headers returned. A message deleted since the search, or
    // one with unreadable headers, is thus passed over and not asked for again.
    read += batch.size();
  }
  result.scanned = static_cast<uint32_t>(read);
  // With UIDs 41, 45 and 47 all read, lastUid is uids[2], so 47. If nothing was read, an
  // incremental check keeps its old position and a first one reports 0, which makes the next check
  // search by date again.
  result.lastUid = read == 0 ? (incremental ? sinceUid : 0) : uids[read - 1];
  // If a body fetch fails, the whole result is lost along with lastUid, so the caller's position
  // does not move past mail it never received.
  TOLV_TRY(messages, fetch_bodies(c, wanted, status.uidValidity));
  result.messages = std::move(messages);
  c.logout();
  return result;
}

Result<std::vector<InboxMessage>> imap_search_from(const shell::ImapConfig& config,
                                                   const std::vector<std::string>& addresses,
                                                   const std::string& sinceDate, const SecretGet& secrets) {
  if (!is_imap_date(sinceDate)) return fail(kBadDate);
  TOLV_TRY(usable, usable_addresses(addresses));
  TOLV_TRY(c, open_mailbox(config, secrets));
  TOLV_TRY(status, c.select("INBOX"));
  std::vector<uint32_t> uids;
  for (const auto& a : usable) {
    // quote() gives nothing only for CR, LF or NUL, and usable_addresses has already refused
    // those, so the dereference holds.
    TOLV_TRY(found, c.uid_search("FROM " + *imap::quote(a) + " SINCE " + sinceDate));
    uids.insert(uids.end(), found.begin(), found.end());
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  // Keeps the highest UIDs, the latest arrivals: of 200 hits the first 50 are dropped.
  if (uids.size() > kSearchCap) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(kSearchCap));
  TOLV_TRY(messages, fetch_bodies(c, uids, status.uidValidity));
  c.logout();
  return messages;
}

}  // namespace tolv::mail
