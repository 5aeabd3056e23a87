// FTP and FTPS (explicit, AUTH TLS after the greeting, or implicit, TLS from the first byte) over libcurl. One easy handle per connection: libcurl keeps the logged-in control
// connection in the handle between operations, and each operation is one transfer or one quoted command on it.
#include <curl/curl.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "publish/connections.h"
#include "publish/text.h"
#include "shell/ascii.h"
#include "shell/tls_failure.h"

namespace tolv::publish::detail {

namespace {

constexpr long kConnectTimeoutS = 20;
constexpr long kReplyTimeoutS = 30;
constexpr long kStallTimeoutS = 60;  // a transfer moving no byte for this long is given up

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Line breaks or NUL in a path would end the FTP command early and start another.
bool breaks_command(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string url_path(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  if (!path.empty() && path.front() == '/') {
    out = "%2F";  // an absolute path, not one relative to the login folder
    path.remove_prefix(1);
  }
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool is_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool is_month(std::string_view s) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return false;
  const std::string l = shell::ascii_lower(s);
  for (auto m : months)
    if (l == m) return true;
  return false;
}

struct Token {
  std::string_view text;
  size_t end;  // offset just past the token in the line
};

std::vector<Token> tokens_of(std::string_view line, size_t max) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size() && out.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

std::string_view rest_after(std::string_view line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return line.substr(pos);
}

std::string last_component(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// "drwxr-xr-x 2 owner group 4096 Dec 15 06:09 name" (the group may be missing).
std::optional<RemoteEntry> parse_unix(std::string_view line) {
  auto t = tokens_of(line, 9);
  if (t.size() < 8 || t[0].text.size() < 10 || std::strchr("-dlbcps", t[0].text[0]) == nullptr) return std::nullopt;
  for (size_t m = 4; m + 2 < t.size(); ++m) {
    if (!is_month(t[m].text) || !is_number(t[m - 1].text) || !is_number(t[m + 1].text)) continue;
    auto when = t[m + 2].text;
    if (when.find(':') == std::string_view::npos && !(is_number(when) && when.size() == 4)) continue;
    std::string_view name = rest_after(line, t[m + 2].end);
    if (name.empty()) return std::nullopt;
    char kind = t[0].text[0];
    if (kind == 'l')
      if (auto arrow = name.find(" -> "); arrow != std::string_view::npos) name = name.substr(0, arrow);
    return RemoteEntry{last_component(name), kind == 'd', kind == 'l'};
  }
  return std::nullopt;
}

// "12-15-24  06:09AM       <DIR>          name" or with a size in place of <DIR>.
std::optional<RemoteEntry> parse_dos(std::string_view line) {
  auto t = tokens_of(line, 3);
  if (t.size() < 3) return std::nullopt;
  auto date = t[0].text, time = t[1].text;
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  if (time.size() < 5 || time[2] != ':') return std::nullopt;
  bool dir = t[2].text == "<DIR>";
  if (!dir && !is_number(t[2].text)) return std::nullopt;
  std::string_view name = rest_after(line, t[2].end);
  if (name.empty()) return std::nullopt;
  return RemoteEntry{last_component(name), dir};
}

// The folder in a 257 reply: "\"/home/x\" is the current directory", with "" for a quote inside.
std::string quoted_path(std::string_view text) {
  if (text.empty() || text[0] != '"') return {};
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      return out;
    }
  }
  return {};
}

}  // namespace

std::optional<RemoteEntry> parse_listing_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (auto e = parse_unix(line)) return e;
  return parse_dos(line);
}

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class FtpConnection : public HostConnection {
 public:
  FtpConnection(const Target& t, FtpSecurity security, std::string user, std::string password)
      : t_(t),
        tls_(security != FtpSecurity::none),
        implicit_(security == FtpSecurity::implicit_tls),
        user_(std::move(user)),
        password_(std::move(password)) {
    h_ = curl_easy_init();
    root_ = std::string(implicit_ ? "ftps://" : "ftp://") + t.host + ":" + std::to_string(t.port) + "/";
    resolve_ = curl_slist_append(nullptr, (t.host + ":" + std::to_string(t.port) + ":" +
                                           (t.addr.ss_family == AF_INET6 ? "[" + t.addr_text + "]" : t.addr_text))
                                              .c_str());
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) ca_file_ = ca;
  }

  ~FtpConnection() override {
    if (h_) {
      // Dropped: cut the control connection so that no goodbye goes out.
      curl_socket_t fd = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(h_, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK && fd != CURL_SOCKET_BAD)
        ::shutdown(fd, SHUT_RDWR);
      curl_easy_cleanup(h_);
    }
    curl_slist_free_all(resolve_);
    curl_slist_free_all(quote_);
    std::fill(password_.begin(), password_.end(), '\0');
  }

  Result<void> login() {
    if (!h_) return fail("Couldn't start the FTP client.");
    if (breaks_command(user_) || breaks_command(password_))
      return fail("Login failed: the user name or password holds a line break.");
    prepare(root_);
    curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    quote("TYPE I");
    CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) return fail(connect_failure(rc));
    if (last_cmd_ != "TYPE" || last_code_ != 200)
      return fail(last_reply_.empty() ? "The server didn't switch to binary transfers." : last_reply_);
    return {};
  }

  bool make_dir(const std::string& path) override {
    return !breaks_command(path) && command("MKD " + path, "MKD") / 100 == 2;
  }

  Result<void> check_dir(const std::string& path) override {
    // Some servers (vsftpd) answer a LIST of a missing or closed folder with an empty listing and success,
    // so the folder is also entered, and the login folder entered again after.
    if (!breaks_command(path) && !path.empty() && !entry_.empty()) {
      int code = command("CWD " + path, "CWD");
      std::string reply = last_reply_;
      command("CWD " + entry_, "CWD");
      if (code / 100 != 2) return fail(reply.empty() ? "the folder can't be opened" : reply);
    }
    std::string sink;
    return listing(path, false, sink);
  }

  Result<void> write_file(const std::string& path, ByteSource& source) override {
    auto refused = [&](const std::string& why) { return fail("Couldn't write " + path + ": " + why); };
    if (breaks_command(path)) return refused("the path holds a line break");
    prepare(root_ + url_path(path));
    struct Feed {
      ByteSource* src;
      std::optional<std::string> error;
    } feed{&source, std::nullopt};
    curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);  // fewer, fuller writes (and TLS records)
    curl_easy_setopt(h_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.size()));
    curl_easy_setopt(h_, CURLOPT_READDATA, &feed);
    curl_easy_setopt(h_, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
      auto* f = static_cast<Feed*>(p);
      auto r = f->src->read(buf, size * n);
      if (!r) {
        f->error = r.error();
        return CURL_READFUNC_ABORT;
      }
      return *r;
    });
    CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) return refused(feed.error ? *feed.error : cause(rc));
    return {};
  }

  bool remove_file(const std::string& path) override {
    return !breaks_command(path) && command("DELE " + path, "DELE") / 100 == 2;
  }

  bool remove_dir(const std::string& path) override {
    return !breaks_command(path) && command("RMD " + path, "RMD") / 100 == 2;
  }

  bool rename_file(const std::string& from, const std::string& to) override {
    if (breaks_command(from) || breaks_command(to)) return false;
    prepare(root_);
    curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    quote("RNFR " + from);
    quote("RNTO " + to);
    // A refused RNFR still sends RNTO, which the server then refuses too.
    return curl_easy_perform(h_) == CURLE_OK && last_cmd_ == "RNTO" && last_code_ / 100 == 2;
  }

  Result<std::optional<RemoteEntry>> entry_of(const std::string& path) override {
    // FTP has no stat of a link itself; its parent's listing shows what it is.
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string parent = slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash == 0 ? 1 : slash));
    std::string name(slash == std::string_view::npos ? p : p.substr(slash + 1));
    TOLV_TRY(entries, list(parent, true));
    for (auto& e : entries)
      if (e.name == name) return std::optional<RemoteEntry>(std::move(e));
    return std::optional<RemoteEntry>();
  }

  Result<std::vector<RemoteEntry>> list(const std::string& path, bool hidden) override {
    std::string text;
    auto r = listing(path, hidden, text);
    if (!r) return r.failure();
    std::vector<RemoteEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (auto e = parse_listing_line(line)) out.push_back(std::move(*e));
    }
    return out;
  }

  Result<ReadResult> read_from(const std::string& path, uint64_t offset) override {
    if (breaks_command(path)) return fail("Bad path");
    std::string url = root_ + url_path(path);
    prepare(url);
    curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    curl_off_t size = -1;
    if (curl_easy_perform(h_) != CURLE_OK ||
        curl_easy_getinfo(h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
      return ReadResult{};
    uint64_t total = static_cast<uint64_t>(size);
    if (offset >= total) return ReadResult{total, ""};
    // Only the bytes past the offset travel: REST at the offset, and the transfer ends at the read limit.
    prepare(url);
    std::string bytes;
    std::string range = std::to_string(offset) + "-" + std::to_string(offset + kMaxReadBytes - 1);
    curl_easy_setopt(h_, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &bytes);
    CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) return fail(cause(rc));
    return ReadResult{total, utf8_lossy(std::string_view(bytes).substr(0, kMaxReadBytes))};
  }

  void close() override {
    curl_easy_cleanup(h_);  // sends QUIT on the cached control connection
    h_ = nullptr;
  }

 private:
  void prepare(const std::string& url) {
    curl_easy_reset(h_);
    curl_slist_free_all(quote_);
    quote_ = nullptr;
    errbuf_[0] = '\0';
    last_cmd_.clear();
    last_code_ = 0;
    last_reply_.clear();
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, implicit_ ? "ftps" : "ftp");
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_RESOLVE, resolve_);
    curl_easy_setopt(h_, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h_, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(h_, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutS);
    curl_easy_setopt(h_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h_, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl_easy_setopt(h_, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(h_, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    if (tls_) {
      curl_easy_setopt(h_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      if (!implicit_) curl_easy_setopt(h_, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
      curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
      // Servers that demand TLS session reuse on data connections (vsftpd's default) refuse the later
      // transfers of a TLS 1.3 connection, whose resumption tickets libcurl replaces with each data
      // connection's own; TLS 1.2 resumes the control connection's session every time.
      curl_easy_setopt(h_, CURLOPT_SSLVERSION,
                       static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
      if (!ca_file_.empty()) curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file_.c_str());
    }
    // The trace tells which step a failure belongs to and carries the server's own reply texts.
    curl_easy_setopt(h_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h_, CURLOPT_DEBUGFUNCTION, +[](CURL*, curl_infotype type, char* data, size_t size, void* p) {
      static_cast<FtpConnection*>(p)->trace(type, std::string_view(data, size));
      return 0;
    });
  }

  void trace(curl_infotype type, std::string_view data) {
    if (type == CURLINFO_HEADER_OUT) {
      // Only the command's verb is kept: the PASS line carries the password.
      size_t end = data.find_first_of(" \r\n");
      last_cmd_ = std::string(data.substr(0, end));
      for (auto& c : last_cmd_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      last_code_ = 0;
      last_reply_.clear();
      ++sent_;
    } else if (type == CURLINFO_HEADER_IN) {
      while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.remove_suffix(1);
      if (data.size() >= 3 && is_number(data.substr(0, 3)) && (data.size() == 3 || data[3] == ' ')) {
        last_code_ = std::atoi(std::string(data.substr(0, 3)).c_str());
        last_reply_ = std::string(data);
        if (last_cmd_ == "PWD" && last_code_ == 257 && entry_.empty()) entry_ = quoted_path(data.substr(4));
      }
      ++replies_;
    }
  }

  void quote(const std::string& cmd) {
    quote_ = curl_slist_append(quote_, ("*" + cmd).c_str());  // "*": a refusal doesn't end the transfer
    curl_easy_setopt(h_, CURLOPT_QUOTE, quote_);
  }

  // Sends one command on the control connection; the reply code when it was answered, else 0.
  int command(const std::string& cmd, std::string_view verb) {
    prepare(root_);
    curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    quote(cmd);
    if (curl_easy_perform(h_) != CURLE_OK || last_cmd_ != verb) return 0;
    return last_code_;
  }

  // With hidden, "LIST -a" (the option every Unix-style server takes); a server that refuses the option
  // gets the plain LIST.
  Result<void> listing(const std::string& path, bool hidden, std::string& out) {
    if (breaks_command(path)) return fail("the path holds a line break");
    prepare(root_);
    std::string cmd = std::string(hidden ? "LIST -a" : "LIST") + (path.empty() ? "" : " " + path);
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, cmd.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK && hidden && last_cmd_ == "LIST" && last_code_ >= 500) {
      out.clear();
      return listing(path, false, out);
    }
    if (rc != CURLE_OK) return fail(cause(rc));
    return {};
  }

  std::string cause(CURLcode rc) const {
    if (last_code_ >= 400) return last_reply_;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT) {
      long os = 0;
      if (curl_easy_getinfo(h_, CURLINFO_OS_ERRNO, &os) == CURLE_OK && os != 0) return std::strerror(static_cast<int>(os));
    }
    return errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
  }

  std::string connect_failure(CURLcode rc) const {
    bool tls_error = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION ||
                     rc == CURLE_USE_SSL_FAILED || rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CIPHER ||
                     rc == CURLE_SSL_ISSUER_ERROR || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                     rc == CURLE_SSL_INVALIDCERTSTATUS || rc == CURLE_SSL_SHUTDOWN_FAILED;
    bool tls_setup = rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_CRL_BADFILE || rc == CURLE_SSL_ENGINE_NOTFOUND ||
                     rc == CURLE_SSL_ENGINE_SETFAILED || rc == CURLE_SSL_ENGINE_INITFAILED;
    // Nothing sent yet: the connect itself or the server's greeting failed (with implicit TLS, a handshake
    // failure also comes before any command).
    if (rc == CURLE_COULDNT_CONNECT || (sent_ == 0 && !(implicit_ && tls_error))) return unreachable(t_, cause(rc));
    if (tls_ && tls_setup) return cause(rc);
    if (tls_ && (tls_error || last_cmd_ == "AUTH" || last_cmd_ == "PBSZ" || last_cmd_ == "PROT")) {
      std::string why = cause(rc);
      if (!why.empty() && why.back() == '.') why.pop_back();
      // The user chose FTPS: a host that seems to have no TLS may be someone in the middle removing it, where
      // plain FTP would hand them the password, so plain FTP is never the advice here.
      if ((last_cmd_ == "AUTH" || last_cmd_ == "PBSZ" || last_cmd_ == "PROT") && last_code_ >= 400)
        return "The host at " + t_.host + " answered that it takes no secure (TLS) FTP connection, so nothing was "
               "sent. If your host offers FTPS, someone on this network may be removing the protection: try another "
               "network; otherwise use SFTP if your host offers it. The server said: " + why;
      long verify = 0;
      curl_easy_getinfo(h_, CURLINFO_SSL_VERIFYRESULT, &verify);
      auto kind = shell::tls_failure_of(rc == CURLE_PEER_FAILED_VERIFICATION, verify);
      std::string advice;
      switch (kind) {
        case shell::TlsFailure::expired: advice = "Ask your host to renew their certificate."; break;
        case shell::TlsFailure::not_yet_valid: advice = "Check this computer's date and time, then ask your host."; break;
        case shell::TlsFailure::wrong_name:
          advice = "Ask your host which server name their certificate is for and enter that as the host.";
          break;
        case shell::TlsFailure::untrusted:
          advice = "Ask your host about their certificate, or use SFTP if they offer it; someone may also be "
                   "intercepting the connection.";
          break;
        case shell::TlsFailure::handshake:
          return "The secure (TLS) FTP connection to " + t_.host + " couldn't be set up, so nothing was sent: the TLS "
                 "handshake broke off. A network filter or proxy may be in the way: try another network, or use SFTP "
                 "if your host offers it. The TLS library said: " + why;
      }
      return "The secure (TLS) FTP connection to " + t_.host + " couldn't be trusted, so nothing was sent: " +
             std::string(shell::certificate_problem(kind)) + ". " + advice + " The TLS library said: " + why;
    }
    if (rc == CURLE_LOGIN_DENIED || last_cmd_ == "USER" || last_cmd_ == "PASS" || last_cmd_ == "ACCT")
      return "Login failed: " + cause(rc);
    return cause(rc);
  }

  Target t_;
  bool tls_, implicit_;
  std::string user_, password_;
  CURL* h_ = nullptr;
  std::string root_;
  std::string ca_file_;
  curl_slist* resolve_ = nullptr;
  curl_slist* quote_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::string last_cmd_;
  int last_code_ = 0;
  std::string last_reply_;
  std::string entry_;  // the login folder, as the server named it after login
  int sent_ = 0, replies_ = 0;
};

}  // namespace

Result<Connection> connect_ftp(const Target& t, FtpSecurity security, const std::string& user,
                               const std::string& password) {
  init_once();
  auto conn = std::make_unique<FtpConnection>(t, security, user, password);
  auto in = conn->login();
  if (!in) return in.failure();
  return Connection(std::move(conn));
}

}  // namespace tolv::publish::detail
