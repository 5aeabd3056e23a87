// A real Postfix on 127.0.0.1 for the SMTP tests: submission with STARTTLS and with implicit TLS, logins
// checked by a test Dovecot's auth socket, mail for venue.example delivered into one Maildir.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/mail/dovecot_server.h"
#include "tests/mail/mail_fixture.h"

namespace tolv::testing {

class Postfix {
 public:
  // `size_limit`: the largest message it takes (offered as SIZE).
  Postfix(const Dovecot& auth, size_t size_limit) {
    namespace fs = std::filesystem;
    auto& ca = mail::test::TestCa::get();
    fs::permissions(dir_.path(), fs::perms(0755));
    auto* pw = getpwnam("postfix");
    if (!pw) throw std::runtime_error("no postfix user");
    for (auto sub : {"conf", "queue", "data", "mail"}) fs::create_directories(dir_ / sub);
    for (auto sub : {"data", "mail"})
      if (chown((dir_ / sub).c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown");
    submission_ = free_port();
    smtps_ = free_port();
    auto fill = [&](const char* name) {
      std::string text = read_file(std::string(TOLV_SOURCE_DIR) + "/tests/servers/postfix/" + name + ".in");
      auto put = [&](const std::string& key, const std::string& value) {
        for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
      };
      put("@DIR@", dir_.path().string());
      put("@SUBMISSION@", std::to_string(submission_));
      put("@SMTPS@", std::to_string(smtps_));
      put("@SIZE@", std::to_string(size_limit));
      put("@UID@", std::to_string(pw->pw_uid));
      put("@GID@", std::to_string(pw->pw_gid));
      put("@CERT@", ca.good_cert.string());
      put("@KEY@", ca.good_key.string());
      put("@AUTH@", auth.auth_socket().string());
      write_file(dir_ / "conf" / name, text);
    };
    fill("main.cf");
    fill("master.cf");
    // The queue's folders are made by the check; master then runs in the foreground until stopped.
    std::string conf = (dir_ / "conf").string();
    if (run_shell("/usr/sbin/postfix -c '" + conf + "' check >'" + (dir_ / "check.log").string() + "' 2>&1") != 0)
      throw std::runtime_error("postfix check failed: " + read_file(dir_ / "postfix.log"));
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/lib/postfix/sbin/master", "-c", conf, "-d"}, dir_ / "master.log");
    if (!wait_for_port(submission_) || !wait_for_port(smtps_))
      throw std::runtime_error("postfix did not start: " + read_file(dir_ / "postfix.log"));
  }

  int submission() const { return submission_; }
  int smtps() const { return smtps_; }
  // Delivered messages in name order: by the second they came, within one second in no set order.
  std::vector<std::filesystem::path> messages() const {
    std::vector<std::filesystem::path> out;
    auto dir = dir_ / "mail" / "inbox" / "new";
    if (std::filesystem::exists(dir))
      for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string log() const { return read_file(dir_ / "postfix.log"); }

 private:
  TempDir dir_;
  int submission_ = 0;
  int smtps_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace tolv::testing
