// A real Dovecot on 127.0.0.1 for the IMAP tests: implicit TLS with a throwaway CA, one passwd-file user
// with a random password, INBOX as a Maildir in a throwaway folder.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mail/imap_commands.h"
#include "tests/support/testsupport.h"

namespace tolv::testing {

inline std::string random_password() {
  unsigned char b[12];
  RAND_bytes(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Dovecot's {SHA256} scheme: base64 of the digest, so the password file holds no clear text.
inline std::string sha256_b64(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char out[128];
  int len = EVP_EncodeBlock(out, md, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

class Dovecot {
 public:
  struct Options {
    bool idle = true;  // false: IDLE left out of the capabilities
    std::string password_tail;  // appended to the random password (quoting and literal tests)
    bool auth_socket = false;   // true: other servers may check logins at auth_socket()
    std::string mechanisms = "plain login";  // "login" alone: LOGINDISABLED with AUTH=LOGIN only
  };

  Dovecot() : Dovecot(Options{}) {}
  explicit Dovecot(Options o) : opts_(o) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::string certs = std::string(TOLV_SOURCE_DIR) + "/tests/servers/dovecot/make-certs.sh";
    if (run_shell("'" + certs + "' '" + dir_.path().string() + "'") != 0) throw std::runtime_error("certificates");
    password_ = random_password() + o.password_tail;
    write_file(dir_ / "passwd", "tester:{SHA256}" + sha256_b64(password_) + "\n");
    auto* pw = getpwnam("dovecot");
    if (!pw) throw std::runtime_error("no dovecot user");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    for (auto sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(maildir() / sub);
    chown_tree(dir_ / "mail");
    port_ = free_port();
    start();
  }

  ~Dovecot() { stop(); }

  void start() {
    std::filesystem::remove_all(dir_ / "run");
    std::string conf = read_file(std::string(TOLV_SOURCE_DIR) + "/tests/servers/dovecot/dovecot.conf.in");
    auto put = [&](const std::string& key, const std::string& value) {
      for (size_t p; (p = conf.find(key)) != std::string::npos;) conf.replace(p, key.size(), value);
    };
    put("@DIR@", dir_.path().string());
    put("@PORT@", std::to_string(port_));
    put("@UID@", std::to_string(uid_));
    put("@GID@", std::to_string(gid_));
    put("@MECHANISMS@", opts_.mechanisms);
    std::string extra = opts_.idle ? "" : "imap_capability = IMAP4rev1 LITERAL+ SASL-IR ID ENABLE UIDPLUS\n";
    if (opts_.auth_socket)
      extra += "service auth {\n  unix_listener " + auth_socket().string() + " {\n    mode = 0666\n  }\n}\n";
    put("@EXTRA@", extra);
    write_file(dir_ / "dovecot.conf", conf);
    std::string prog = find_program("dovecot");
    if (prog.empty()) throw std::runtime_error("dovecot is not installed");
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{prog, "-F", "-c", (dir_ / "dovecot.conf").string()}, dir_ / "stdout.log");
    if (!wait_for_port(port_)) throw std::runtime_error("dovecot did not start: " + read_file(dir_ / "dovecot.log"));
  }

  void stop() {
    if (!proc_) return;
    proc_->stop();
    proc_.reset();
    // Wait until the port is free again so a restart can bind it.
    EXPECT_TRUE(wait_until([&] { return !wait_for_port(port_, std::chrono::milliseconds(0)); },
                           "port " + std::to_string(port_) + " to be free after dovecot stopped"));
  }

  // Ends the user's sessions the way an administrator does (the server says BYE first).
  void kick() {
    std::string doveadm = find_program("doveadm");
    if (doveadm.empty() ||
        run_shell("'" + doveadm + "' -c '" + (dir_ / "dovecot.conf").string() + "' kick tester >/dev/null") != 0)
      throw std::runtime_error("doveadm kick failed");
  }

  // Process id of the newest IMAP session, from the login line of the server's log (0 when none).
  pid_t newest_session_pid() const {
    std::string log = read_file(dir_ / "dovecot.log");
    auto at = log.rfind("mpid=");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(log.substr(at + 5)));
  }

  // Delivers a message the way a local delivery agent does: written into tmp/, then renamed into new/.
  void deliver(const std::string& content) {
    static std::atomic<int> n{0};
    std::string name = std::to_string(1000000 + n++) + ".test." + std::to_string(getpid());
    auto tmp = maildir() / "tmp" / name;
    write_file(tmp, content);
    if (chown(tmp.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown");
    std::filesystem::rename(tmp, maildir() / "new" / name);
  }

  // Writes many messages straight into cur/ (as read mail a server has already moved there), each with its
  // arrival time as the file's time, which Dovecot takes for the message's internal date.
  void deliver_many(const std::vector<std::pair<std::string, std::time_t>>& mail) {
    static std::atomic<int> n{0};
    for (const auto& [content, when] : mail) {
      std::string name = std::to_string(when) + ".m" + std::to_string(n++) + ".test:2,";
      auto path = maildir() / "cur" / name;
      write_file(path, content);
      struct timespec times[2] = {{when, 0}, {when, 0}};
      if (chown(path.c_str(), uid_, gid_) != 0 || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("chown or utimensat");
    }
  }

  // True when any message in the mailbox carries the \Seen flag (the "S" in its Maildir info).
  bool any_seen() const {
    for (const auto& e : std::filesystem::directory_iterator(maildir() / "cur")) {
      auto name = e.path().filename().string();
      auto info = name.find(":2,");
      if (info != std::string::npos && name.find('S', info) != std::string::npos) return true;
    }
    return false;
  }

  shell::ImapConfig config() const { return {"127.0.0.1", static_cast<uint16_t>(port_), "tester"}; }
  mail::SecretGet secrets(std::optional<std::string> imap, std::optional<std::string> smtp = std::nullopt) const {
    return [imap, smtp](std::string_view name) -> Result<std::optional<std::string>> {
      if (name == "imap_password") return imap;
      if (name == "smtp_password") return smtp;
      return std::optional<std::string>{};
    };
  }
  mail::SecretGet good_secrets() const { return secrets(password_); }
  const std::string& password() const { return password_; }
  int port() const { return port_; }
  std::filesystem::path ca() const { return dir_ / "ca.crt"; }
  std::filesystem::path auth_socket() const { return dir_ / "auth-client"; }
  std::filesystem::path other_ca() const { return dir_ / "other-ca.crt"; }
  std::filesystem::path maildir() const { return dir_ / "mail" / "tester"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void chown_tree(const std::filesystem::path& p) {
    if (chown(p.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown");
    for (const auto& e : std::filesystem::recursive_directory_iterator(p))
      if (chown(e.path().c_str(), uid_, gid_) != 0) throw std::runtime_error("chown");
  }

  Options opts_;
  TempDir dir_;
  std::string password_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

// A small message with the given headers and body.
inline std::string message(const std::string& headers, const std::string& body = "Hello.\n") {
  return headers + "\n\n" + body;
}

}  // namespace tolv::testing
