// smtp_test and smtp_send against a real Postfix (submission with SASL, STARTTLS and implicit TLS), beside
// the aiosmtpd servers of smtp_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mail/commands.h"
#include "tests/mail/postfix_server.h"

namespace tolv::mail {
namespace {

using namespace tolv::mail::test;
using shell::OutgoingAttachment;
using shell::OutgoingEmail;
using shell::SmtpConfig;
using tolv::testing::Dovecot;
using tolv::testing::Postfix;

constexpr size_t kSizeLimit = 50000;

class PostfixServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestCa::get();  // trusted from here on
    auth = new Dovecot(Dovecot::Options{true, "", true});
    server = new Postfix(*auth, kSizeLimit);
  }
  static void TearDownTestSuite() {
    delete server;
    delete auth;
  }
  static SmtpConfig config(int port, const char* security) {
    return {"localhost", static_cast<uint16_t>(port), security, "tester", "\xC3\x85sa Berg", "asa@example.com"};
  }
  static PasswordSource password(std::string p) {
    return [p] { return Result<std::optional<std::string>>(std::optional<std::string>(p)); };
  }
  // Waits for a message that is not among `before`; its path, or empty after the deadline. Maildir names sort
  // by the second only, then by inode, so two deliveries in one second can sort either way.
  static fs::path delivered_after(const std::vector<fs::path>& before) {
    std::vector<fs::path> all;
    auto came = tolv::testing::wait_until([&] { return (all = server->messages()).size() > before.size(); },
                                          "delivery " + std::to_string(before.size() + 1),
                                          [] { return server->log(); });
    if (!came) return {};
    for (const auto& f : all)
      if (std::find(before.begin(), before.end(), f) == before.end()) return f;
    return {};
  }
  static Dovecot* auth;
  static Postfix* server;
};
Dovecot* PostfixServer::auth = nullptr;
Postfix* PostfixServer::server = nullptr;

std::string answer(const Result<std::string>& r) { return r ? "OK " + *r : "ERR " + r.error(); }

TEST_F(PostfixServer, LogsInAndNamesEachSecurityMismatch) {
  std::string sub = std::to_string(server->submission()), smtps = std::to_string(server->smtps());
  struct Case {
    const char* name;
    int port;
    const char* security;
    bool right_password;
    std::string expected;  // a prefix of the answer
  };
  const Case cases[] = {
      {"submission with STARTTLS", server->submission(), "starttls", true, "OK Connected and logged in."},
      {"submission with implicit TLS", server->smtps(), "ssl", true, "OK Connected and logged in."},
      {"a wrong password", server->submission(), "starttls", false, "ERR permanent error (535): 5.7.8 "},
      {"STARTTLS on the implicit TLS port", server->smtps(), "starttls", true,
       "ERR tls error: port " + smtps + " began a TLS handshake instead of an SMTP greeting"},
      {"SSL/TLS on the STARTTLS port", server->submission(), "ssl", true,
       "ERR tls error: port " + sub + " greeted in plain text instead of starting TLS"},
  };
  for (const auto& c : cases) {
    auto got = answer(smtp_test(config(c.port, c.security), password(c.right_password ? auth->password() : "nope")));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
}

TEST_F(PostfixServer, SendsOverBothPortsAndRefusesATooLargeMessageBeforeUploading) {
  auto before = server->messages();
  for (auto [port, security] : {std::pair{server->submission(), "starttls"}, std::pair{server->smtps(), "ssl"}}) {
    OutgoingEmail e;
    e.to = "Maria Ortega <maria@venue.example>";
    e.subject = std::string("Bilder f\xC3\xB8r Salt & Ember over ") + security;
    e.text = "Hi Maria,\n.\n..two dots\n";
    e.messageId = std::string("<pitch.") + security + "@studio.example>";
    auto sent = smtp_send(config(port, security), e, password(auth->password()));
    ASSERT_TRUE(sent) << sent.error();
    auto file = delivered_after(before);
    ASSERT_FALSE(file.empty()) << "waited for delivery " << before.size() + 1 << "; the log says:\n"
                               << server->log();
    before.push_back(file);
    auto m = read_with_python(file);
    EXPECT_EQ(header_values(m, "Subject"), std::vector<std::string>{e.subject});
    EXPECT_EQ(header_values(m, "Message-ID"), std::vector<std::string>{*e.messageId});
    // Postfix keeps delivered mail with plain LF line ends; the dot lines came through as written.
    EXPECT_EQ(m["body"]["text"], "Hi Maria,\n.\n..two dots\n");
  }
  // The too-large one is refused before its data goes out: Postfix never sees a MAIL command for it.
  auto large = OutgoingEmail{};
  large.to = "maria@venue.example";
  large.subject = "Portfolio";
  large.text = "Attached.";
  large.attachments = std::vector<OutgoingAttachment>{{"big.bin", "application/octet-stream", std::string(80000, 'A')}};
  auto got = answer(smtp_send(config(server->submission(), "starttls"), large, password(auth->password())));
  EXPECT_NE(got.find(" KB and the mail server takes at most 50 KB, so it was not sent."), std::string::npos) << got;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // only to show that no delivery follows
  EXPECT_EQ(server->messages().size(), before.size());
  EXPECT_EQ(server->log().find("mail=1 rcpt=0"), std::string::npos) << server->log();
  // A refusal's reply code as Postfix logs it; a bare "552" also turns up in process ids.
  EXPECT_EQ(server->log().find(": 552 "), std::string::npos) << server->log();
}

}  // namespace
}  // namespace tolv::mail
