/*
 * Each web request becomes a numbered entry in a shared table, and sending it starts a detached
 * thread that drives libcurl hop by hop. The libcurl callbacks collect headers and queue body
 * bytes on the request; readers, through Base64 answers or the byte address, drain that queue or
 * wait in line. The request's mutex guards both sides, and its condition variable holds the
 * transfer back while the queue is full. The order is fetch to register, fetch_send to start, then
 * reads until the end or the failure, which removes the entry. A cancel may come in between.
 */
#include "bridges/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bridges/common.h"
#include "bridges/json_text.h"
#include "config/app_config.h"
#include "config/permissions.h"
#include "shell/ascii.h"
#include "shell/base64.h"
#include "shell/secret_text.h"
#include "shell/tls_failure.h"

namespace tolv::bridges {

extern const std::string_view kBuiltInRoots;

namespace {

// The limit is tested before a piece is added, so the buffer can pass 16 MiB by up to one piece:
// at 16 MiB minus one byte the next piece still goes in.
constexpr size_t kMaxBuffered = 16u << 20;  // the transfer waits for the page beyond this
constexpr size_t kMaxChunk = 1u << 20;      // at most this much per read
constexpr int kMaxRedirects = 20;

using Headers = std::vector<std::pair<std::string, std::string>>;
using Piece = webhost::ByteSource::Piece;

// ---- roots ----

// The built-in list, with the tests' extra root after it when there is one.
std::shared_ptr<const std::string> roots() {
  static std::mutex mu;
  static std::shared_ptr<const std::string> cached;
  static std::string cached_extra = "\x01";
  // Read before mu is taken, so this lock and the one inside extra_root_for_tests are never held
  // together.
  const std::string extra = extra_root_for_tests();
  std::lock_guard lk(mu);
  // A changed extra root builds a new string and leaves the old one alone: a running transfer has
  // given libcurl a pointer into its own string without a copy, and keeps it alive by its
  // shared_ptr.
  if (!cached || cached_extra != extra) {
    auto s = std::make_shared<std::string>(kBuiltInRoots);
    // The line break makes the extra PEM block start on a line of its own, whatever the built-in
    // list ends with.
    if (!extra.empty()) s->append("\n").append(extra);
    cached = std::move(s);
    cached_extra = extra;
  }
  return cached;
}

// ---- one libcurl share for connection reuse, DNS and TLS sessions across requests ----

struct Share {
  CURLSH* sh = nullptr;
  // One mutex for each kind of shared data, indexed by the number libcurl passes to the callbacks.
  // Shared and exclusive access are locked alike, because the access argument is ignored.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Share*>(u)->locks[d].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Share*>(u)->locks[d].unlock();
    });
    // The callbacks find the mutexes through this address, so the object must not move while the
    // share is in use.
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
};

Share& share() {
  static Share* s = new Share();  // lives as long as the process; transfers may outlive main
  return *s;
}

// ---- URLs ----

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Splits a URL into the parts that make two addresses the same origin, or gives nothing when
// libcurl can't parse it. The scheme's default port is filled in and the host lowercased, so an
// https URL without a port equals the same one with :443.
std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      o.host = shell::ascii_lower(o.host);
      out = o;
    }
    // These strings were allocated by libcurl and need its own free; one that was never filled in
    // is still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::string host_of(const std::string& url) {
  auto o = origin_of(url);
  return o ? o->host : std::string("the server");
}

// The scope list is worked out on the first call and kept for the life of the process. It is asked
// for the first URL and again for each redirect target.
bool in_scope(const std::string& url) {
  static const std::vector<config::Scope> scopes = [] {
    return config::decide_access("plugin:http|fetch", "main", "main", true).scopes;
  }();
  return config::url_in_scopes(url, scopes);
}

std::string scope_refusal(const std::string& url) { return "url not allowed on the configured scope: " + url; }

// What may go on to another origin after a redirect: nothing that could carry a credential.
bool safe_across_origins(const std::string& name) {
  static const char* safe[] = {"accept", "accept-language", "accept-encoding", "content-type", "content-language",
                               "user-agent", "cache-control", "pragma"};
  // Header names are case-insensitive, so the name is lowered to match the list. A name that isn't
  // listed, such as Authorization, Cookie or a custom key header, counts as private.
  auto n = shell::ascii_lower(name);
  for (auto* s : safe)
    if (n == s) return true;
  return false;
}

// Accepts only the characters HTTP allows in a method or header name. "X-Id" passes; "X Id" and
// "X:Id" don't, since a blank or colon would change how the line is read.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

// ---- one request ----

struct Request {
  uint64_t rid = 0;
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<uint64_t> connect_timeout_ms;

  // Guards the fields below. Those above are filled in before fetch_send starts the thread and are
  // only read afterwards, so the transfer uses them without the lock.
  std::mutex mu;
  std::condition_variable cv;
  // Atomic because on_progress and transfer read it without the lock. It is still set under mu, so
  // that a writer waiting on cv can't miss the wake-up.
  std::atomic<bool> cancelled{false};
  bool started = false;
  bool headers_ready = false;
  bool finished = false;  // the body has ended (or failed)
  std::optional<std::string> error;
  ErrorKind error_kind = ErrorKind::plain;
  // Holds a responder only between fetch_send and its answer. Whoever answers moves it out under
  // the lock, so the page gets one answer even if a failure follows the headers.
  std::shared_ptr<shell::Responder> send_answer;
  std::deque<std::function<void(Piece)>> readers;  // waiting for the next piece, in the order they asked
  std::string bytes_key;                           // until the body is opened as bytes; then empty

  // response of the current hop
  long status = 0;
  std::string status_text;
  std::string final_url;
  Headers response_headers;
  // Says whether hop_is_redirect has been decided for the latest status line. on_write decides it
  // on the first body bytes, hop_was_redirect when there were none.
  bool hop_checked = false;
  bool hop_is_redirect = false;

  std::deque<std::string> chunks;
  // The sum of the sizes in chunks; whatever changes one must change the other, or the writer
  // waits wrongly.
  size_t buffered = 0;
};

std::string bytes_address(const Request& r) {
  return std::string(webhost::kOrigin) + webhost::kBytesPath + "http/fetch_read_body?rid=" + std::to_string(r.rid) +
         "&key=" + r.bytes_key;
}

Json response_json(Request& r) {
  return send_answer(r.status, r.status_text, r.final_url, r.response_headers, r.rid, bytes_address(r));
}

// Takes the next piece for a reader (lock held): up to kMaxChunk bytes, or the end, or the failure.
// Nothing when the reader has to wait.
std::optional<Piece> next_piece(Request& r) {
  // Buffered bytes go first, even when the transfer has finished or failed, so a reader sees the
  // data that arrived before it sees the end or the error.
  if (!r.chunks.empty()) {
    Piece p;
    p.bytes = std::move(r.chunks.front());
    r.chunks.pop_front();
    // Small chunks are joined while the sum stays within the limit. With three chunks of 400 KiB,
    // the first read gets 800 KiB and the third chunk waits, as 1200 KiB would be more than 1024.
    while (!r.chunks.empty() && p.bytes.size() + r.chunks.front().size() <= kMaxChunk) {
      p.bytes += r.chunks.front();
      r.chunks.pop_front();
    }
    r.buffered -= p.bytes.size();
    // The transfer thread may be waiting in on_write for this room.
    r.cv.notify_all();
    return p;
  }
  if (!r.finished) return std::nullopt;
  Piece p;
  if (r.error) {
    p.error = r.error;
    p.error_kind = r.error_kind;
  } else {
    p.end = true;
  }
  return p;
}

// Hands waiting readers their pieces from the buffer (lock held); they run after the lock is released.
using Pending = std::vector<std::pair<std::function<void(Piece)>, Piece>>;
void serve_readers(Request& r, Pending& out) {
  while (!r.readers.empty()) {
    // With one small chunk buffered, the body finished and three readers waiting, the first gets
    // the bytes and the other two get the end. If the body is still running, those two stay
    // queued.
    auto piece = next_piece(r);
    if (!piece) return;
    out.emplace_back(std::move(r.readers.front()), std::move(*piece));
    r.readers.pop_front();
  }
}

void deliver(Pending& p) {
  // Must run without the request's lock: a reader may ask for its next piece at once, which locks
  // the same non-recursive mutex.
  for (auto& [reader, piece] : p) reader(std::move(piece));
  p.clear();
}

// A piece as fetch_read_body answers it: {"data": base64, "done": false}, or done, or the failure.
void answer_piece(shell::Responder& resp, Piece p) {
  if (p.error) return resp.reject(fail(p.error_kind, std::move(*p.error)));
  resolve_with_text(resp, body_chunk_text(p.end ? std::string_view() : std::string_view(p.bytes), p.end));
}

// Marks the final response's headers as known and answers fetch_send (lock held).
void headers_known(Request& r, std::shared_ptr<shell::Responder>& answer, Json& value) {
  // Status, final address and header list must be in place before this, because the answer is
  // built from them here. The flag makes later calls do nothing, so on_write and finish_transfer
  // can both call it.
  if (r.headers_ready) return;
  r.headers_ready = true;
  answer = std::move(r.send_answer);
  value = response_json(r);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& r = *static_cast<Request*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard lk(r.mu);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (interim, redirect or final)
    // Headers of an earlier response, such as a 100 or a redirect, are dropped so that the page
    // sees only the final ones. The redirect decision is opened again for the same reason.
    r.response_headers.clear();
    r.hop_checked = false;
    // The reason text is what follows the second blank: "HTTP/1.1 404 Not Found" has blanks at 8
    // and 12 and gives "Not Found". Without a second blank the text is empty.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    r.status_text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    size_t a = value.find_first_not_of(" \t");
    // Trims blanks at both ends: for "  ab " the first kept index is 2 and the last 3, so the
    // length is 2. A value of blanks only becomes empty. Repeated names stay separate pairs, in
    // the order received.
    value = a == std::string::npos ? "" : value.substr(a, value.find_last_not_of(" \t") - a + 1);
    r.response_headers.emplace_back(shell::ascii_lower(line.substr(0, colon)), value);
  }
  return size * n;
}

bool is_redirect(CURL* h) {
  long code = 0;
  char* loc = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // With automatic following off, libcurl reports here the absolute address it would have gone to,
  // so a relative Location is already resolved. A 3xx without one is treated as a final response
  // and handed to the page.
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc);
  return (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && loc && *loc;
}

struct WriteCtx {
  Request* r;
  CURL* h;
};

// Takes body bytes on the transfer thread. The first bytes of a final response also release the
// answer to fetch_send, so the page can start reading while the rest is still arriving.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto& ctx = *static_cast<WriteCtx*>(user);
  auto& r = *ctx.r;
  const size_t len = size * n;
  std::shared_ptr<shell::Responder> answer;
  Json value;
  Pending pending;
  {
    std::unique_lock lk(r.mu);
    if (!r.hop_checked) {
      r.hop_checked = true;
      r.hop_is_redirect = is_redirect(ctx.h);
      if (!r.hop_is_redirect) {
        curl_easy_getinfo(ctx.h, CURLINFO_RESPONSE_CODE, &r.status);
        char* eff = nullptr;
        curl_easy_getinfo(ctx.h, CURLINFO_EFFECTIVE_URL, &eff);
        if (eff) r.final_url = eff;
        headers_known(r, answer, value);
      }
    }
    // The body of a redirect is dropped, but its length is still returned below, because any other
    // count makes libcurl abort the transfer.
    if (!r.hop_is_redirect) {
      // Blocking here stops libcurl from reading the socket, which slows the server down to the
      // page's pace. Only this request's thread is held up.
      r.cv.wait(lk, [&] { return r.cancelled || r.buffered < kMaxBuffered; });
      // Returning 0 for a non-empty piece makes curl_easy_perform fail; transfer then sees the
      // cancelled flag and reports that instead of a write error.
      if (r.cancelled) return 0;
      r.chunks.emplace_back(data, len);
      r.buffered += len;
      serve_readers(r, pending);
    }
  }
  // The answer to fetch_send goes out before any body piece, and both after the lock is released.
  if (answer) answer->resolve(value);
  deliver(pending);
  return len;
}

// A non-zero result aborts the transfer. libcurl calls this while connecting or idle too, so a
// cancel takes effect even when no body bytes arrive.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->cancelled ? 1 : 0;
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// What one hop of a transfer sends; a redirect changes it for the next.
struct Hop {
  std::string method, url;
  std::optional<std::string> body;
  Headers headers;
};

// Sets up the handle for one hop, from a fresh reset (the header list is rebuilt too).
void prepare_hop(Easy& e, Request& r, WriteCtx& ctx, const Hop& hop, curl_blob& roots_blob, char* errbuf) {
  // Clears the method, body and header options of the hop before; otherwise a POST turned into a
  // GET would keep traces of the POST. The old header list is freed only after the handle has let
  // go of it.
  curl_easy_reset(e.h);
  curl_slist_free_all(e.headers);
  e.headers = nullptr;
  // Emptied for each hop, so hop_failure can't show the message of an earlier one.
  errbuf[0] = 0;
  curl_easy_setopt(e.h, CURLOPT_SHARE, share().sh);
  apply_test_connect_to(e.h);
  curl_easy_setopt(e.h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_CAINFO_BLOB, &roots_blob);
  curl_easy_setopt(e.h, CURLOPT_CAPATH, nullptr);
  // Keeps libcurl from using signals for timeouts, which doesn't work in a program with several
  // threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  // Redirects must come back to transfer, where the scope check and the header filter run before
  // the next hop.
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(e.h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger pieces for the reader
  if (r.connect_timeout_ms) curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*r.connect_timeout_ms));
  bool has_agent = false;
  for (const auto& [k, v] : hop.headers) {
    if (shell::ascii_lower(k) == "user-agent") has_agent = true;
    // libcurl sends a header with no value only when it is written as "Name;". Written as "Name:",
    // it would remove the header instead.
    e.headers = curl_slist_append(e.headers, (k + (v.empty() ? ";" : ": " + v)).c_str());
  }
  if (!has_agent)
    e.headers = curl_slist_append(
        e.headers, (std::string("User-Agent: ") + config::kProductName + "/" + config::kVersion).c_str());
  // Removes the "Expect: 100-continue" that libcurl may add to larger uploads, and with it the
  // wait for the server's go-ahead.
  e.headers = curl_slist_append(e.headers, "Expect:");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  if (hop.method == "GET") {
    curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    // A HEAD sent as a custom method would leave libcurl waiting for a body that never comes; this
    // option tells it there is none.
    curl_easy_setopt(e.h, CURLOPT_NOBODY, 1L);
  } else {
    // Replaces only the method's name in the request line; whether a body is sent is decided by
    // the options below.
    curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body && hop.method != "GET" && hop.method != "HEAD") {
    // The size is given explicitly, so a body with zero bytes in it is sent whole. libcurl doesn't
    // copy the data, so hop must stay unchanged until the transfer returns.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method == "POST") {
    // A POST without a body still has to be sent with length 0; without these fields libcurl would
    // try to read a body from its read callback.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, "");
  }
  std::lock_guard lk(r.mu);
  r.hop_checked = false;
  r.hop_is_redirect = false;
}

// Whether the hop just done was a redirect; decided here when no body came to decide it on.
bool hop_was_redirect(Request& r, CURL* h) {
  std::lock_guard lk(r.mu);
  // A redirect without a body, or a 204, never reaches on_write, so the decision is still open
  // here. One already made for the final response is kept.
  if (!r.hop_checked) {
    r.hop_checked = true;
    r.hop_is_redirect = is_redirect(h);
  }
  return r.hop_is_redirect;
}

// The final response is in: fetch_send learns of it (if no body did that already) and the body ends.
void finish_transfer(Request& r, CURL* h) {
  std::shared_ptr<shell::Responder> answer;
  Json value;
  Pending pending;
  {
    std::lock_guard lk(r.mu);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    // Once the head has been answered, final_url was set by on_write and stays as the page was
    // told.
    if (eff && !r.headers_ready) r.final_url = eff;
    headers_known(r, answer, value);
    // Set after the head is answered and before the readers are served, so that those left waiting
    // once the buffer is empty get the end.
    r.finished = true;
    serve_readers(r, pending);
  }
  if (answer) answer->resolve(value);
  deliver(pending);
}

// The transfer failed: fetch_send, if it is still waiting, and every reader get the failure.
void fail_transfer(Request& r, const Error& failure) {
  std::shared_ptr<shell::Responder> answer;
  Pending pending;
  {
    std::lock_guard lk(r.mu);
    r.error = failure.message;
    r.error_kind = failure.kind;
    r.finished = true;
    answer = std::move(r.send_answer);
    // The error is recorded first, because next_piece reads it to serve those waiting. A later
    // reader finds it too, once any buffered bytes are gone.
    serve_readers(r, pending);
  }
  if (answer) answer->reject(Error(failure));
  deliver(pending);
}

// Turns the hop into the one the redirect asks for, or answers why it isn't followed. A 303 (and a 301 or 302
// after POST) goes on as GET without the body; headers that carry credentials stay behind on another origin.
std::optional<std::string> follow_redirect(CURL* h, Hop& hop) {
  long code = 0;
  char* loc = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc);
  // Copied because the string belongs to the handle. It is never null here: the caller has already
  // seen is_redirect accept it.
  std::string next = loc;
  if (!in_scope(next)) return scope_refusal(next);
  // A 303 turns PUT or POST into GET but leaves HEAD alone; a 301 or 302 changes only POST. A 307
  // or 308 keeps the method and the body.
  if (code == 303 ? hop.method != "HEAD" : ((code == 301 || code == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.reset();
    std::erase_if(hop.headers, [](const auto& h) {
      auto n = shell::ascii_lower(h.first);
      return n == "content-type" || n == "content-length" || n == "content-encoding" || n == "content-language";
    });
  }
  auto from = origin_of(hop.url), to = origin_of(next);
  // An address that can't be parsed counts as another origin. The headers are erased from the hop
  // itself, so they don't come back if a later redirect returns to the first origin.
  if (!from || !to || !(*from == *to))
    std::erase_if(hop.headers, [](const auto& h) { return !safe_across_origins(h.first); });
  hop.url = std::move(next);
  return std::nullopt;
}

Error cancelled_failure() { return fail(ErrorKind::cancelled, "Request cancelled"); }

// The failure of a hop libcurl gave up on, in the words the page shows.
// A TLS failure gets a sentence of its own case, with the library's words after it.
Error hop_failure(CURL* h, CURLcode rc, const char* errbuf, const std::string& url) {
  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
  const std::string host = host_of(url);
  // The library names TLS failures outside its handshake codes too: a handshake cut off can come as a read
  // failure, and a secure connection cut in the middle of the answer as a read or write failure.
  bool in_handshake = detail.find("SSL_connect") != std::string::npos;
  // For example, a receive error on an https address is reported as a connection broken off, but
  // one whose text names SSL_connect goes on to the TLS cases below. On plain http it gets the
  // general message.
  if ((rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) && !in_handshake && url.rfind("https://", 0) == 0)
    return fail("The secure connection to " + host + " broke off during the transfer. A network filter or proxy "
                "may be in the way; try another network. The TLS library said: " + detail);
  if (rc != CURLE_SSL_CONNECT_ERROR && rc != CURLE_PEER_FAILED_VERIFICATION && !in_handshake)
    return fail("The request to " + host + " failed: " + detail);
  long verify = 0;
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
  auto kind = shell::tls_failure_of(rc == CURLE_PEER_FAILED_VERIFICATION, verify);
  std::string said = " The TLS library said: " + detail;
  switch (kind) {
    case shell::TlsFailure::handshake:
      return fail("The secure connection to " + host + " couldn't be set up, so nothing was sent: the TLS handshake "
                  "broke off. A network filter or proxy may be in the way; try another network." + said);
    case shell::TlsFailure::expired:
      return fail("The secure connection to " + host + " couldn't be trusted, so nothing was sent: its certificate "
                  "has expired. The service has to renew it; try again later." + said);
    case shell::TlsFailure::not_yet_valid:
      return fail("The secure connection to " + host + " couldn't be trusted, so nothing was sent: its certificate "
                  "is not valid yet. Check this computer's date and time." + said);
    default:
      return fail("The secure connection to " + host + " couldn't be trusted, so nothing was sent: " +
                  std::string(shell::certificate_problem(kind)) +
                  ". Someone on this network may be intercepting the connection; try another network." + said);
  }
}

// Runs the whole transfer on its own thread, following redirects by hand so that credentials stay home.
void transfer(std::shared_ptr<Request> rp) {
  auto& r = *rp;
  // Held for the whole transfer, since the blob below only points into this string.
  auto ca = roots();
  curl_blob roots_blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_NOCOPY};
  Easy e;
  WriteCtx ctx{&r, e.h};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Hop hop{r.method, r.url, r.body, r.headers};
  for (int hops = 0;; ++hops) {
    prepare_hop(e, r, ctx, hop, roots_blob, errbuf);
    CURLcode rc = curl_easy_perform(e.h);
    // Checked before rc, because a cancel makes libcurl fail with an abort or write error that
    // would otherwise be shown to the page.
    if (r.cancelled) return fail_transfer(r, cancelled_failure());
    if (rc != CURLE_OK) return fail_transfer(r, hop_failure(e.h, rc, errbuf, hop.url));
    if (!hop_was_redirect(r, e.h)) return finish_transfer(r, e.h);
    // The first request has hops 0, so 20 redirects are followed and the 21st fails the transfer,
    // after 21 requests in all.
    if (hops + 1 > kMaxRedirects) return fail_transfer(r, fail("The request to " + host_of(r.url) + " failed: too many redirects"));
    if (auto refused = follow_redirect(e.h, hop)) return fail_transfer(r, fail(*refused));
  }
}

// ---- the bridge ----

struct State {
  std::mutex mu;
  uint64_t next_rid = 1;
  std::map<uint64_t, std::shared_ptr<Request>> requests;

  // Returns a shared reference, so the caller can go on after the table's lock is released even if
  // another call removes the entry. The table's lock and a request's lock are not held together.
  std::shared_ptr<Request> find(uint64_t rid) {
    std::lock_guard lk(mu);
    auto it = requests.find(rid);
    return it == requests.end() ? nullptr : it->second;
  }
  std::shared_ptr<Request> take(uint64_t rid) {
    std::lock_guard lk(mu);
    auto it = requests.find(rid);
    if (it == requests.end()) return nullptr;
    auto r = std::move(it->second);
    requests.erase(it);
    return r;
  }
};

// The body as the page reads it from its byte address; the request stays until a last fetch_read_body,
// which confirms the end (or names the failure) in the same words as ever.
class BodyBytes final : public webhost::ByteSource {
 public:
  explicit BodyBytes(std::shared_ptr<Request> r) : r_(std::move(r)) {}
  void read(std::function<void(Piece)> done) override {
    std::optional<Piece> piece;
    {
      std::lock_guard lk(r_->mu);
      // A newcomer may take a piece directly only when nobody is waiting; otherwise it would
      // overtake earlier readers and the bytes would come out of order.
      if (r_->readers.empty()) piece = next_piece(*r_);
      if (!piece) r_->readers.push_back(std::move(done));
    }
    if (piece) done(std::move(*piece));
  }
  void cancel() override;

 private:
  std::shared_ptr<Request> r_;
};

void cancel(Request& r);
// Qualified because a plain cancel here would find the member function itself and not the free
// one.
void BodyBytes::cancel() { tolv::bridges::cancel(*r_); }

void cancel(Request& r) {
  Pending pending;
  std::shared_ptr<shell::Responder> answer;
  {
    std::lock_guard lk(r.mu);
    r.cancelled = true;
    r.chunks.clear();  // nobody reads them now
    r.buffered = 0;
    r.cv.notify_all();
    // Without a transfer thread nobody else would finish the request, so it is done here. Once
    // started, the thread notices the flag and fails the request itself.
    if (!r.started) {
      r.finished = true;
      r.error = cancelled_failure().message;
      r.error_kind = ErrorKind::cancelled;
    }
    if (!r.started) answer = std::move(r.send_answer);
    serve_readers(r, pending);
  }
  if (answer) answer->reject(cancelled_failure());
  deliver(pending);
}

Result<Headers> read_headers(const webhost::BridgeCall& call) {
  Headers out;
  // Missing or null headers mean none. Both an object and a list of pairs are accepted; the list
  // can repeat a name.
  auto it = call.args.find("headers");
  if (it == call.args.end() || it->is_null()) return out;
  auto add = [&](const Json& k, const Json& v) -> Result<void> {
    if (!k.is_string() || !v.is_string())
      return fail(shell::arg_error(call.op, "headers", "each header needs a name and a text value"));
    auto name = k.get<std::string>();
    auto value = v.get<std::string>();
    if (!is_token(name)) return fail("Invalid header name: " + name);
    // The length 3 is needed to include the zero byte, at which a plain literal would end. Such a
    // byte would also cut the value short when it is passed on as a C string.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return fail("The header " + name + " has a line break in its value.");
    out.emplace_back(std::move(name), std::move(value));
    return {};
  };
  if (it->is_object()) {
    for (auto& [k, v] : it->items()) {
      auto r = add(Json(k), v);
      if (!r) return r.failure();
    }
  } else if (it->is_array()) {
    for (const auto& pair : *it) {
      if (!pair.is_array() || pair.size() != 2)
        return fail(shell::arg_error(call.op, "headers", "each header needs a name and a text value"));
      auto r = add(pair[0], pair[1]);
      if (!r) return r.failure();
    }
  } else {
    return fail(shell::arg_error(call.op, "headers", shell::invalid_type(*it, "a sequence").message));
  }
  return out;
}

void handle(const std::shared_ptr<State>& state, webhost::BridgeCall& call) {
  auto reject = [&](const std::string& m) { call.responder.reject(m); };
  if (call.op == "fetch") {
    auto url = arg<std::string>(call, "url");
    if (!url) return reject(url.error());
    if (!in_scope(*url)) return reject(scope_refusal(*url));
    if (!origin_of(*url)) return reject("Invalid address: " + *url);
    auto method = arg<std::optional<std::string>>(call, "method");
    if (!method) return reject(method.error());
    auto body = arg<std::optional<std::string>>(call, "body");
    if (!body) return reject(body.error());
    auto timeout = arg<std::optional<uint64_t>>(call, "connectTimeout");
    if (!timeout) return reject(timeout.error());
    auto headers = read_headers(call);
    if (!headers) return reject(headers.error());
    auto r = std::make_shared<Request>();
    r->url = *url;
    r->method = *method ? **method : "GET";
    // The hop code compares with "GET", "HEAD" and "POST" in capitals, so "post" has to become
    // "POST" first.
    for (auto& c : r->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!is_token(r->method)) return reject("Invalid method: " + r->method);
    r->body = *body;
    r->connect_timeout_ms = *timeout;
    r->headers = std::move(*headers);
    r->bytes_key = shell::random_hex(16);
    std::lock_guard lk(state->mu);
    r->rid = state->next_rid++;
    // The request is only registered here; no connection is made until fetch_send.
    state->requests[r->rid] = r;
    return call.responder.resolve(r->rid);
  }
  auto rid = arg<uint64_t>(call, "rid");
  if (!rid) return reject(rid.error());
  if (call.op == "fetch_send") {
    auto r = state->find(*rid);
    if (!r) return reject("no request with id " + std::to_string(*rid));
    bool refused = false, was_cancelled = false;
    {
      std::lock_guard lk(r->mu);
      was_cancelled = r->cancelled;
      refused = r->started || was_cancelled;
      if (!refused) {
        r->started = true;
        r->send_answer = std::make_shared<shell::Responder>(std::move(call.responder));
      }
    }
    // The responder was moved away only in the accepted case, so it can still be used here.
    if (refused) return call.responder.reject(was_cancelled ? cancelled_failure() : fail("this request was sent already"));
    // The thread has its own reference to the request, so a cancel can drop the table's entry
    // while the transfer winds down.
    std::thread(transfer, r).detach();
    return;
  }
  if (call.op == "fetch_read_body") {
    auto r = state->find(*rid);
    if (!r) return reject("no response body with id " + std::to_string(*rid));
    // The last read (the end or the failure) frees the request.
    auto reader = [weak = std::weak_ptr<State>(state), id = *rid,
                   resp = std::make_shared<shell::Responder>(std::move(call.responder))](Piece p) {
      // The state is held weakly because this reader may be queued in a request that the state
      // itself owns; a strong reference would keep both alive in a circle.
      if (p.end || p.error)
        if (auto s = weak.lock()) s->take(id);
      answer_piece(*resp, std::move(p));
    };
    std::optional<Piece> piece;
    {
      std::lock_guard lk(r->mu);
      if (!r->headers_ready && !r->finished) return reject("the request has not been answered yet");
      if (r->readers.empty()) piece = next_piece(*r);
      if (!piece) r->readers.push_back(std::move(reader));
    }
    if (piece) reader(std::move(*piece));
    return;
  }
  if (call.op == "fetch_cancel_body" || call.op == "fetch_cancel") {
    // Taken out of the table first, so later calls with this id find nothing. An unknown or
    // already finished id is answered with null as well.
    if (auto r = state->take(*rid)) cancel(*r);
    return call.responder.resolve(nullptr);
  }
  reject_unsupported(call);
}

Result<std::shared_ptr<webhost::ByteSource>> open_bytes(const std::shared_ptr<State>& state,
                                                         const webhost::BridgeCall& call) {
  if (call.op != "fetch_read_body") return fail("The operation http|" + call.op + " has no body.");
  auto rid_text = arg<std::string>(call, "rid");
  auto key = arg<std::string>(call, "key");
  if (!rid_text || !key) return fail("This is not the address of a body.");
  // Only digits, at most 19 of them: the largest such number, just under 10^19, fits in 64 bits,
  // so stoull can't throw.
  const auto digits = rid_text->find_first_not_of("0123456789");
  if (rid_text->empty() || rid_text->size() > 19 || digits != std::string::npos)
    return fail("This is not the address of a body.");
  const uint64_t rid = std::stoull(*rid_text);
  auto r = state->find(rid);
  if (!r) return fail("no response body with id " + std::to_string(rid));
  std::lock_guard lk(r->mu);
  // Once only: the address is spent by the read it was handed for.
  if (!shell::same_secret(*key, r->bytes_key)) return fail("This body address is not valid.");
  if (!r->headers_ready && !r->finished) return fail("the request has not been answered yet");
  // Cleared only after the checks above have passed, so asking too early doesn't use the address
  // up.
  r->bytes_key.clear();
  return std::shared_ptr<webhost::ByteSource>(std::make_shared<BodyBytes>(r));
}

}  // namespace

std::string trusted_roots() { return *roots(); }

webhost::Bridge make_http_bridge() {
  // Creates the share, and with it libcurl's global state, before any transfer thread can exist.
  share();
  auto state = std::make_shared<State>();
  return webhost::Bridge{"http", [state](webhost::BridgeCall& call) { handle(state, call); }, "",
                        [state](const webhost::BridgeCall& call) { return open_bytes(state, call); }};
}

Json send_answer(long status, const std::string& status_text, const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& headers, uint64_t rid,
                 const std::string& body) {
  Json pairs = Json::array();
  // Pairs in a list, not an object, so that repeated names such as Set-Cookie all reach the page
  // in order.
  for (const auto& [k, v] : headers) pairs.push_back(Json::array({k, v}));
  return Json{{"status", status}, {"statusText", status_text}, {"url", url}, {"headers", pairs},
              {"rid", rid},       {"body", body}};
}

std::string body_chunk_text(std::string_view bytes, bool done) {
  if (done) return R"({"data":"","done":true})";
  std::string text;
  // Base64 takes 4 characters for each 3 bytes begun: 4 bytes need (4 + 2) / 3 * 4 = 8. The
  // wrapper takes 24 more, so 32 is enough to avoid a second allocation.
  text.reserve(32 + (bytes.size() + 2) / 3 * 4);
  text += "{\"data\":\"";
  shell::base64_append(text, bytes);
  text += "\",\"done\":false}";
  return text;
}

}  // namespace tolv::bridges
