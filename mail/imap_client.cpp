/*
 * Runs an IMAP session over one TLS stream, one command at a time: connect, login, select, then
 * searches, fetches or IDLE on the selected mailbox. command() writes a tagged line and reads
 * until the answer with that tag, passing untagged data to the caller's callback; idle and
 * authenticate have exchanges of their own and do their own tagging. Replies come through read(),
 * except while idle waits for news, and an untagged BYE is kept in bye_ to explain later failures.
 * A refused command still comes back from command() as a successful Result, so each caller that
 * cares must test the response's name for "OK".
 */
#include "mail/imap_client.h"

#include <algorithm>
#include <atomic>

#include "mail/inbox_message.h"
#include "shell/base64.h"

namespace tolv::mail {

namespace {

// Held as plain millisecond counts so they can be atomic. connect copies them into the stream's
// options, so a change reaches later connections and not open ones.
std::atomic<int64_t> g_connect_ms{ImapTimeouts{}.connect.count()};
std::atomic<int64_t> g_io_ms{ImapTimeouts{}.io.count()};

using imap::Response;
using imap::Value;

// Server texts end up in sentences for the user, so they must be valid UTF-8.
std::string with_period(std::string s) {
  // The repair comes before the trimming and the period. "Denied\r\n" becomes "Denied.", "Try
  // later!" stays as it is, and blank text becomes empty.
  s = utf8_lossy(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  if (!s.empty() && s.back() != '.' && s.back() != '!' && s.back() != '?') s.push_back('.');
  return s;
}

// Reads the number from a bracketed response code: [UIDNEXT 42] with the name "UIDNEXT" gives 42.
// Another code, or one without a number, gives nullopt.
std::optional<uint32_t> code_number(const Response& r, std::string_view name) {
  if (r.code.size() >= 2 && r.code[0].is_atom(name)) return r.code[1].number();
  return std::nullopt;
}

std::string upper(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for negative values, which 8-bit
  // bytes would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return s;
}

// The comparison is exact, so c must be given in upper case, like the stored capabilities.
bool has(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

bool is_change(const Response& r) {
  return r.kind == Response::Kind::Untagged &&
         (r.name == "EXISTS" || r.name == "RECENT" || r.name == "EXPUNGE" || r.name == "FETCH" || r.name == "VANISHED");
}

}  // namespace

ImapTimeouts imap_timeouts() {
  return {std::chrono::milliseconds(g_connect_ms.load()), std::chrono::milliseconds(g_io_ms.load())};
}

void set_imap_timeouts_for_tests(ImapTimeouts t) {
  g_connect_ms = t.connect.count();
  g_io_ms = t.io.count();
}

bool needs_literal(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\r' || u == '\n' || u == 0 || u >= 0x80;
  });
}

// stream_ is declared before reader_, so the pointer is set when the callbacks capture it. They
// hold the stream's address and not the client's.
ImapClient::ImapClient(TlsStream s)
    : stream_(std::make_unique<TlsStream>(std::move(s))),
      reader_([p = stream_.get()] { return p->read_line(); }, [p = stream_.get()](size_t n) { return p->read_exact(n); }) {}

Result<ImapClient> ImapClient::connect(const std::string& host, uint16_t port, StreamFailure* why) {
  auto t = imap_timeouts();
  StreamOptions opts;
  opts.connect_timeout = t.connect;
  opts.io_timeout = t.io;
  StreamFailure kind = StreamFailure::none;
  auto s = TlsStream::connect_tls(host, port, opts, &kind);
  if (!s) {
    if (why) *why = kind == StreamFailure::none ? StreamFailure::connect : kind;
    return s.failure();
  }
  ImapClient c(std::move(s).value());
  auto greeting = c.reader_.next();  // its error goes into "Couldn't reach" as it stands
  // From here a failure is about the greeting. A rejected greeting leaves `why` at none, while a
  // failed read replaces it with the stream's own reason.
  if (why) *why = StreamFailure::none;
  if (!greeting) {
    if (why) *why = c.stream_->failure();
    return greeting.failure();
  }
  const auto& g = greeting.value();
  if (g.kind != Response::Kind::Untagged || (g.name != "OK" && g.name != "PREAUTH")) {
    if (g.name == "BYE") return fail("the server refused the connection: " + with_period(g.text));
    return fail("the server did not greet as an IMAP server");
  }
  // Capabilities announced in the greeting save login a round trip. Element 0 is the word
  // CAPABILITY itself, so the list starts at 1.
  if (!g.code.empty() && g.code[0].is_atom("CAPABILITY"))
    for (size_t i = 1; i < g.code.size(); ++i) c.greeting_caps_.push_back(upper(g.code[i].str()));
  return c;
}

// Reads one response. A BYE is returned like any other response and only remembered; when a later
// read fails, its text is reported in place of the bare stream error. A failure that isn't a
// timeout, a close or an I/O error keeps the reader's own message.
Result<Response> ImapClient::read() {
  auto r = reader_.next();
  if (!r) {
    if (!bye_.empty()) return fail("The mail server ended the session: " + with_period(bye_));
    auto kind = stream_->failure();
    if (kind == StreamFailure::timeout || kind == StreamFailure::closed || kind == StreamFailure::io)
      return stream_error(r.error());
    return r.failure();
  }
  // An empty BYE text is replaced because an empty bye_ means that no BYE has come.
  if (r->kind == Response::Kind::Untagged && r->name == "BYE") bye_ = r->text.empty() ? "goodbye" : r->text;
  return r;
}

Error ImapClient::stream_error(const std::string& detail) const {
  return fail("The connection to the mail server failed: " + with_period(detail));
}

Error ImapClient::refused(std::string_view verb, const Response& r) const {
  std::string text = r.text.empty() ? "the server refused it" : r.text;
  return fail(std::string(verb) + " failed: " + with_period(text));
}

// Text gathers in `pending` and goes out at each literal and at the end. As the first command,
// LOGIN with the user "é" and the password "pw" sends "T1 LOGIN {2}\r\n", waits for the go-ahead,
// then sends the two bytes of "é" followed by the quoted password and the line end. The length
// counts bytes, not characters. on_untagged may be null.
Result<Response> ImapClient::command(std::vector<Arg> parts, const Untagged& on_untagged) {
  std::string tag = "T" + std::to_string(next_tag_++);
  std::string pending = tag;
  for (auto& part : parts) {
    pending.push_back(' ');
    if (!part.literal) {
      pending += part.text;
      continue;
    }
    // Synchronising literal: announce, wait for the go-ahead, then send the bytes.
    pending += "{" + std::to_string(part.text.size()) + "}\r\n";
    if (auto w = stream_->write_all(pending); !w) return stream_error(w.error());
    pending.clear();
    while (true) {
      TOLV_TRY(r, read());
      if (r.kind == Response::Kind::Continuation) break;
      if (r.kind == Response::Kind::Tagged) {
        // A tagged answer in place of the go-ahead means the server refused the command early. It
        // is the command's result, and the literal must not be sent after it.
        if (r.tag == tag) return r;
        continue;
      }
      if (on_untagged) on_untagged(r);
    }
    pending = part.text;
  }
  pending += "\r\n";
  if (auto w = stream_->write_all(pending); !w) return stream_error(w.error());
  while (true) {
    TOLV_TRY(r, read());
    if (r.kind == Response::Kind::Tagged) {
      if (r.tag == tag) return r;
      continue;
    }
    // The whole command is out by now, so there is nothing left to answer a go-ahead with.
    if (r.kind == Response::Kind::Continuation) return fail("The mail server sent an unexpected response.");
    if (on_untagged) on_untagged(r);
  }
}

Result<Response> ImapClient::authenticate(std::string_view mechanism, std::string_view user,
                                          std::string_view password, bool initial_response) {
  // PLAIN answers once with both; LOGIN answers its two prompts, the name and then the password.
  std::vector<std::string> answers;
  // PLAIN is one string: NUL, user, NUL, password, with the part before the first NUL left empty.
  // User "a" and password "b" encode to "AGEAYg==".
  if (mechanism == "PLAIN")
    answers.push_back(shell::base64_encode(std::string(1, '\0') + std::string(user) + std::string(1, '\0') +
                                           std::string(password)));
  else
    answers = {shell::base64_encode(std::string(user)), shell::base64_encode(std::string(password))};
  std::string tag = "T" + std::to_string(next_tag_++);
  bool initial = initial_response && mechanism == "PLAIN";
  std::string line = tag + " AUTHENTICATE " + std::string(mechanism) + (initial ? " " + answers[0] : "") + "\r\n";
  if (auto w = stream_->write_all(line); !w) return stream_error(w.error());
  // Index of the next answer. When PLAIN's answer went out with the command line it is already
  // used up, so counting starts at 1.
  size_t sent = initial ? 1 : 0;
  while (true) {
    TOLV_TRY(r, read());
    if (r.kind == Response::Kind::Tagged && r.tag == tag) return r;
    if (r.kind != Response::Kind::Continuation) continue;
    // A go-ahead past the mechanism's answers would be a challenge it doesn't have: the exchange is ended.
    std::string answer = sent < answers.size() ? answers[sent] : "*";
    ++sent;
    if (auto w = stream_->write_all(answer + "\r\n"); !w) return stream_error(w.error());
  }
}

Result<void> ImapClient::login(std::string_view user, std::string_view password) {
  // Without a list from the greeting the server is asked. The list decides between LOGIN and
  // AUTHENTICATE, so it must be known before any password is sent.
  auto caps = greeting_caps_;
  if (caps.empty()) {
    TOLV_TRY(asked, capability());
    caps = std::move(asked);
  }
  if (has(caps, "LOGINDISABLED")) {
    // PLAIN is preferred when both are offered. SASL-IR, passed on below, tells whether the first
    // answer may go in the command line.
    const char* mechanism = has(caps, "AUTH=PLAIN") ? "PLAIN" : has(caps, "AUTH=LOGIN") ? "LOGIN" : nullptr;
    if (!mechanism)
      return fail("the server takes no password login on this connection (LOGINDISABLED without AUTH=PLAIN or "
                  "AUTH=LOGIN).");
    TOLV_TRY(r, authenticate(mechanism, user, password, has(caps, "SASL-IR")));
    if (r.name != "OK") return fail(with_period(r.text.empty() ? "the server refused the login" : r.text));
    return {};
  }
  std::vector<Arg> parts{{"LOGIN", false}};
  for (auto s : {user, password}) {
    if (needs_literal(s)) {
      parts.push_back({std::string(s), true});
    } else {
      // quote's result is used without a test, so needs_literal must answer true for every string
      // that quote refuses.
      parts.push_back({*imap::quote(s), false});
    }
  }
  TOLV_TRY(r, command(std::move(parts), nullptr));
  if (r.name != "OK") return fail(with_period(r.text.empty() ? "the server refused the login" : r.text));
  return {};
}

Result<std::vector<std::string>> ImapClient::capability() {
  std::vector<std::string> caps;
  TOLV_TRY(r, command({{"CAPABILITY", false}}, [&](const Response& u) {
    if (u.name != "CAPABILITY") return;
    for (const auto& v : u.data) caps.push_back(upper(v.str()));
  }));
  if (r.name != "OK") return refused("CAPABILITY", r);
  return caps;
}

// Sizes and UIDs arrive as untagged lines before the tagged answer, so `st` is complete when
// command() returns. The two UID values come in response codes, as in "* OK [UIDVALIDITY 42]".
// uid_search, uid_fetch and idle work on the mailbox selected here.
Result<MailboxStatus> ImapClient::select(std::string_view mailbox) {
  MailboxStatus st;
  auto quoted = imap::quote(mailbox);
  if (!quoted) return fail("That mailbox name can't be used.");
  TOLV_TRY(r, command({{"SELECT", false}, {*quoted, false}}, [&](const Response& u) {
    if (u.name == "EXISTS" && u.number) st.exists = *u.number;
    if (u.name == "OK") {
      if (auto v = code_number(u, "UIDVALIDITY")) st.uidValidity = *v;
      if (auto v = code_number(u, "UIDNEXT")) st.uidNext = *v;
    }
  }));
  if (r.name != "OK") return refused("SELECT", r);
  return st;
}

Result<uint32_t> ImapClient::status_uidnext(std::string_view mailbox) {
  auto quoted = imap::quote(mailbox);
  if (!quoted) return fail("That mailbox name can't be used.");
  uint32_t next = 0;
  TOLV_TRY(r, command({{"STATUS", false}, {*quoted, false}, {"(UIDNEXT)", false}}, [&](const Response& u) {
    // "* STATUS INBOX (UIDNEXT 42)"
    if (u.name != "STATUS" || u.data.size() < 2 || u.data[1].kind != Value::Kind::List) return;
    const auto& items = u.data[1].items;
    // The list alternates names and values, hence the step of 2; i + 1 keeps a name without a
    // value from reading past the end.
    for (size_t i = 0; i + 1 < items.size(); i += 2)
      if (items[i].is_atom("UIDNEXT"))
        if (auto n = items[i + 1].number()) next = *n;
  }));
  if (r.name != "OK") return refused("STATUS", r);
  return next;
}

// Numbers from several SEARCH lines are joined in the order they arrive. No match gives an empty
// list, not an error.
Result<std::vector<uint32_t>> ImapClient::uid_search(std::string_view criteria) {
  std::vector<uint32_t> uids;
  TOLV_TRY(r, command({{"UID SEARCH", false}, {std::string(criteria), false}}, [&](const Response& u) {
    if (u.name != "SEARCH") return;
    for (const auto& v : u.data)
      if (auto n = v.number()) uids.push_back(*n);
  }));
  if (r.name != "OK") return refused("SEARCH", r);
  return uids;
}

Result<std::vector<FetchedMessage>> ImapClient::uid_fetch(const std::vector<uint32_t>& uids, std::string_view items,
                                                          std::string_view answer_item) {
  std::vector<FetchedMessage> out;
  // An empty set would be a syntax error in IMAP, so nothing is sent. Otherwise the UIDs 3, 7 and
  // 9 become "3,7,9".
  if (uids.empty()) return out;
  std::string set;
  for (auto u : uids) {
    if (!set.empty()) set.push_back(',');
    set += std::to_string(u);
  }
  TOLV_TRY(r, command({{"UID FETCH", false}, {set, false}, {std::string(items), false}}, [&](const Response& u) {
    auto f = imap::fetch_items(u);
    if (!f) return;
    const Value* uid = f->find("UID");
    const Value* body = f->find(answer_item);
    // Servers may also send FETCH lines nobody asked for, such as flag changes, and these lack the
    // UID or the body. They are skipped, as is a NIL body, so the result can be shorter than
    // `uids` and must be matched by uid.
    if (!uid || !body || !uid->number() || body->kind != Value::Kind::String) return;
    out.push_back({*uid->number(), body->text});
  }));
  if (r.name != "OK") return refused("FETCH", r);
  return out;
}

// Works in three steps: send IDLE and wait for the go-ahead, listen until a change or the
// deadline, then send DONE and read up to the tagged answer. command() can't do this, as it treats
// a go-ahead after a full command as an error.
Result<IdleResult> ImapClient::idle(std::chrono::milliseconds wait, std::chrono::milliseconds answer_wait) {
  std::string tag = "T" + std::to_string(next_tag_++);
  if (auto w = stream_->write_all(tag + " IDLE\r\n"); !w) return stream_error(w.error());
  bool changed = false;
  while (true) {
    TOLV_TRY(r, read());
    if (r.kind == Response::Kind::Continuation) break;
    if (r.kind == Response::Kind::Tagged && r.tag == tag) return refused("IDLE", r);
    if (r.name == "BYE") return fail("The mail server ended the session: " + with_period(bye_));
    // A change reported before the go-ahead counts too: the listening loop is then skipped and
    // DONE follows at once.
    if (is_change(r)) changed = true;
  }
  auto normal = stream_->io_timeout();
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!changed) {
    // The time left is worked out anew for each read, so server chatter can't stretch the wait.
    // With a wait of 60 s and an unrelated line after 20 s, the next read gets 40 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    stream_->set_io_timeout(left);
    // Goes to the reader directly because a timeout is the normal end here, while read() would
    // make it an error. BYE must therefore be recorded by hand below.
    auto r = reader_.next();
    stream_->set_io_timeout(normal);
    if (!r) {
      if (stream_->failure() == StreamFailure::timeout) break;
      return stream_error(r.error());
    }
    if (r->kind == Response::Kind::Untagged && r->name == "BYE") {
      bye_ = r->text.empty() ? "goodbye" : r->text;
      return fail("The mail server ended the session: " + with_period(bye_));
    }
    // DONE has not been sent yet, so a tagged answer means the server ended IDLE by itself.
    if (r->kind == Response::Kind::Tagged) return fail("The mail server ended the wait for new mail unexpectedly.");
    if (is_change(*r)) changed = true;
  }
  stream_->set_io_timeout(normal);
  if (auto w = stream_->write_all("DONE\r\n"); !w) return stream_error(w.error());
  // A live server answers DONE at once; one that says nothing in the answer time is not there any more.
  if (answer_wait.count() > 0) stream_->set_io_timeout(std::min(answer_wait, normal));
  while (true) {
    auto answer = read();
    if (!answer) {
      // Tells silence from a close or reset. The flag outlives this call, so the caller can ask
      // went_silent() after the error.
      went_silent_ = stream_->failure() == StreamFailure::timeout;
      stream_->set_io_timeout(normal);
      if (went_silent_)
        return fail("The mail server stopped answering: the connection went silent on the way.");
      return answer.failure();
    }
    auto r = std::move(answer).value();
    if (r.kind == Response::Kind::Tagged && r.tag == tag) {
      if (r.name != "OK") return refused("IDLE", r);
      break;
    }
    if (r.name == "BYE") {
      stream_->set_io_timeout(normal);
      return fail("The mail server ended the session: " + with_period(bye_));
    }
    // News can still arrive between the deadline and the tagged answer, so a wait that ran out may
    // end as changed.
    if (is_change(r)) changed = true;
  }
  stream_->set_io_timeout(normal);
  return changed ? IdleResult::changed : IdleResult::timed_out;
}

bool ImapClient::healthy() const {
  // The pointer is tested first because a moved-from client has no stream.
  return stream_ && stream_->is_open() && bye_.empty() && stream_->failure() == StreamFailure::none;
}

bool ImapClient::closed_by_server() const {
  if (!bye_.empty()) return true;
  // A client without a stream counts as closed. A timeout doesn't, so a stalled server gives false
  // here and in healthy() as well.
  auto f = stream_ ? stream_->failure() : StreamFailure::closed;
  return f == StreamFailure::closed || f == StreamFailure::io;
}

void ImapClient::logout() {
  if (!stream_ || !stream_->is_open()) return;
  // Waits for the tagged answer or a failure, so this can block for up to the stream's time limit
  // on each read. The BYE that servers send on LOGOUT lands in bye_, after which healthy() is
  // false.
  auto r = command({{"LOGOUT", false}}, nullptr);
  (void)r;
  stream_->close();
}

}  // namespace tolv::mail
