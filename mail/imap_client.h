// A small IMAP4rev1 client over TLS: only what the inbox needs. It never sends STORE, COPY, MOVE or
// EXPUNGE and fetches bodies with BODY.PEEK[], so reading never changes the mailbox.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_wire.h"
#include "mail/tls_stream.h"
#include "shell/result.h"

namespace tolv::mail {

// Time limits of every IMAP connection. Tests may shorten them; the app keeps the defaults.
struct ImapTimeouts {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds io{60'000};
};
ImapTimeouts imap_timeouts();
void set_imap_timeouts_for_tests(ImapTimeouts t);

struct MailboxStatus {
  uint32_t exists = 0;
  uint32_t uidValidity = 0;  // 0 when the server named none
  uint32_t uidNext = 0;      // 0 when the server named none
};

struct FetchedMessage {
  uint32_t uid = 0;
  std::string data;  // the requested header or whole message
};

enum class IdleResult { changed, timed_out };

class ImapClient {
 public:
  // TCP, TLS from the first byte, and the server's greeting. On failure `why` tells a stream failure
  // (resolve, connect, tls) from a bad greeting (none).
  static Result<ImapClient> connect(const std::string& host, uint16_t port, StreamFailure* why = nullptr);

  ImapClient(ImapClient&&) noexcept = default;
  ImapClient& operator=(ImapClient&&) noexcept = default;

  // The server's text when it refuses (e.g. "Authentication failed."), else the client's error text.
  // LOGIN, or AUTHENTICATE PLAIN where the server disabled LOGIN.
  Result<void> login(std::string_view user, std::string_view password);
  Result<std::vector<std::string>> capability();  // upper-cased
  Result<MailboxStatus> select(std::string_view mailbox);
  // UIDNEXT by STATUS; 0 when the server named none.
  Result<uint32_t> status_uidnext(std::string_view mailbox);
  // `criteria` must come from checked parts only; it is sent as it stands.
  Result<std::vector<uint32_t>> uid_search(std::string_view criteria);
  // UID FETCH of `uids` with `items` (e.g. "(UID BODY.PEEK[])"), reading the item `answer_item` ("BODY[]").
  Result<std::vector<FetchedMessage>> uid_fetch(const std::vector<uint32_t>& uids, std::string_view items,
                                                std::string_view answer_item);
  // IDLE until the server reports a change of the selected mailbox or `wait` passes, then DONE.
  // IDLE for up to `wait`; the server then has `answer_wait` (0: the usual time limit) to answer DONE. A
  // server that doesn't leaves went_silent() true: the connection died without a word on the way.
  Result<IdleResult> idle(std::chrono::milliseconds wait, std::chrono::milliseconds answer_wait = {});
  bool went_silent() const { return went_silent_; }
  // False once the connection broke or the server said BYE (as opposed to refusing a command).
  bool healthy() const;
  // The server said BYE or closed (or reset) the connection, as opposed to refusing a command or stalling.
  bool closed_by_server() const;
  // LOGOUT; its outcome is ignored.
  void logout();

 private:
  explicit ImapClient(TlsStream s);

  struct Arg {
    std::string text;
    bool literal = false;  // sent as a synchronising literal
  };
  using Untagged = std::function<void(const imap::Response&)>;
  Result<imap::Response> command(std::vector<Arg> parts, const Untagged& on_untagged);
  Result<imap::Response> read();
  Error stream_error(const std::string& detail) const;
  Error refused(std::string_view verb, const imap::Response& r) const;
  // AUTHENTICATE with "PLAIN" or "LOGIN".
  Result<imap::Response> authenticate(std::string_view mechanism, std::string_view user, std::string_view password,
                                      bool initial_response);

  std::unique_ptr<TlsStream> stream_;  // on the heap so the reader's callbacks survive a move
  imap::ResponseReader reader_;
  unsigned next_tag_ = 1;
  std::string bye_;  // text of an untagged BYE, when the server sent one
  bool went_silent_ = false;
  std::vector<std::string> greeting_caps_;  // from the greeting's [CAPABILITY ...], upper-cased
};

// An argument for LOGIN: quoted when it can be, else a literal (CR, LF, NUL or 8-bit bytes).
bool needs_literal(std::string_view s);

}  // namespace tolv::mail
