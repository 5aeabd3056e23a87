/*
 * Turns hosting settings into one logged-in connection and runs file work over it without knowing
 * the protocol. connect_host gets the password, resolves the host into a detail::Target and hands
 * that to the FTP or SSH connector; the HostConnection that comes back is what the free functions
 * work on. They add what single protocol calls lack: parent folders made in order, a reason for a
 * refused write, recursive removal and a refusal to read links. Uploads pull bytes from a
 * ByteSource that remembers its position, so a source is good for one pass.
 */
#include "publish/sftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <cstring>

#include "publish/connections.h"
#include "publish/text.h"

namespace tolv::publish {

nlohmann::ordered_json to_json_value(const ReadResult& r) {
  nlohmann::ordered_json j;
  j["size"] = r.size;
  j["text"] = r.text;
  return j;
}

// pos_ never passes the end, so the subtraction can't wrap, and a spent source answers 0. Ten
// bytes read through a 4-byte buffer come as 4, 4, 2 and then 0.
Result<size_t> MemorySource::read(char* buf, size_t n) {
  size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Examines the descriptor after opening, so size and type belong to the very file that will be
// read. The size is the one at this moment; read doesn't go by it.
Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so after a failed fstat S_ISDIR is false and errno is used. A folder opens
    // without error under O_RDONLY and needs EISDIR put in by hand. The value is kept before
    // close, which may change errno.
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(st.st_size)));
}

FileSource::~FileSource() { ::close(fd_); }

Result<size_t> FileSource::read(char* buf, size_t n) {
  while (true) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

std::string changed_host_key_sentence(std::string_view host, uint16_t port) {
  return "The server at " + std::string(host) + " on port " + std::to_string(port) +
         " now shows a different host key from the one recorded at the first connection, so nothing was sent "
         "to it. If your host confirms it changed its server key, accept the new key in Settings → Hosting; "
         "otherwise someone may be intercepting the connection.";
}

namespace {

constexpr int kLookUpTimeoutS = 20;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// The resolver's own waits can add up to far more than a user should wait, so the look-up runs
// asynchronously with a limit of its own.
Result<AddrList> look_up(const std::string& host, uint16_t port) {
  // Lives on the heap because the resolver reads the names and hints and writes cb until the
  // request ends, which can be after look_up has returned. cb points into the struct's own
  // strings, so it must stay where it is.
  struct Request {
    std::string host, service;
    addrinfo hints{};
    gaicb cb{};
  };
  auto* req = new Request{host, std::to_string(port)};
  req->hints.ai_socktype = SOCK_STREAM;
  req->hints.ai_flags = AI_NUMERICSERV;
  req->cb.ar_name = req->host.c_str();
  req->cb.ar_service = req->service.c_str();
  req->cb.ar_request = &req->hints;
  gaicb* list[] = {&req->cb};
  int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    delete req;
    return fail("Couldn't find " + host + ": " + gai_strerror(rc));
  }
  timespec limit{kLookUpTimeoutS, 0};
  const gaicb* wait_list[] = {&req->cb};
  while ((rc = ::gai_error(&req->cb)) == EAI_INPROGRESS) {
    // EAI_AGAIN is the answer for a passed time limit. After other answers the loop asks gai_error
    // again, which tells whether the request has ended.
    int w = ::gai_suspend(wait_list, 1, &limit);
    if (w == EAI_AGAIN) {
      // Still running: a request that can't be cancelled is left to finish on its own (and leaks).
      if (::gai_cancel(&req->cb) == EAI_CANCELED) {
        if (req->cb.ar_result) ::freeaddrinfo(req->cb.ar_result);
        delete req;
      }
      return fail(ErrorKind::timeout, "Couldn't find " + host + ": the name look-up took longer than " +
                  std::to_string(kLookUpTimeoutS) + " seconds");
    }
  }
  // The result list is an allocation of its own, taken into AddrList before req goes, so the
  // returns below free it.
  AddrList result(req->cb.ar_result);
  delete req;
  if (rc != 0) return fail("Couldn't find " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  if (!result) return fail("Couldn't find " + host);
  return result;
}

}  // namespace

namespace {

std::string greeted(const detail::Target& t, const detail::Greeting& g) {
  return " Port " + std::to_string(t.port) + " on " + t.host + " greeted with \"" + g.line + "\".";
}

const char* const kSpeaksSsh = "This port speaks SSH: choose SFTP as the connection type, or use your host's FTP port.";

// FTP whose port speaks another protocol is named at once: libcurl would wait out its whole time limit for a
// greeting that never comes (a port of implicit TLS, which waits for the handshake) or read an SSH banner
// as a broken one.
Result<Connection> connect_ftp_named(const detail::Target& t, detail::FtpSecurity security, const std::string& user,
                                     const std::string& password) {
  using detail::Greeting;
  if (security != detail::FtpSecurity::implicit_tls) {
    // The probe uses a separate connection and waits up to 2 seconds for a greeting. The TLS test
    // runs only after silence; a server that is merely slow still goes on to connect_ftp.
    TOLV_TRY(g, detail::first_words(t, 2000));
    if (g.kind == Greeting::ssh) return fail(kSpeaksSsh + greeted(t, g));
    if (g.kind == Greeting::none && detail::answers_tls(t, 3000))
      return fail("This port speaks FTP with implicit TLS: choose FTP with implicit TLS as the connection type. Port " +
                  std::to_string(t.port) + " on " + t.host + " gave no FTP greeting but began a TLS handshake.");
    return detail::connect_ftp(t, security, user, password);
  }
  // TLS from the first byte fails at once against a port that speaks first; only then is it asked what it speaks.
  auto c = detail::connect_ftp(t, security, user, password);
  if (c) return c;
  auto g = detail::first_words(t, 2000);
  if (g && g->kind == Greeting::ssh) return fail(kSpeaksSsh + greeted(t, *g));
  if (g && g->kind == Greeting::numbered)
    return fail("This port speaks FTP without TLS at first: choose FTP with TLS as the connection type, or use your "
                "host's port for implicit TLS (usually 990)." + greeted(t, *g));
  return c;
}

}  // namespace

namespace detail {
std::string unreachable(const Target& t, const std::string& cause) {
  return "Couldn't reach " + t.host + " on port " + std::to_string(t.port) + ": " + cause;
}
}  // namespace detail

Result<Connection> connect_host(const SftpConfig& config, const PasswordSource& password,
                                const std::filesystem::path& known_hosts) {
  // The outer Result fails when the store fails; the inner optional is empty when no password is
  // saved, and a missing callback counts as that. Asked before the look-up, so a missing password
  // is reported without waiting for the network.
  auto secret = password ? password() : Result<std::optional<std::string>>(std::optional<std::string>{});
  if (!secret) return secret.failure();
  if (!*secret) return fail("No hosting password saved yet. Add it in Settings → Hosting.");
  std::string pass = std::move(**secret);
  // Overwrites pass on leaving the function by whichever return, after the connectors that use it
  // are done.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{pass};

  detail::Target t;
  t.host = clean_host(config.host);
  t.port = config.port;

  TOLV_TRY(found, look_up(t.host, config.port));
  // Only the first address is used.
  std::memcpy(&t.addr, found->ai_addr, found->ai_addrlen);
  t.addr_len = found->ai_addrlen;
  const addrinfo* first = found.get();
  char text[INET6_ADDRSTRLEN] = {};
  if (first->ai_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(first->ai_addr)->sin_addr, text, sizeof text);
  else if (first->ai_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(first->ai_addr)->sin6_addr, text, sizeof text);
  t.addr_text = text;

  // A protocol that is unset or isn't one of the three FTP names means SFTP.
  const std::string protocol = config.protocol.value_or("");
  if (protocol == "ftp" || protocol == "ftps" || protocol == "ftps-implicit")
    return connect_ftp_named(t, protocol == "ftp"    ? detail::FtpSecurity::none
                                : protocol == "ftps" ? detail::FtpSecurity::explicit_tls
                                                     : detail::FtpSecurity::implicit_tls,
                             config.username, pass);
  return detail::connect_ssh(t, config.username, pass, known_hosts);
}

void make_remote_dirs(HostConnection& c, std::string_view path) {
  std::set<std::string> made;
  make_remote_dirs(c, path, made);
}

// Asks for each prefix of the path in turn: "/a//b/" gives "/a" and then "/a/b", as empty pieces
// are skipped. Failures aren't reported here; unmade_folder looks for the cause afterwards.
void make_remote_dirs(HostConnection& c, std::string_view path, std::set<std::string>& made,
                      std::vector<std::string>* created) {
  std::string prefix = (!path.empty() && path.front() == '/') ? "/" : "";
  bool first = true;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (!piece.empty()) {
      if (!first) prefix += '/';
      prefix += piece;
      first = false;
      // "already exists" is the usual answer
      if (made.insert(prefix).second && c.make_dir(prefix) && created) created->push_back(prefix);
    }
    i = j + 1;
  }
}

Result<void> index_new_folders(HostConnection& c, const std::vector<std::string>& folders,
                               const std::set<std::string>& pages) {
  for (const auto& folder : folders) {
    std::string index = remote_join(folder, "index.html");
    if (pages.contains(index)) continue;
    // Made anew for each folder: a write reads the source to its end, and a shared one would leave
    // the next index.html empty.
    MemorySource empty{std::string(kEmptyIndex)};
    auto written = write_remote(c, index, empty);
    if (!written) return written;
  }
  return {};
}

Result<void> check_remote_dir(HostConnection& c, std::string_view path) { return c.check_dir(std::string(path)); }

namespace {

std::string parent_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

std::optional<std::string> unmade_folder(HostConnection& c, const std::string& folder) {
  // The server's own answer for a file in a folder that isn't there is "no such file"; the cause is the
  // nearest folder that is there and takes no new folder from this login (an SFTP chroot's root, a closed folder).
  std::string missing = folder;
  // Climbs until the folder above is there. For "/srv/site/a/b" with only "/srv/site" present, the
  // first turn moves up to "/srv/site/a"; the second finds its parent and names "/srv/site" as not
  // writable and a as what couldn't be made.
  while (!missing.empty() && missing != "/") {
    auto found = c.entry_of(missing);
    if (!found) return std::nullopt;
    if (*found) return std::nullopt;  // the folder is there: the server's answer stands
    std::string up = parent_folder(missing);
    bool there = up.empty() || up == "/";
    if (!there) {
      auto above = c.entry_of(up);
      if (!above) return std::nullopt;
      there = above->has_value();
    }
    if (there) {
      std::string name = missing.substr(missing.rfind('/') == std::string::npos ? 0 : missing.rfind('/') + 1);
      return (up.empty() ? std::string("the login folder") : "the folder " + up) +
             " isn't writable for this login, so " + name + " couldn't be made in it";
    }
    missing = up;
  }
  return std::nullopt;
}

// The cause is looked for only after a failure, so a good upload costs no extra requests. If none
// is found, the connection's own error is returned.
Result<void> write_remote(HostConnection& c, const std::string& path, ByteSource& source) {
  auto written = c.write_file(path, source);
  if (written) return written;
  if (auto why = unmade_folder(c, parent_folder(path))) return fail("Couldn't write " + path + ": " + *why + ".");
  return written;
}

bool remove_remote_file(HostConnection& c, const std::string& path) { return c.remove_file(path); }

std::vector<RemoteEntry> list_remote(HostConnection& c, const std::string& path) {
  auto r = c.list(path, false);
  if (!r) return {};
  return std::move(r).value();
}

bool remove_remote_tree(HostConnection& c, const std::string& path, int depth, std::vector<std::string>* left) {
  auto stayed = [&](const std::string& p) {
    if (left) left->push_back(p);
  };
  // Started at depth 0, the recursion handles levels 0 to 6. A folder at level 7 is reported as
  // left, so its parents stay too.
  if (depth >= 7) {
    stayed(path);
    return false;
  }
  size_t before = left ? left->size() : 0;
  // Hidden entries are included because a leftover dot file would keep the folder from being
  // removed. After a failed listing remove_dir is still tried.
  auto entries = c.list(path, true);
  for (const auto& e : entries ? *entries : std::vector<RemoteEntry>{}) {
    if (e.name == "." || e.name == "..") continue;
    std::string child = remote_join(path, e.name);
    // A link is removed as a link: following one would empty the folder it points at.
    if (e.isDir && !e.isLink)
      remove_remote_tree(c, child, depth + 1, left);
    else if (!remove_remote_file(c, child))
      stayed(child);
  }
  bool removed = c.remove_dir(path);
  // If left grew, something below stayed and this failure only follows from it. When "/a/b/x"
  // can't be removed, x is listed but "/a/b" and "/a" aren't; an empty folder that is refused is
  // listed itself.
  if (!removed && (!left || left->size() == before)) stayed(path);
  return removed;
}

Result<ReadResult> read_remote_from(HostConnection& c, std::string_view base, std::string_view rel, uint64_t offset) {
  if (has_dotdot(rel)) return fail("Bad path");
  std::string path = remote_join(base, rel);
  TOLV_TRY(entry, c.entry_of(path));
  // A missing entry is no error here: read_from decides what a file that isn't there gives.
  if (entry && entry->isLink)
    return fail(path + " is a link on the host, and links are not followed, so it wasn't read.");
  return c.read_from(path, offset);
}

// Taking the pointer by value destroys the object here, right after the goodbye. A null connection
// is passed over.
void close_connection(Connection c) {
  if (c) c->close();
}

}  // namespace tolv::publish
