/*
 * Runs the browser sign-in: it listens on a loopback port, puts that port into the sign-in
 * address, opens the browser and waits for the redirect that carries a code or an error. The path
 * and state named in the address are worked out before the browser opens, and each request is
 * compared with them. Strays and mismatches get an error reply and the wait goes on; the first
 * matching answer is returned and becomes JSON. The listener must be ready before the browser
 * starts, or a quick redirect would find nothing there.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <thread>
#include <vector>
#include <optional>

#include "bridges/desktop.h"
#include "schedule/commands.h"
#include "shell/ascii.h"
#include "shell/fd.h"
#include "shell/system_error.h"

extern char** environ;

namespace tolv::schedule {

namespace {

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::string err_text() { return shell::system_error_text(errno); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again. An empty
  // from would match everywhere and must not be passed.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Param {
  std::string name, value;  // name undecoded, value decoded
};

// Splits at "&", keeping order and duplicates. "code=a%2Fb&x" gives code with "a/b" and x with an
// empty value; an empty query gives one entry with an empty name.
std::vector<Param> split_query(std::string_view query) {
  std::vector<Param> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) out.push_back({std::string(part), ""});
    else out.push_back({std::string(part.substr(0, eq)), percent_decode(part.substr(eq + 1))});
    // When no "&" is left, amp is the query's size, so this steps past the end and stops the loop.
    start = amp + 1;
  }
  return out;
}

std::string_view query_of(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  // Without a "#", find returns npos and substr keeps the whole query.
  return query.substr(0, query.find('#'));
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

// What the sign-in address says the answer must look like: its redirect path and its state, when it names them.
struct Expected {
  std::optional<std::string> path;
  std::optional<std::string> state;
};

// Collects what the redirect must match. A name that is absent leaves its field unset, which turns
// that check off; a repeated name keeps its last value.
Expected expected_from(std::string_view url) {
  Expected e;
  for (auto& p : split_query(query_of(url))) {
    if (p.name == "state") e.state = p.value;
    if (p.name == "redirect_uri") {
      std::string_view r = p.value;
      size_t scheme = r.find("://");
      std::string_view rest = scheme == std::string_view::npos ? r : r.substr(scheme + 3);
      size_t slash = rest.find_first_of("/?#");
      std::string path = slash == std::string_view::npos ? "" : std::string(path_of(rest.substr(slash)));
      e.path = path.empty() ? "/" : path;
    }
  }
  return e;
}

std::string page(std::string_view message) {
  return "<!doctype html><meta charset=utf-8><title>TOLVANDREKSA</title>"
         "<body style=\"font:16px -apple-system,sans-serif;padding:48px\"><p>" +
         std::string(message) + "</p></body>";
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that could
    // end the process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to tell it
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void send_page(int fd, std::string_view status, std::string_view message) {
  auto body = page(message);
  send_all(fd, std::string("HTTP/1.1 ") + std::string(status) +
                   "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace


// Decodes form-style text: "a%2Fb+c" becomes "a/b c". A "%" without two hex digits after it stays
// as it is, so "%4" and "%zz" come out unchanged.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') bytes.push_back(' ');
    else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else bytes.push_back(c);
  }
  // Runs on the finished bytes because one character can span several escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

// For example, 5 becomes 30 and 3600 becomes 900.
uint64_t loopback_timeout_secs(uint64_t requested) { return std::min<uint64_t>(std::max<uint64_t>(requested, 30), 900); }

Result<LoopbackResult> run_loopback(const std::string& url_arg, std::chrono::milliseconds wait,
                                    const OpenBrowser& open_browser) {
  // Only the sign-in page goes to the system's handler: never a file, a program or an option.
  bool plain = url_arg.size() > 8;
  for (size_t i = 0; plain && i < 8; ++i) plain = shell::ascii_lower(url_arg[i]) == "https://"[i];
  // Rejects spaces, control characters and DEL anywhere in the address; bytes above 0x7f pass.
  for (unsigned char ch : url_arg) plain = plain && ch > 0x20 && ch != 0x7f;
  if (!plain) return fail("The sign-in address must be an https address.");
  shell::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return fail(err_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only: nothing else on the network can answer
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(err_text());
  if (::listen(listener.fd, 16) != 0) return fail(err_text());
  socklen_t len = sizeof addr;
  if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(err_text());
  const uint16_t port = ntohs(addr.sin_port);

  std::string url = url_arg;
  // The placeholder may stand plain or percent-encoded inside redirect_uri, so both spellings are
  // filled in. This has to precede expected_from, which must see the address exactly as the
  // browser will.
  replace_all(url, "{port}", std::to_string(port));
  replace_all(url, "%7Bport%7D", std::to_string(port));
  const Expected expected = expected_from(url);

  if (auto opened = open_browser(url); !opened) return fail("Couldn't open the browser: " + opened.error());

  // With a non-blocking listener, accept4 returns at once when nobody is waiting, so the loop can
  // get to its deadline check.
  int flags = ::fcntl(listener.fd, F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(err_text());
  // The wait starts once the browser has been launched, and the steady clock keeps it unaffected
  // by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + wait;

  for (;;) {
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These mean that no connection is ready or that one was lost before it was accepted; other
      // errors end the wait.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail("Timed out waiting for the browser. Try connecting again.");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{listener.fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        continue;
      }
      return fail(err_text());
    }
    shell::Fd conn(fd);
    // Receiving and sending each give up after 5 seconds without progress, so a client that
    // connects and stays silent can't block the wait for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A failed or empty read becomes empty text, which leaves target empty and ends in the 404
    // below. The views first and target point into text, so it must outlive them.
    std::string text = utf8_lossy(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
    std::string_view first(text);
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string_view target;
    {
      auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
      size_t i = 0;
      // Takes the second word of the request line: "GET /cb?code=a&state=b HTTP/1.1" gives
      // "/cb?code=a&state=b". With fewer than two words target stays empty.
      for (int word = 0; word < 2 && i < first.size(); ++word) {
        while (i < first.size() && ws(first[i])) ++i;
        size_t b = i;
        while (i < first.size() && !ws(first[i])) ++i;
        if (word == 1) target = first.substr(b, i - b);
      }
    }
    const std::string_view query = query_of(target);
    if (query.find("code=") == std::string_view::npos && query.find("error=") == std::string_view::npos) {
      send_all(fd, kNotFound);  // the site icon and other strays must not end the wait
      continue;
    }
    LoopbackResult r;
    r.port = port;
    for (auto& p : split_query(query)) {
      if (p.name == "code") r.code = p.value;
      else if (p.name == "state") r.state = p.value;
      else if (p.name == "error") r.error = p.value;
    }
    // Only the answer to this sign-in counts: another page or process could send a code of its own.
    if ((expected.path && path_of(target) != *expected.path) || (expected.state && r.state != *expected.state)) {
      send_page(fd, "400 Bad Request",
                "This isn't the sign-in TOLVANDREKSA is waiting for. You can close this tab and try again in "
                "TOLVANDREKSA.");
      continue;
    }
    // A refusal by the sign-in service also ends the wait as a successful Result, so callers must
    // look at r.error before using r.code.
    if (r.error.empty()) send_page(fd, "200 OK", "Connected. You can close this tab and go back to TOLVANDREKSA.");
    else send_page(fd, "200 OK", "Google didn't connect. You can close this tab and try again in TOLVANDREKSA.");
    return r;
  }
}

shell::JsonOut to_json_value(const LoopbackResult& r) {
  shell::JsonOut j = shell::JsonOut::object();
  j["code"] = r.code;
  j["state"] = r.state;
  j["error"] = r.error;
  j["port"] = r.port;
  return j;
}


Result<shell::JsonOut> oauth_loopback(const std::string& url, uint64_t timeoutSecs) {
  TOLV_TRY(r, run_loopback(url, std::chrono::seconds(loopback_timeout_secs(timeoutSecs)),
                                      [](const std::string& u) { return bridges::launch_detached({"xdg-open", u}); }));
  return to_json_value(r);
}

}  // namespace tolv::schedule
