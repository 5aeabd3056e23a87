// tests/servers/imap/imap_proxy.py in front of a Dovecot: the same mailbox as a server of another kind
// (no UIDNEXT, LOGIN disabled) or behind a network that ends sessions on its own schedule.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/mail/dovecot_server.h"

namespace tolv::testing {

class ImapProxy {
 public:
  ImapProxy(const Dovecot& upstream, std::vector<std::string> flags) : log_(dir_ / "connections.log") {
    port_ = free_port();
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TOLV_SOURCE_DIR) + "/tests/servers/imap/imap_proxy.py",
                                     "--port", std::to_string(port_), "--upstream", std::to_string(upstream.port()),
                                     "--cert", (upstream.dir() / "server.crt").string(),
                                     "--key", (upstream.dir() / "server.key").string(), "--log", log_.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    write_file(log_, "");
    proc_ = std::make_unique<ChildProcess>(argv, dir_ / "proxy.log");
    if (!wait_for_port(port_)) throw std::runtime_error("imap proxy did not start: " + read_file(dir_ / "proxy.log"));
    config_ = upstream.config();
    config_.port = static_cast<uint16_t>(port_);
  }

  const shell::ImapConfig& config() const { return config_; }
  // Lines of the connection log that start with `what` ("open", "closed").
  size_t count(const std::string& what) const {
    std::string log = read_file(log_);
    size_t n = 0;
    for (size_t p = 0; p < log.size();) {
      size_t e = log.find('\n', p);
      if (e == std::string::npos) e = log.size();
      if (log.compare(p, what.size(), what) == 0) ++n;
      p = e + 1;
    }
    return n;
  }

 private:
  TempDir dir_;
  std::filesystem::path log_;
  int port_ = 0;
  shell::ImapConfig config_;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace tolv::testing
