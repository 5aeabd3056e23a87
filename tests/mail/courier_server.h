// Courier IMAP on 127.0.0.1 for the IMAP tests: Courier's own imapd, unpacked by scripts/setup into the build
// folder, serving a Maildir behind tests/servers/courier/courier_front.py (TLS with a throwaway CA, the login).
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/mail/dovecot_server.h"

namespace tolv::testing {

// Starts Courier's imapd behind the Python front in the constructor and gives tests what they need
// to reach it. The constructor makes the certificates, the Maildir, the password and the port
// first, since the child depends on them at launch, and returns once the port answers. After that
// deliver() puts messages into the Maildir, while config(), good_secrets() and ca() describe the
// login to the code under test.
class Courier {
 public:
  Courier() {
    std::filesystem::path root = std::filesystem::path(TOLV_BINARY_DIR) / "servers/courier/root";
    if (!std::filesystem::exists(root / "usr/bin/imapd"))
      throw std::runtime_error("Courier IMAP is not unpacked in " + root.string() + ": run scripts/setup");
    std::string certs = std::string(TOLV_SOURCE_DIR) + "/tests/servers/dovecot/make-certs.sh";
    if (run_shell("'" + certs + "' '" + dir_.path().string() + "'") != 0) throw std::runtime_error("certificates");
    for (auto sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(maildir() / sub);
    password_ = random_password();
    port_ = free_port();
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", std::string(TOLV_SOURCE_DIR) + "/tests/servers/courier/courier_front.py",
                                 "--port", std::to_string(port_), "--root", root.string(), "--maildir",
                                 maildir().string(), "--cert", (dir_ / "server.crt").string(), "--key",
                                 (dir_ / "server.key").string()},
        dir_ / "courier.log", std::vector<std::string>{"COURIER_TEST_PASSWORD=" + password_});
    if (!wait_for_port(port_)) throw std::runtime_error("courier did not start: " + read_file(dir_ / "courier.log"));
  }

  // As a delivery agent does: written into tmp/, then renamed into new/.
  void deliver(const std::string& content) {
    // Shared by all Courier objects in the process, so two of them never give the same name; the
    // process id keeps separate test runs apart.
    static std::atomic<int> n{0};
    std::string name = std::to_string(2000000 + n++) + ".test." + std::to_string(getpid());
    write_file(maildir() / "tmp" / name, content);
    std::filesystem::rename(maildir() / "tmp" / name, maildir() / "new" / name);
  }

  shell::ImapConfig config() const { return {"127.0.0.1", static_cast<uint16_t>(port_), "tester"}; }
  mail::SecretGet good_secrets() const {
    // The password is captured by copy, so the function stays usable after this object is gone.
    // Other names give an empty optional, not an error.
    return [p = password_](std::string_view name) -> Result<std::optional<std::string>> {
      if (name == "imap_password") return std::optional<std::string>(p);
      return std::optional<std::string>{};
    };
  }
  std::filesystem::path ca() const { return dir_ / "ca.crt"; }
  std::filesystem::path maildir() const { return dir_ / "Maildir"; }

 private:
  TempDir dir_;
  std::string password_;
  int port_ = 0;
  // Declared after dir_ and so destroyed before it: the child goes first, then its folder.
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace tolv::testing
