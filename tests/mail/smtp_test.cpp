// smtp_test and smtp_send against real SMTP servers on 127.0.0.1 (aiosmtpd), with a throwaway CA.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "mail/commands.h"
#include "mail/smtp_client.h"
#include "tests/mail/mail_fixture.h"

namespace tolv::mail {
namespace {

using namespace tolv::mail::test;
using shell::OutgoingAttachment;
using shell::OutgoingEmail;
using shell::SmtpConfig;

// One server per kind, started on first use and kept for the whole program.
SmtpServer& server(const ServerOptions& o) {
  // The map outlives single tests, so a server's stored messages pile up across tests that ask for
  // equal options. That is why the tests below compare message counts with a `before` value and
  // not with fixed numbers.
  static std::map<std::string, std::unique_ptr<SmtpServer>> servers;
  // The key must hold each option in which two callers differ; with one left out, the second
  // caller would silently get the first one's server. For example, setting smtputf8 adds "/utf8",
  // and a size limit of 20000 ends the key in "/20000", so both get a server of their own.
  std::string key = o.security + "/" + std::to_string(int(o.cert)) + (o.only_cram ? "/cram" : "") +
                    (o.refuse_noop ? "/noop" : "") + (o.smtputf8 ? "/utf8" : "") + "/" + std::to_string(o.size_limit);
  auto& s = servers[key];
  // A new key starts as a null pointer. If the start throws, the slot stays null and the next call
  // with this key tries again.
  if (!s) s = std::make_unique<SmtpServer>(o);
  return *s;
}

// `security` is handed on unchanged, so a test can pass odd spellings such as "STARTTLS". The
// sender address here is the one the tests later expect as envelope sender, and the display name
// has a non-ASCII letter, so the From header has to carry one too.
SmtpConfig config_for(int port, std::string security, std::string host = "localhost") {
  return SmtpConfig{std::move(host), static_cast<uint16_t>(port), std::move(security), "photographer",
                    "\xC3\x85sa Berg", "asa@example.com"};
}

// The password is captured by value, so the source stays valid after this function returns. A
// source has three outcomes: a password, an empty optional when none is saved, and an error when
// the store can't be read. This one gives the first; tests write the other two inline.
PasswordSource password_is(std::string p) {
  return [p] { return Result<std::optional<std::string>>(std::optional<std::string>(p)); };
}

// Puts success or failure and the text into one string, so a single comparison checks both: an
// error with the right words still can't pass for a success.
std::string answer(const Result<std::string>& r) { return r ? "OK " + *r : "ERR " + r.error(); }

// One row of the table below. `server` says how the server behaves and `security` what the client
// is told to use; they are separate so that a row can make them disagree. The rows fill the fields
// by position, so a new field must go into the same place in each row.
struct TestCase {
  const char* name;
  ServerOptions server;
  const char* security;
  const char* host;
  enum { right, wrong, none, store_fails } password;
  bool expect_prefix;  // expected is a prefix of the answer
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup when it describes a failing parameter;
// without it, it would print the raw bytes of the struct.
void PrintTo(const TestCase& c, std::ostream* os) { *os << c.name; }

class SmtpTestCommand : public ::testing::TestWithParam<TestCase> {};

TEST_P(SmtpTestCommand, Answers) {
  const TestCase& c = GetParam();
  SmtpServer& s = server(c.server);
  PasswordSource pw;
  // The source is built here and not in the table, because the right password is known only once
  // the server object exists.
  switch (c.password) {
    case TestCase::right: pw = password_is(s.password()); break;
    case TestCase::wrong: pw = password_is("not-the-password"); break;
    case TestCase::none: pw = [] { return Result<std::optional<std::string>>(std::optional<std::string>{}); }; break;
    case TestCase::store_fails:
      pw = [] { return Result<std::optional<std::string>>(fail("The secret store is locked.")); };
      break;
  }
  std::string got = answer(smtp_test(config_for(s.port(), c.security, c.host), pw));
  // A prefix is enough where the rest of the text comes from the certificate check. An answer
  // shorter than the expected text gives a shorter substring, which fails the comparison without
  // throwing.
  if (c.expect_prefix)
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << got;
  else
    EXPECT_EQ(got, c.expected);
}

// The other options keep their defaults. A test that needs one more changes it on the returned
// copy before calling server().
ServerOptions with(std::string security, Cert cert = Cert::good) {
  ServerOptions o;
  o.security = std::move(security);
  o.cert = cert;
  return o;
}

// Rows with equal options share one server: "starttls", "wrong_password", "no_password" and
// "store_error" all use the same one. The last argument turns `name` into the test's suffix, as in
// Servers/SmtpTestCommand.Answers/starttls, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpTestCommand,
    ::testing::Values(
        TestCase{"starttls", with("starttls"), "starttls", "localhost", TestCase::right, false,
                 "OK Connected and logged in."},
        TestCase{"implicit_tls", with("tls"), "ssl", "localhost", TestCase::right, false, "OK Connected and logged in."},
        TestCase{"ip_address_host", with("tls"), "ssl", "127.0.0.1", TestCase::right, false,
                 "OK Connected and logged in."},
        // Only the exact lower-case word selects STARTTLS.
        TestCase{"capital_starttls_is_implicit", with("tls"), "STARTTLS", "localhost", TestCase::right, false,
                 "OK Connected and logged in."},
        TestCase{"wrong_password", with("starttls"), "starttls", "localhost", TestCase::wrong, false,
                 "ERR permanent error (535): 5.7.8 Authentication credentials invalid"},
        TestCase{"no_password", with("starttls"), "starttls", "localhost", TestCase::none, false,
                 "ERR No mailbox password saved yet. Add it in Settings \xE2\x86\x92 Sending."},
        TestCase{"store_error", with("starttls"), "starttls", "localhost", TestCase::store_fails, false,
                 "ERR The secret store is locked."},
        TestCase{"untrusted_certificate", with("tls", Cert::self_signed), "ssl", "localhost", TestCase::right, true,
                 "ERR tls error: certificate verify failed: "},
        TestCase{"untrusted_certificate_starttls", with("starttls", Cert::self_signed), "starttls", "localhost",
                 TestCase::right, true, "ERR tls error: certificate verify failed: "},
        TestCase{"name_mismatch", with("tls", Cert::wrong_name), "ssl", "localhost", TestCase::right, false,
                 "ERR tls error: the server's certificate is not valid for localhost"},
        // Nothing goes out in plain text when the answer lacks STARTTLS (it may have been removed on the way).
        TestCase{"no_starttls_offered", with("none"), "starttls", "localhost", TestCase::right, false,
                 "ERR tls error: STARTTLS was not offered in the server's answer to EHLO"},
        TestCase{"invalid_server_name", with("tls"), "ssl", "smtp://localhost", TestCase::right, false,
                 "ERR tls error: smtp://localhost is not a valid server name"},
        TestCase{"only_cram_md5",
                 [] {
                   // The failure expected here is the client's own: it finds no login method it
                   // can use, so the text has no reply code, unlike the 535 of a wrong password.
                   auto o = with("starttls");
                   o.only_cram = true;
                   return o;
                 }(),
                 "starttls", "localhost", TestCase::right, false,
                 "ERR internal client error: No compatible authentication mechanism was found"},
        TestCase{"noop_refused",
                 [] {
                   // The connection test sends NOOP after the login, so here TLS and the password
                   // are fine and just the last step fails. The expected sentence therefore speaks
                   // of the test and not of the login.
                   auto o = with("starttls");
                   o.refuse_noop = true;
                   return o;
                 }(),
                 "starttls", "localhost", TestCase::right, false,
                 "ERR The server answered but the connection test failed."}),
    [](const auto& info) { return std::string(info.param.name); });

// The security chosen doesn't match the port: each is named at once, with no fallback to plain text.
TEST(SmtpTest, SecurityThatDoesNotMatchThePortIsNamed) {
  struct Case {
    const char* name;
    const char* server;  // what the port speaks
    const char* chosen;
    // The port is chosen when the server starts, so the table can't hold the whole sentence; the
    // loop puts "port N " in front.
    std::string expected;  // after "ERR tls error: port N "
  };
  const Case cases[] = {
      {"STARTTLS on an implicit TLS port", "tls", "starttls",
       "began a TLS handshake instead of an SMTP greeting (it expects SSL/TLS, not STARTTLS)"},
      {"SSL/TLS on a STARTTLS port", "starttls", "ssl",
       "greeted in plain text instead of starting TLS (it expects STARTTLS, not SSL/TLS): wrong version number"},
  };
  for (const auto& c : cases) {
    SmtpServer& s = server(with(c.server));
    auto got = answer(smtp_test(config_for(s.port(), c.chosen), password_is(s.password())));
    // The whole text is compared, including the "wrong version number" at the end of the second
    // case. That is the TLS library's reason when it reads the plain greeting as if it were a TLS
    // record.
    EXPECT_EQ(got, "ERR tls error: port " + std::to_string(s.port()) + " " + c.expected) << c.name;
  }
}

TEST(SmtpTest, UnreachableHost) {
  // A closed loopback port refuses at once, so this reaches the connection error without waiting
  // for a time-out.
  int port = tolv::testing::free_port();  // nobody listens here
  auto got = answer(smtp_test(config_for(port, "ssl"), password_is("x")));
  EXPECT_EQ(got, "ERR Connection error: Connection refused");
}

TEST(SmtpTest, NoPasswordIsAnsweredBeforeAnyNetworkUse) {
  std::atomic<bool> asked{false};
  PasswordSource none = [&] {
    asked = true;
    return Result<std::optional<std::string>>(std::optional<std::string>{});
  };
  // Host that would fail to resolve: the password sentence must come first.
  auto got = answer(smtp_test(config_for(1, "starttls", "no-such-host.invalid"), none));
  // Shows that the sentence below comes from the source's empty answer and not from a check made
  // before the source was called.
  EXPECT_TRUE(asked);
  EXPECT_EQ(got, "ERR No mailbox password saved yet. Add it in Settings \xE2\x86\x92 Sending.");
}

// A peer that accepts the connection and never says anything.
class SilentServer {
 public:
  // The address is zeroed, so it asks for port 0 and the kernel picks a free one; getsockname then
  // reads back which. Nothing calls accept, so a client gets a connection and then waits. The
  // backlog of 4 has room for the two connections the test makes.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // getsockname reads this as the size of the buffer and writes the real size back, so it must
    // be set before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The two modes stall at different steps. With STARTTLS the client waits for the greeting, which
// the command time-out limits; with implicit TLS it waits for the handshake, which the connect
// time-out limits.
TEST(SmtpClientTimeouts, SilentServerEndsWithAnError) {
  SilentServer silent;  // the kernel completes the handshake from the backlog; no greeting ever comes
  for (auto security : {SmtpSecurity::starttls, SmtpSecurity::implicit_tls}) {
    SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = static_cast<uint16_t>(silent.port());
    s.security = security;
    s.username = "u";
    s.password = "p";
    // The two limits differ on purpose of the check: 1500 ms is worded as "1.5 seconds" and 1000
    // ms as "1 second", so the error text shows which of them ended the wait.
    s.connect_timeout = std::chrono::milliseconds(1500);
    s.command_timeout = std::chrono::milliseconds(1000);
    auto started = std::chrono::steady_clock::now();
    auto c = SmtpClient::open(s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(c);
    if (security == SmtpSecurity::starttls)
      EXPECT_EQ(c.error(), "network error: no answer within 1 second");
    else
      EXPECT_EQ(c.error(), "tls error: no TLS handshake within 1.5 seconds");
    EXPECT_LT(took, std::chrono::seconds(60));  // the server never answers: only the time-outs end the wait
  }
}

TEST(SmtpClientStartTls, PlainTextSentBeforeTheHandshakeIsNotUsed) {
  auto& ca = TestCa::get();
  // Declared before the process, so it is destroyed after it: the folder with the logs is still
  // there while the server goes away.
  TempDir dir;
  int port = tolv::testing::free_port();
  ChildProcess proc({python(), server_script("inject_server.py").string(), "--port", std::to_string(port), "--cert",
                     ca.good_cert.string(), "--key", ca.good_key.string(), "--log", (dir / "commands.log").string()},
                    dir / "server.log");
  ASSERT_TRUE(tolv::testing::wait_for_port(port)) << tolv::testing::read_file(dir / "server.log");
  // Had the client believed the forged offer, it would have ended with "No compatible
  // authentication mechanism was found", as in the only_cram_md5 row. A successful login is thus
  // already half the proof; the order in the log is the other half.
  auto got = answer(smtp_test(config_for(port, "starttls"), password_is("secret")));
  EXPECT_EQ(got, "OK Connected and logged in.");
  // EHLO is sent again inside TLS, and the forged CRAM-MD5-only offer was never believed.
  std::string log = tolv::testing::read_file(dir / "commands.log");
  // One unbroken piece of the log is searched for, so no other command may stand between these
  // five. Lines before or after it, such as the first plain EHLO, don't matter.
  EXPECT_NE(log.find("plain STARTTLS\ntls EHLO\ntls AUTH\ntls NOOP\ntls QUIT\n"), std::string::npos) << log;
}

// ---- sending ----

OutgoingEmail pitch_to(std::string to) {
  // The smallest message the tests need: no HTML, attachments or message ids. Tests add the fields
  // they are about.
  OutgoingEmail e;
  e.to = std::move(to);
  e.subject = "A few photo ideas";
  e.text = "Hi,\nsee attached.\n";
  return e;
}

TEST(SmtpSend, PitchWithAttachmentsArrivesExactly) {
  SmtpServer& s = server(with("starttls"));
  size_t before = s.messages().size();
  OutgoingEmail e;
  e.to = "Maria Ortega <maria@salt-and-ember.example>";
  e.subject = "Bilder f\xC3\xB8r Salt & Ember \xE2\x80\x94 ideas";
  // A lone dot line and dot-led lines must survive the transfer; bare LF and CR become CRLF.
  e.text = "Hi Maria,\n.\n..two dots\n.leading dot\r\nlast line\rend";
  e.html = "<p>Hi Maria,</p>\n<p>.dot</p>";
  e.replyTo = "Studio <replies@studio.example>";
  e.messageId = "<pitch.abc123@studio.example>";
  // Each entry is file name, content type and content, already in base64. The second type carries
  // parameters, which must reach the receiver as parameters of the part and not as part of its
  // type.
  e.attachments = std::vector<OutgoingAttachment>{
      {"S\xC3\xB8lvberg portef\xC3\xB8lje.pdf", "application/pdf", "JVBERi0xLjQKJcOkw7zDtsOfCg=="},
      {"invite.ics", "text/calendar; method=REQUEST; charset=UTF-8",
       "QkVHSU46VkNBTEVOREFSDQpNRVRIT0Q6UkVRVUVTVA0KRU5EOlZDQUxFTkRBUg0K"}};
  auto sent = smtp_send(config_for(s.port(), "starttls"), e, password_is(s.password()));
  ASSERT_TRUE(sent) << sent.error();
  // rfind with position 0 looks only at the start, so this is a prefix test. The queue number
  // after the Q depends on what the shared server took before.
  EXPECT_EQ(sent->rfind("2.0.0 Ok: queued as Q", 0), 0u) << *sent;

  auto files = s.messages();
  ASSERT_EQ(files.size(), before + 1);
  fs::path eml = files.back();
  // replace_extension changes the path it is called on, so it works on a temporary copy and `eml`
  // keeps naming the message. The .json file beside it holds the envelope: sender, recipients,
  // MAIL options and whether TLS was on.
  auto meta = nlohmann::json::parse(tolv::testing::read_file(fs::path(eml).replace_extension(".json")));
  EXPECT_EQ(meta["mail_from"], "asa@example.com");
  EXPECT_EQ(meta["rcpt_tos"], nlohmann::json::array({"maria@salt-and-ember.example"}));  // Reply-To is no recipient
  EXPECT_TRUE(meta["tls"].get<bool>());

  std::string raw = tolv::testing::read_file(eml);
  // Checks the stored bytes before a parser can smooth them over: an LF needs a CR before it and a
  // CR needs an LF after it. The index tests keep the look at the neighbour inside the string, and
  // so a CR as the last byte fails too.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
    }
    if (raw[i] == '\r') {
      ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
    }
  }

  auto m = read_with_python(eml);
  EXPECT_TRUE(m["defects"].empty()) << m["defects"].dump();
  // header_values gives a list, so comparing with a one-element list also fails when the header is
  // missing or written twice.
  EXPECT_EQ(header_values(m, "From"), std::vector<std::string>{"\xC3\x85sa Berg <asa@example.com>"});
  EXPECT_EQ(header_values(m, "To"), std::vector<std::string>{"Maria Ortega <maria@salt-and-ember.example>"});
  EXPECT_EQ(header_values(m, "Subject"), std::vector<std::string>{e.subject});
  EXPECT_EQ(header_values(m, "Reply-To"), std::vector<std::string>{"Studio <replies@studio.example>"});
  EXPECT_EQ(header_values(m, "Message-ID"), std::vector<std::string>{"<pitch.abc123@studio.example>"});
  EXPECT_EQ(header_values(m, "Date").size(), 1u);
  // These three fields were not set on the message, so no header may appear for them, not even an
  // empty one.
  EXPECT_TRUE(header_values(m, "In-Reply-To").empty());
  EXPECT_TRUE(header_values(m, "References").empty());
  EXPECT_TRUE(header_values(m, "List-Unsubscribe").empty());

  const auto& body = m["body"];
  // The expected tree is multipart/mixed with three parts: the text and HTML as alternatives, then
  // the PDF, then the invitation. Type and count use ASSERT because the indexing below doesn't
  // check its bounds; a missing part must end the test first.
  ASSERT_EQ(body["type"], "multipart/mixed");
  ASSERT_EQ(body["parts"].size(), 3u);
  const auto& alt = body["parts"][0];
  ASSERT_EQ(alt["type"], "multipart/alternative");
  ASSERT_EQ(alt["parts"].size(), 2u);
  EXPECT_EQ(alt["parts"][0]["type"], "text/plain");
  EXPECT_EQ(alt["parts"][0]["params"]["charset"], "utf-8");
  // The lone LF after "Hi Maria," and the lone CR after "last line" have each become CRLF, while
  // the CRLF after ".leading dot" was not doubled. "." and "..two dots" have their original number
  // of dots, so the dots added for the transfer were taken off again.
  EXPECT_EQ(alt["parts"][0]["text"], "Hi Maria,\r\n.\r\n..two dots\r\n.leading dot\r\nlast line\r\nend");
  EXPECT_EQ(alt["parts"][1]["type"], "text/html");
  EXPECT_EQ(alt["parts"][1]["text"], "<p>Hi Maria,</p>\r\n<p>.dot</p>");
  const auto& pdf = body["parts"][1];
  EXPECT_EQ(pdf["type"], "application/pdf");
  EXPECT_EQ(pdf["disposition"], "attachment");
  EXPECT_EQ(pdf["filename"], "S\xC3\xB8lvberg portef\xC3\xB8lje.pdf");
  EXPECT_EQ(pdf["base64"], "JVBERi0xLjQKJcOkw7zDtsOfCg==");
  const auto& ics = body["parts"][2];
  EXPECT_EQ(ics["type"], "text/calendar");
  EXPECT_EQ(ics["params"]["method"], "REQUEST");
  EXPECT_EQ(ics["filename"], "invite.ics");
  EXPECT_EQ(ics["base64"], "QkVHSU46VkNBTEVOREFSDQpNRVRIT0Q6UkVRVUVTVA0KRU5EOlZDQUxFTkRBUg0K");
}

TEST(SmtpSend, ThreadingHeadersOverImplicitTls) {
  SmtpServer& s = server(with("tls"));
  OutgoingEmail e = pitch_to("lead@venue.example");
  e.subject = "Re: A few photo ideas";
  e.messageId = "<followup.1@studio.example>";
  e.inReplyTo = "<pitch.abc123@studio.example>";
  e.references = "<pitch.abc123@studio.example> <reply.9@venue.example>";
  e.listUnsubscribe = "<mailto:asa@example.com?subject=unsubscribe>";
  auto sent = smtp_send(config_for(s.port(), "ssl"), e, password_is(s.password()));
  ASSERT_TRUE(sent) << sent.error();
  // The ASSERT above guards this: after a failed send the list could be empty, and back() on an
  // empty vector is undefined.
  auto m = read_with_python(s.messages().back());
  EXPECT_EQ(header_values(m, "Message-ID"), std::vector<std::string>{"<followup.1@studio.example>"});
  EXPECT_EQ(header_values(m, "In-Reply-To"), std::vector<std::string>{"<pitch.abc123@studio.example>"});
  EXPECT_EQ(header_values(m, "References"),
            std::vector<std::string>{"<pitch.abc123@studio.example> <reply.9@venue.example>"});
  EXPECT_EQ(header_values(m, "List-Unsubscribe"),
            std::vector<std::string>{"<mailto:asa@example.com?subject=unsubscribe>"});
  // With neither HTML nor attachments the text is the body itself, with no multipart around it.
  EXPECT_EQ(m["body"]["type"], "text/plain");
}

TEST(SmtpSend, ServerRefusalsAreReportedAsTheyAre) {
  SmtpServer& s = server(with("starttls"));
  struct Case {
    // The recipient picks how the server replies, so one server covers all the cases. A null
    // `expected` marks the one that is delivered.
    const char* to;
    const char* expected;
  } cases[] = {
      {"refused@venue.example", "ERR permanent error (550): 5.1.1 No such user here"},
      {"data-refused@venue.example", "ERR permanent error (554): 5.7.1 Message rejected as spam"},
      {"data-later@venue.example", "ERR transient error (451): 4.3.0 Try again later"},
      {"multiline@venue.example", nullptr},
  };
  for (const auto& c : cases) {
    size_t before = s.messages().size();
    auto got = answer(smtp_send(config_for(s.port(), "starttls"), pitch_to(c.to), password_is(s.password())));
    // Replies of 5xx are reported as permanent and 4xx as transient, with the server's code and
    // text kept, and nothing is stored. The delivered case builds its queue number from the count,
    // padded to four digits: with 6 messages before, it is the 7th, so three zeros and "7" give
    // M0007. This holds up to 9999 messages.
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.to;
      EXPECT_EQ(s.messages().size(), before) << c.to;
    } else {
      // Every line of the final reply, joined with single spaces.
      EXPECT_EQ(got, "OK 2.0.0 Ok 2.0.0 queued as M" + std::string(4 - std::to_string(before + 1).size(), '0') +
                         std::to_string(before + 1));
    }
  }
}

TEST(SmtpSend, WrongPasswordSendsNothing) {
  SmtpServer& s = server(with("starttls"));
  size_t before = s.messages().size();
  auto got = answer(smtp_send(config_for(s.port(), "starttls"), pitch_to("lead@venue.example"), password_is("nope")));
  EXPECT_EQ(got, "ERR permanent error (535): 5.7.8 Authentication credentials invalid");
  EXPECT_EQ(s.messages().size(), before);
}

// Fixes the order of the checks: address, subject, password, and then the network. Port 1 is just
// a placeholder, since each of the three calls has to end before connecting.
TEST(SmtpSend, MessageProblemsComeBeforeThePassword) {
  std::atomic<int> asked{0};
  PasswordSource counting = [&] {
    ++asked;
    return Result<std::optional<std::string>>(std::optional<std::string>{});
  };
  auto bad = pitch_to("not an address");
  auto got = answer(smtp_send(config_for(1, "starttls"), bad, counting));
  EXPECT_EQ(got, "ERR Recipient address looks wrong: Missing domain or user");
  auto injected = pitch_to("lead@venue.example");
  // Copied into the header as it stands, the line break would end the subject and begin a Bcc
  // header with one more recipient.
  injected.subject = "Hello\r\nBcc: everyone@example.com";
  got = answer(smtp_send(config_for(1, "starttls"), injected, counting));
  EXPECT_EQ(got, "ERR The subject contains a line break or another control character.");
  EXPECT_EQ(asked, 0);
  // The same source with a good message is asked exactly once. This shows that the zero above
  // means "not reached" and not that the counter doesn't work.
  got = answer(smtp_send(config_for(1, "starttls"), pitch_to("lead@venue.example"), counting));
  EXPECT_EQ(got, "ERR No mailbox password saved yet. Add it in Settings \xE2\x86\x92 Sending.");
  EXPECT_EQ(asked, 1);
}

TEST(SmtpSend, NonAsciiAddressNeedsSmtpUtf8) {
  SmtpServer& plain = server(with("starttls"));
  // The display name could be encoded into ASCII for a header, but the address before the @ can't,
  // so it is the address that needs the server's SMTPUTF8.
  auto e = pitch_to("\xC3\x85se <\xC3\xA5se@venue.example>");
  auto got = answer(smtp_send(config_for(plain.port(), "starttls"), e, password_is(plain.password())));
  EXPECT_EQ(got,
            "ERR The address \xC3\xA5se@venue.example has letters outside plain ASCII, and the mail server doesn't "
            "support SMTPUTF8, which such an address needs, so the message was not sent. Use a plain ASCII address if "
            "there is one. internal client error: Envelope contains non-ascii chars but server does not support "
            "SMTPUTF8");
  auto o = with("starttls");
  o.smtputf8 = true;
  SmtpServer& utf8 = server(o);
  auto sent = smtp_send(config_for(utf8.port(), "starttls"), e, password_is(utf8.password()));
  ASSERT_TRUE(sent) << sent.error();
  auto meta = nlohmann::json::parse(
      tolv::testing::read_file(fs::path(utf8.messages().back()).replace_extension(".json")));
  EXPECT_EQ(meta["rcpt_tos"], nlohmann::json::array({"\xC3\xA5se@venue.example"}));
  // The client must also ask for the extension in its MAIL command; that the server offers it is
  // not enough.
  EXPECT_NE(std::find(meta["mail_options"].begin(), meta["mail_options"].end(), "SMTPUTF8"),
            meta["mail_options"].end());
  auto m = read_with_python(utf8.messages().back());
  EXPECT_EQ(header_values(m, "To"), std::vector<std::string>{"\xC3\x85se <\xC3\xA5se@venue.example>"});
}

// A server that states its size limit: every message declares its size, and one above the limit is refused
// before any of it is uploaded.
TEST(SmtpSend, DeclaresTheSizeAndRefusesATooLargeMessageBeforeUploading) {
  // The limit is part of the server's key, so this is a server of its own and the tests on the
  // default one are not affected.
  auto o = with("starttls");
  o.size_limit = 20000;
  SmtpServer& s = server(o);
  size_t before = s.messages().size();
  auto small = pitch_to("lead@venue.example");
  auto sent = smtp_send(config_for(s.port(), "starttls"), small, password_is(s.password()));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(s.messages().size(), before + 1);
  auto eml = s.messages().back();
  auto meta = nlohmann::json::parse(tolv::testing::read_file(fs::path(eml).replace_extension(".json")));
  // The declared size must be the exact number of bytes stored, headers included: a file of 612
  // bytes needs "SIZE=612".
  std::string declared = "SIZE=" + std::to_string(fs::file_size(eml));
  EXPECT_NE(std::find(meta["mail_options"].begin(), meta["mail_options"].end(), declared), meta["mail_options"].end())
      << meta["mail_options"].dump() << " lacks " << declared;

  auto large = pitch_to("lead@venue.example");
  // The 40000 characters are base64 and stand for 30000 bytes, but the message carries them
  // encoded, with line ends and headers on top, so it is more than twice the limit of 20000.
  large.attachments = std::vector<OutgoingAttachment>{{"big.bin", "application/octet-stream", std::string(40000, 'A')}};
  auto got = answer(smtp_send(config_for(s.port(), "starttls"), large, password_is(s.password())));
  EXPECT_TRUE(got.rfind("ERR The message is ", 0) == 0 &&
              got.find(" KB and the mail server takes at most 20 KB, so it was not sent.") != std::string::npos)
      << got;
  EXPECT_EQ(s.messages().size(), before + 1);
}

// Just over the limit: the two figures differ, however close the sizes are.
TEST(SmtpSend, AMessageJustOverTheLimitShowsTwoDifferentSizes) {
  auto o = with("starttls");
  o.size_limit = 1000000;
  SmtpServer& s = server(o);
  auto large = pitch_to("lead@venue.example");
  // Chosen to land just above the limit. MIME allows at most 76 encoded characters a line, so
  // 980000 characters need at least 12895 lines; their CRLFs add about 25800 bytes, which gives
  // about 1005800 before the headers.
  large.attachments = std::vector<OutgoingAttachment>{{"big.bin", "application/octet-stream", std::string(980000, 'A')}};
  auto got = answer(smtp_send(config_for(s.port(), "starttls"), large, password_is(s.password())));
  const std::string head = "ERR The message is ", mid = " and the mail server takes at most ";
  ASSERT_EQ(got.rfind(head, 0), 0u) << got;
  auto at = got.find(mid);
  auto end = got.find(", so it was not sent.");
  ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << got;
  // The answer is cut at the fixed words around the two figures. From "ERR The message is 1.01 MB
  // and the mail server takes at most 1.00 MB, so it was not sent." this takes "1.01 MB", and the
  // next line takes "1.00 MB".
  std::string message_size = got.substr(head.size(), at - head.size());
  std::string limit = got.substr(at + mid.size(), end - at - mid.size());
  EXPECT_NE(message_size, limit) << got;
  EXPECT_EQ(limit, "1.00 MB") << got;
  // stod reads the leading number and stops at the space, so "1.01 MB" gives 1.01. A figure in KB
  // would be far above the upper bound and fail there.
  EXPECT_GT(std::stod(message_size), 1.0) << got;
  EXPECT_LT(std::stod(message_size), 1.05) << got;  // within 50 kB: once read as the same figure
}

// Odd answers around STARTTLS and the data: each worded as its sibling is, then what came.
TEST(SmtpStartTls, RefusalsAndDropsAreWordedAsTheirSiblings) {
  auto& ca = TestCa::get();
  struct Case {
    const char* mode;
    bool send;  // smtp_send, else smtp_test
    // Compared as a prefix, because the "plain" case ends at an open bracket, after which the
    // detail may vary.
    std::string expect;
    std::string log;  // what the server saw, in order
  } cases[] = {
      {"refuse", false,
       "ERR tls error: STARTTLS was not offered: the server refused it (454): 4.7.0 TLS not available due to local "
       "problem",
       "plain EHLO\nplain STARTTLS\n"},
      {"plain", false, "ERR tls error: STARTTLS was not offered: the server agreed to it but didn't start TLS (", ""},
      {"cram", false, "ERR internal client error: No compatible authentication mechanism was found",
       "plain STARTTLS\ntls EHLO\n"},
      {"drop-at-dot", true,
       "ERR network error: the server closed the connection (after the message was sent; it may or may not have been "
       "delivered)",
       "tls DATA\ntls final-dot\n"},
  };
  // The mode is fixed when the script starts, so each case gets its own process, port and log in
  // place of a shared server from server().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    int port = tolv::testing::free_port();
    ChildProcess proc({python(), server_script("inject_server.py").string(), "--port", std::to_string(port), "--cert",
                       ca.good_cert.string(), "--key", ca.good_key.string(), "--log", (dir / "commands.log").string(),
                       "--mode", c.mode},
                      dir / "server.log");
    ASSERT_TRUE(tolv::testing::wait_for_port(port)) << tolv::testing::read_file(dir / "server.log");
    // The drop after the final dot can happen only while a message is sent, so that case needs
    // smtp_send. By then the server may already have taken the message, which is why its error
    // leaves the delivery open.
    auto got = c.send ? answer(smtp_send(config_for(port, "starttls"), pitch_to("lead@venue.example"), password_is("x")))
                      : answer(smtp_test(config_for(port, "starttls"), password_is("x")));
    EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << got;
    std::string log = tolv::testing::read_file(dir / "commands.log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // Checked in each mode, also where TLS never starts: a client that falls back to a plain login
    // would be caught here even if its final error were worded as expected.
    EXPECT_EQ(log.find("plain AUTH"), std::string::npos) << "the password went out in plain text: " << log;
  }
}

// A server that accepts the message and then drops the connection before QUIT is answered.
TEST(SmtpSend, AcceptedMessageIsNotReportedAsFailedWhenQuitFails) {
  TempDir dir;
  auto& ca = TestCa::get();
  int port = tolv::testing::free_port();
  std::string script = dir.path().string() + "/drop.py";
  // A small SMTP server that speaks TLS from the first byte. It skips the message until the line
  // with the lone dot, confirms it with 250, and on QUIT closes without a reply. The port check
  // below connects without TLS; that handshake fails, the script ignores it and accepts the next
  // client.
  tolv::testing::write_file(script, R"PY(
import socket, ssl, sys
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(sys.argv[2], sys.argv[3])
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(4)
while True:
    c, _ = srv.accept()
    try:
        t = ctx.wrap_socket(c, server_side=True); f = t.makefile("rwb", buffering=0)
        f.write(b"220 drop ESMTP\r\n")
        data = False
        while True:
            l = f.readline()
            if not l: break
            if data:
                if l == b".\r\n":
                    f.write(b"250 2.0.0 queued as DROP1\r\n"); data = False
                continue
            v = l.split()[0].upper()
            if v == b"EHLO": f.write(b"250-drop\r\n250 AUTH PLAIN\r\n")
            elif v == b"AUTH": f.write(b"235 ok\r\n")
            elif v in (b"MAIL", b"RCPT"): f.write(b"250 ok\r\n")
            elif v == b"DATA": f.write(b"354 go\r\n"); data = True
            elif v == b"QUIT":
                f.close(); t.shutdown(socket.SHUT_RDWR); t.close(); break
    except Exception:
        pass
    finally:
        c.close()
)PY");
  // The order matters: the script reads the port, the certificate and the key as its first, second
  // and third argument.
  ChildProcess proc({python(), script, std::to_string(port), ca.good_cert.string(), ca.good_key.string()},
                    dir / "server.log");
  ASSERT_TRUE(tolv::testing::wait_for_port(port));
  auto got = answer(smtp_send(config_for(port, "ssl"), pitch_to("lead@venue.example"), password_is("x")));
  // The 250 after the final dot settles the result, so the lost QUIT reply must not turn it into
  // an error; that could lead to a second sending. In the "drop-at-dot" case above the connection
  // ends before that 250, and there an error is right.
  EXPECT_EQ(got, "OK 2.0.0 queued as DROP1");
}

}  // namespace
}  // namespace tolv::mail
