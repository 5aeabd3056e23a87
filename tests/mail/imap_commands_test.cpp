// The inbox commands against a real Dovecot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "mail/imap_commands.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/courier_server.h"
#include "tests/mail/imap_proxy.h"

namespace {

using tolv::mail::imap_fetch;
using tolv::mail::imap_search_from;
using tolv::mail::imap_test;
using tolv::testing::Dovecot;
using tolv::testing::message;

// Runs the inbox commands over TLS against live local servers and compares counts, messages and
// error sentences with exact expectations. The fixture gives each of its tests a fresh Dovecot and
// points SSL_CERT_FILE at that server's CA. The variable belongs to the whole process, so tests
// that connect without the fixture set it themselves. A typical test drops files into the Maildir,
// calls a command, and passes the returned lastUid and uidValidity into the next call, which makes
// the order of its steps matter. Timeouts and the fetch budget are process-wide too and are put
// back after use.
class ImapServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Dovecot>();
    // ca() returns a temporary path, which lives until the call ends; setenv copies the text. The
    // 1 replaces the value a previous test left behind.
    setenv("SSL_CERT_FILE", server->ca().c_str(), 1);
  }
  void TearDown() override { tolv::mail::set_imap_timeouts_for_tests({}); }
  std::unique_ptr<Dovecot> server;
};

// rfind with position 0 can match only at the start, so a mismatch doesn't go on to search the
// rest of the string.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST_F(ImapServer, TestCommandAnswersAndFailures) {
  server->deliver(message("From: a@example.com\nSubject: one"));
  server->deliver(message("From: b@example.com\nSubject: two"));
  auto cfg = server->config();
  // Nothing in this test listens on this port; it serves the unreachable case below.
  int closed = tolv::testing::free_port();

  struct Case {
    std::string name;
    tolv::shell::ImapConfig config;
    tolv::mail::SecretGet secrets;
    std::string expect;  // exact, or a prefix when it ends with "*"
  };
  // A store that fails differs from one that holds no password: this error must come back word for
  // word, not as the "No mailbox password saved" sentence.
  auto store_error = [](std::string_view) -> tolv::Result<std::optional<std::string>> {
    return tolv::fail("The keyring is locked.");
  };
  // An empty IMAP password falls back to the SMTP one, but an empty SMTP password is still sent
  // and refused; only when both are absent does the "no password" sentence appear. The URL case
  // carries port 1 in the host text and still connects, because the port field decides. The last
  // case has no password either, yet expects the reach error, so the connection has to be tried
  // before the password is asked for.
  const Case cases[] = {
      {"plain", cfg, server->good_secrets(), "Connected. Your inbox has 2 messages."},
      {"host typed as a URL", {"  imaps://127.0.0.1:1/INBOX ", cfg.port, " tester "}, server->good_secrets(),
       "Connected. Your inbox has 2 messages."},
      {"empty imap password falls back", cfg, server->secrets("", server->password()),
       "Connected. Your inbox has 2 messages."},
      {"wrong password", cfg, server->secrets("not-the-password"), "The mailbox refused the login: *"},
      {"no password", cfg, server->secrets(std::nullopt), "No mailbox password saved yet. Add it in Settings → Sending."},
      {"empty smtp password is used", cfg, server->secrets(std::nullopt, ""), "The mailbox refused the login: *"},
      {"store fails", cfg, store_error, "The keyring is locked."},
      {"unreachable before password", {"127.0.0.1", static_cast<uint16_t>(closed), "tester"},
       server->secrets(std::nullopt), "Couldn't reach 127.0.0.1:" + std::to_string(closed) + ": *"},
  };
  for (const auto& c : cases) {
    auto r = imap_test(c.config, c.secrets);
    // Success and failure both end as one sentence, so a single expect column serves both.
    std::string got = r ? r.value() : r.error();
    if (c.expect.back() == '*') {
      EXPECT_TRUE(starts_with(got, c.expect.substr(0, c.expect.size() - 1))) << c.name << ": " << got;
      // The star counts in expect.size(), so the answer needs at least two characters after the
      // prefix. "The mailbox refused the login: " has 31 characters, 32 with the star, and the
      // answer must have 33 or more.
      EXPECT_GT(got.size(), c.expect.size()) << c.name << ": the cause is missing";
    } else {
      EXPECT_EQ(got, c.expect) << c.name;
    }
    // Checked on successes as well as errors: the server's password must not show up in a sentence
    // meant for the user.
    EXPECT_EQ(got.find(server->password()), std::string::npos) << c.name;
  }
}

TEST(ImapLoginQuoting, PasswordsWithQuotesBackslashesAndEightBitBytes) {
  // The first goes as a quoted string with escapes, the second as a literal.
  for (std::string tail : {" \"q\\ (x)", " ø"}) {
    // The password is fixed when the server is built, so each tail needs its own server. Options
    // not given here keep their defaults.
    Dovecot server(Dovecot::Options{true, tail});
    setenv("SSL_CERT_FILE", server.ca().c_str(), 1);
    auto r = imap_test(server.config(), server.good_secrets());
    EXPECT_TRUE(r) << tail << ": " << r.error();
    // The wrong password is the right one plus a letter, so it needs the same quoting or literal.
    // The refusal then comes from the value and not from a command the server couldn't parse.
    auto wrong = imap_test(server.config(), server.secrets(server.password() + "x"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "The mailbox refused the login: Authentication failed.");
  }
}

TEST_F(ImapServer, RefusesACertificateFromAnotherAuthority) {
  // Replaces what SetUp set. Server, user and password stay the same as in a login that works;
  // only the trusted authority differs.
  setenv("SSL_CERT_FILE", server->other_ca().c_str(), 1);
  auto r = imap_test(server->config(), server->good_secrets());
  ASSERT_FALSE(r);
  // The server was reached; only its certificate was refused, and the sentence says so.
  EXPECT_TRUE(starts_with(r.error(), "The secure connection to 127.0.0.1:" + std::to_string(server->port()) +
                                         " couldn't be made: certificate verify failed: "))
      << r.error();
}

TEST(ImapStall, ASilentServerEndsTheCallWithAnError) {
  // A TLS server that completes the handshake and then never greets.
  tolv::testing::TempDir dir;
  std::string certs = std::string(TOLV_SOURCE_DIR) + "/tests/servers/dovecot/make-certs.sh";
  ASSERT_EQ(tolv::testing::run_shell("'" + certs + "' '" + dir.path().string() + "'"), 0);
  int port = tolv::testing::free_port();
  // Its input stays open (an ended input would make it hang up instead of staying silent).
  tolv::testing::ChildProcess server(
      {"/bin/sh", "-c",
       "sleep 60 | exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) + " -cert '" +
           (dir / "server.crt").string() + "' -key '" + (dir / "server.key").string() + "'"},
      dir / "server.log");
  // Without this wait the call could meet a closed port and fail with a refused connection, which
  // is not the case under test.
  ASSERT_TRUE(tolv::testing::wait_for_port(port));
  // The certificate has to be accepted, or the call would end at the handshake and never wait for
  // a greeting.
  setenv("SSL_CERT_FILE", (dir / "ca.crt").c_str(), 1);
  // The sentence expected below says 0.8 seconds, so it is the second value, 800 ms, that must end
  // the wait for the greeting.
  tolv::mail::set_imap_timeouts_for_tests({std::chrono::milliseconds(3000), std::chrono::milliseconds(800)});
  auto started = std::chrono::steady_clock::now();
  auto r = imap_test({"127.0.0.1", static_cast<uint16_t>(port), "tester"},
                     [](std::string_view) -> tolv::Result<std::optional<std::string>> { return std::optional<std::string>("x"); });
  // Put back before the first ASSERT after the call, since a failed ASSERT leaves the function and
  // this test has no fixture to clean up after it.
  tolv::mail::set_imap_timeouts_for_tests({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't reach 127.0.0.1:" + std::to_string(port) + ": no answer within 0.8 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));  // well before the server's minute
}

TEST(ImapLogin, HostsDatesAndTheReachSentence) {
  struct HostCase {
    std::string typed, clean;
  };
  // Scheme, port, path and outer blanks all go. In the third row everything up to the last "://"
  // is dropped, not just the first scheme. A port typed into the host is discarded and not carried
  // over.
  const HostCase hosts[] = {
      {"imap.example.com", "imap.example.com"},
      {"  imaps://imap.example.com:993/INBOX  ", "imap.example.com"},
      {"http://proxy://imap.example.com", "imap.example.com"},
      {"imap.example.com:143", "imap.example.com"},
      {"imap.example.com/path", "imap.example.com"},
  };
  for (const auto& h : hosts) EXPECT_EQ(tolv::mail::clean_host(h.typed), h.clean) << h.typed;

  // The general sentence puts host and port before the cause. For a failed TLS handshake on port
  // 143 the cause itself leads, and the hint about the port follows.
  EXPECT_EQ(tolv::mail::reach_error("mail.example", 993, "Connection refused"),
            "Couldn't reach mail.example:993: Connection refused");
  EXPECT_EQ(tolv::mail::reach_error("mail.example", 143, "TLS handshake failed: wrong version number"),
            "TLS handshake failed: wrong version number. Port 143 is unencrypted; most providers use 993.");

  // The day may have one or two digits, and the month's case doesn't matter.
  for (const char* good : {"01-Jan-2025", "1-Feb-2025", "31-dec-1999"}) EXPECT_TRUE(tolv::mail::is_imap_date(good)) << good;
  // Each entry after the empty one breaks the form in one respect: length of year, day or month, a
  // day outside 1 to 31, a trailing blank, blanks for dashes, or letters for digits. The last has
  // the letter O in its year.
  for (const char* bad : {"", "01-Jan-25", "001-Jan-2025", "00-Jan-2025", "32-Jan-2025", "01-Jan-2025 ", "01 Jan 2025",
                          "01-Janu-2025", "aa-Jan-2025", "01-Jan-2O25"})
    EXPECT_FALSE(tolv::mail::is_imap_date(bad)) << bad;
}

// A set drops order and duplicates, so comparing it shows only which subjects came back. Tests
// that care about order or repeats look at the messages directly.
std::set<std::string> subjects(const tolv::mail::FetchResult& r) {
  std::set<std::string> out;
  for (const auto& m : r.messages) out.insert(m.subject);
  return out;
}

// One mailbox grows through the whole test: UIDs 1 to 6 first, then 7, then 8 and 9. Later steps
// start from the lastUid of earlier ones, so adding or moving a delivery shifts the numbers
// expected after it.
TEST_F(ImapServer, FetchScreensNewMailAndNeverMarksItRead) {
  // Ann's address isn't known at first. This message matches through its second References entry,
  // which equals the known id once the brackets and letter case are ignored.
  server->deliver(message(
      "From: Ann <ann@lead.example>\nTo: me@studio.example\nSubject: reply by thread\n"
      "Message-ID: <r1@lead.example>\nReferences: <OLD@x> <PITCH-1@Studio.Example>"));
  server->deliver(message("From: stranger@else.example\nTo: me@studio.example\nCc: Bob <BOB@client.example>\n"
                          "Subject: copied a known address"));
  server->deliver(message("From: MAILER-DAEMON@mx.example\nTo: me@studio.example\nSubject: bounce"));
  server->deliver(message("From: someone@domain-lead.example\nSubject: by domain"));
  server->deliver(message("From: news@shop.example\nTo: me@studio.example\nSubject: unrelated"));
  // The sender is neither known nor a mailer daemon, so only the delivery-status report type can
  // mark this message as a bounce.
  server->deliver(message("From: reports@mx.example\nSubject: report\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/report; report-type=delivery-status; boundary=zz",
                          "--zz\nContent-Type: text/plain\n\nFailed.\n--zz--\n"));
  // The entries are padded and in mixed case to show that matching trims and ignores case. The
  // blank domain must match nothing; if it matched everything, "unrelated" would come back too.
  tolv::shell::Known known{{" Bob@Client.example "}, {" DOMAIN-LEAD.example", " "}, {"pitch-1@studio.example"}};

  // Zero for both UID and validity means no earlier check, so the date decides what is read.
  auto first = imap_fetch(server->config(), 0, 0, "01-Jan-2000", known, server->good_secrets());
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(first->uidValidity, 0u);
  // Six messages are read but only five returned: scanned and lastUid also cover mail that was
  // screened out, so "unrelated" isn't read again next time.
  EXPECT_EQ(first->scanned, 6u);
  EXPECT_EQ(first->lastUid, 6u);
  EXPECT_EQ(subjects(*first),
            (std::set<std::string>{"reply by thread", "copied a known address", "bounce", "by domain", "report"}));
  for (const auto& m : first->messages) {
    if (m.subject == "bounce" || m.subject == "report") {
      EXPECT_TRUE(m.isBounce);
      // The full source is kept for bounces only; for the other messages raw stays empty.
      EXPECT_NE(m.raw.find("Subject: " + m.subject), std::string::npos);
    } else {
      EXPECT_FALSE(m.isBounce);
      EXPECT_EQ(m.raw, "");
    }
  }
  EXPECT_FALSE(server->any_seen());

  // Nothing new: "UID 6:*" still answers the last message, which must be dropped.
  auto none = imap_fetch(server->config(), first->lastUid, first->uidValidity, "01-Jan-2000", known,
                         server->good_secrets());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->scanned, 0u);
  EXPECT_EQ(none->lastUid, first->lastUid);
  EXPECT_TRUE(none->messages.empty());

  server->deliver(message("From: ann@lead.example\nSubject: later"));
  auto next = imap_fetch(server->config(), first->lastUid, first->uidValidity, "01-Jan-2000", known,
                         server->good_secrets());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->scanned, 1u);
  EXPECT_EQ(next->lastUid, 7u);
  EXPECT_EQ(subjects(*next), (std::set<std::string>{}));  // ann is known only through the thread
  known.emails.push_back("ann@lead.example");
  // The same starting UID is passed again, so message 7 is read a second time and now matches.
  // Progress lives in the caller's lastUid, which is why a repeated call gives the message again.
  next = imap_fetch(server->config(), first->lastUid, first->uidValidity, "01-Jan-2000", known, server->good_secrets());
  ASSERT_TRUE(next);
  EXPECT_EQ(subjects(*next), (std::set<std::string>{"later"}));

  // Real mail shapes over the wire: a large attachment, an HTML-only automatic reply with encoded headers.
  std::string big;
  // Each line is 64 characters plus a newline, so the attachment comes to 80,000 × 65 = 5,200,000
  // bytes on disk.
  for (int i = 0; i < 80000; ++i) big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\n";
  server->deliver(message("From: ann@lead.example\nSubject: photos\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=m",
                          "--m\nContent-Type: text/plain\n\nSee attached.\n--m\nContent-Type: application/zip\n"
                          "Content-Disposition: attachment; filename=a.zip\nContent-Transfer-Encoding: base64\n\n" +
                              big + "--m--\n"));
  server->deliver(message("From: =?UTF-8?Q?Ren=C3=A9e?= <ann@lead.example>\nSubject: =?UTF-8?B?QXdheSDinIg=?=\n"
                          "Auto-Submitted: auto-replied\nContent-Type: text/html; charset=utf-8",
                          "<p>I&#39;m away</p>"));
  // Starts after UID 7, so just the two messages above are read, and the indexes below rely on
  // them coming back in UID order.
  auto shapes = imap_fetch(server->config(), next->lastUid, first->uidValidity, "01-Jan-2000", known,
                           server->good_secrets());
  ASSERT_TRUE(shapes) << shapes.error();
  ASSERT_EQ(shapes->messages.size(), 2u);
  EXPECT_EQ(shapes->messages[0].text.substr(0, 13), "See attached.");
  EXPECT_EQ(shapes->messages[1].fromName, "Renée");
  EXPECT_EQ(shapes->messages[1].subject, "Away ✈");
  EXPECT_EQ(shapes->messages[1].text, "I'm away");
  EXPECT_TRUE(shapes->messages[1].autoSubmitted);

  // Another UIDVALIDITY (the mailbox was recreated): search by date again.
  auto again = imap_fetch(server->config(), first->lastUid, first->uidValidity + 1, "01-Jan-2000", known,
                          server->good_secrets());
  ASSERT_TRUE(again);
  // All nine messages are read: 6 + 1 + 2. Had the old lastUid of 6 still counted, the number
  // would be 3.
  EXPECT_EQ(again->scanned, 9u);
  EXPECT_FALSE(server->any_seen());

  // The check itself works: a plain BODY[] fetch does set \Seen.
  auto c = tolv::mail::open_mailbox(server->config(), server->good_secrets());
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->select("INBOX"));
  // Reading BODY[] sets the flag, where BODY.PEEK[] would not. If this step found no flag, the two
  // earlier EXPECT_FALSE checks would prove nothing.
  ASSERT_TRUE(c->uid_fetch({1}, "(UID BODY[])", "BODY[]"));
  c->logout();
  EXPECT_TRUE(server->any_seen());
}

// A server that offers only the LOGIN mechanism (and so disables the LOGIN command) is logged in with it.
TEST(ImapLogin, UsesAuthenticateLoginWhenThatIsTheMechanismOffered) {
  Dovecot::Options o;
  o.mechanisms = "login";
  Dovecot server(o);
  setenv("SSL_CERT_FILE", server.ca().c_str(), 1);
  server.deliver(message("From: a@example.com\nSubject: one"));
  auto ok = imap_test(server.config(), server.good_secrets());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Connected. Your inbox has 1 messages.");
  auto refused = imap_test(server.config(), server.secrets("not-the-password"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("The mailbox refused the login: ", 0), 0u) << refused.error();
  // The first letter is left out so that either capitalisation passes.
  EXPECT_NE(refused.error().find("uthentication failed"), std::string::npos) << refused.error();
  std::string log = tolv::testing::read_file(server.dir() / "dovecot.log");
  // The answer to the user is the same for any mechanism; only the server's log shows that LOGIN
  // was the one used.
  EXPECT_NE(log.find("method=LOGIN"), std::string::npos) << log;
}

// A backlog is read through in one check; only when its time is up does a check stop early, and the next one
// goes on after the last UID it read.
TEST_F(ImapServer, FetchReadsABacklogThroughInOneCheckWithinItsTime) {
  for (int i = 1; i <= 1000; ++i)
    server->deliver(message("From: lead" + std::to_string(i) + "@x.example\nSubject: n" + std::to_string(i)));
  // One known sender is in the first batch of a hundred and one in the last, so both ends of the
  // backlog have to be screened.
  tolv::shell::Known known{{"lead1@x.example", "lead999@x.example"}, {}, {}};
  struct Case {
    const char* name;
    std::chrono::milliseconds budget;  // zero: the program's own
    std::vector<uint32_t> scanned;
  } cases[] = {
      {"the check's own time", std::chrono::milliseconds(0), {1000, 0}},
      {"out of time after each batch", std::chrono::milliseconds(1),
       {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 0}},
  };
  // With a budget of 1 ms each check still finishes one batch of 100, so ten calls read the 1,000
  // messages and the eleventh reads none. With the normal budget the first call reads them all and
  // the second none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolv::mail::set_fetch_budget_for_tests(c.budget);
    uint32_t since = 0, validity = 0;
    std::vector<uint32_t> scanned;
    std::vector<std::string> found;
    // The expected list sets the number of calls, and since and validity carry over between them
    // as they would for a real caller.
    for (size_t call = 0; call < c.scanned.size(); ++call) {
      auto r = imap_fetch(server->config(), since, validity, "01-Jan-2000", known, server->good_secrets());
      ASSERT_TRUE(r) << r.error();
      scanned.push_back(r->scanned);
      for (const auto& m : r->messages) found.push_back(m.subject);
      since = r->lastUid;
      validity = r->uidValidity;
    }
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_EQ(since, 1000u);
    // A vector, not a set: a message returned by two checks, or out of order, would fail here.
    EXPECT_EQ(found, (std::vector<std::string>{"n1", "n999"}));
  }
  // The empty value is zero, which stands for the program's own budget, as in the first case.
  tolv::mail::set_fetch_budget_for_tests({});
}

// A busy inbox connected after the first pitches: 20,000 messages since the first-run date (and older mail
// before it), with 50 replies from known leads spread through them and the newest message one of them. One
// check finds every reply since the date, the newest included.
TEST_F(ImapServer, OneCheckOfABusyInboxFindsEveryReplySinceTheFirstRun) {
  const int total = 20000, older = 1000;
  std::string received;
  // Twelve relay headers per message give the screening long header blocks to read, as mail that
  // passed many servers has.
  for (int i = 0; i < 12; ++i)
    received += "Received: from relay" + std::to_string(i) + ".mail.example (relay.mail.example [192.0.2." +
                std::to_string(i) + "])\n\tby mx.example.net with ESMTPS id abcdefghij" + std::to_string(i) +
                "\n\tfor <tester@example.net>; Mon, 1 Jun 2026 10:00:00 +0000\n";
  std::vector<std::pair<std::string, std::time_t>> mail;
  std::set<std::string> expected;
  const std::time_t before = 1772323200;  // 1 Mar 2026
  const std::time_t since = 1780272000;   // 1 Jun 2026
  for (int i = 0; i < older; ++i) {
    // Ten of the older messages come from lead0 to lead9, who are known senders. Only their date
    // keeps them out of the result.
    std::string from = i % 100 == 0 ? "lead" + std::to_string(i / 100) + "@leads.example" : "news@shop.example";
    mail.emplace_back(message(received + "From: " + from + "\nSubject: old" + std::to_string(i)), before + i * 60);
  }
  for (int i = 0; i < total; ++i) {
    // Replies fall at 399, 799 and so on up to 19999, and i / 400 then runs from 0 to 49, so each
    // lead writes once.
    bool reply = i % 400 == 399;  // the last message is a reply too
    std::string subject = (reply ? "reply" : "n") + std::to_string(i);
    std::string from = reply ? "lead" + std::to_string(i / 400) + "@leads.example" : "news" + std::to_string(i % 7) + "@shop.example";
    if (reply) expected.insert(subject);
    // One message a minute from 01:00 UTC on 1 June; the last falls on 14 June at 22:19.
    mail.emplace_back(message(received + "From: " + from + "\nTo: tester@example.net\nSubject: " + subject), since + 3600 + i * 60);
  }
  // The date search goes by the server's internal date, which deliver_many() sets through the file
  // time. deliver() sets no time of its own, so its messages would all count as arriving now.
  server->deliver_many(mail);
  tolv::shell::ImapConfig cfg = server->config();
  std::vector<std::string> leads;
  for (int i = 0; i < 50; ++i) leads.push_back("lead" + std::to_string(i) + "@leads.example");
  tolv::shell::Known known{leads, {}, {}};

  auto started = std::chrono::steady_clock::now();
  auto r = imap_fetch(cfg, 0, 0, "01-Jun-2026", known, server->good_secrets());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(r) << r.error();
  std::set<std::string> found;
  for (const auto& m : r->messages) found.insert(m.subject);
  // Equality catches extras as well as gaps: an "old" subject from a known lead would fail here.
  EXPECT_EQ(found, expected);
  EXPECT_EQ(r->scanned, static_cast<uint32_t>(total));
  EXPECT_TRUE(found.count("reply19999"));
  // The time is printed and not asserted. A check that ran out of budget would show up above as
  // too small a scanned count.
  std::printf("one check of %d messages since the first run: %.1f s (budget %lld s)\n", total, seconds,
              static_cast<long long>(tolv::mail::kFetchBudget.count() / 1000));
  // Caught up: the next check reads nothing again.
  auto next = imap_fetch(cfg, r->lastUid, r->uidValidity, "01-Jun-2026", known, server->good_secrets());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->scanned, 0u);
}

TEST_F(ImapServer, SearchFromFindsEachMessageOnce) {
  server->deliver(message("From: Ann <ann@lead.example>\nSubject: a1"));
  server->deliver(message("From: other@else.example\nSubject: o1"));
  server->deliver(message("From: ann@lead.example\nSubject: a2"));
  // The second address is the first in another spelling, and the third isn't an address at all.
  // Neither may add a duplicate or make the call fail.
  auto r = imap_search_from(server->config(), {"ann@lead.example", " ANN@LEAD.EXAMPLE ", "no-at-sign"}, "1-Jan-2000",
                            server->good_secrets());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].subject, "a1");
  EXPECT_EQ((*r)[0].fromName, "Ann");
  EXPECT_EQ((*r)[1].subject, "a2");
  EXPECT_FALSE(server->any_seen());
}

TEST_F(ImapServer, ArgumentsThatCouldChangeACommandAreRefusedBeforeConnecting) {
  // No server listens here. If a command connected before checking its arguments, the error would
  // be about reaching the host and not the sentences expected below.
  tolv::shell::ImapConfig nowhere{"127.0.0.1", static_cast<uint16_t>(tolv::testing::free_port()), "tester"};
  const std::string bad_date = "The search date must be a day like 01-Jan-2025.";
  const std::string bad_address = "A search address can't contain quotes, backslashes or control characters.";
  struct Case {
    std::vector<std::string> addresses;
    std::string date;
    std::string expect;
  };
  // A line break would end the IMAP command and start another, a quote would close the quoted
  // address early, and a backslash at the end would escape the closing quote. Dates that are
  // merely malformed get the same answer as those with extra text.
  const Case cases[] = {
      {{"a@b.example"}, "01-Jan-2025 FROM x", bad_date},
      {{"a@b.example"}, "01-Jan-2025\r\nT9 LOGOUT", bad_date},
      {{"a@b.example"}, "2025-01-01", bad_date},
      {{"a@b.example"}, "01-Foo-2025", bad_date},
      {{"a@b.example"}, "", bad_date},
      {{"a\"@b.example"}, "01-Jan-2025", bad_address},
      {{"a@b.example\\"}, "01-Jan-2025", bad_address},
      {{"a@b.example\r\nT9 LOGOUT"}, "01-Jan-2025", bad_address},
  };
  for (const auto& c : cases) {
    auto r = imap_search_from(nowhere, c.addresses, c.date, server->good_secrets());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expect) << c.date;
  }
  // The date is checked even though a last UID is given, before the server's UIDVALIDITY can tell
  // which of the two will be used.
  auto f = imap_fetch(nowhere, 3, 1, "01-Jan-2025) (OR ALL", {}, server->good_secrets());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), bad_date);
  // The good forms reach the server.
  auto ok = imap_search_from(server->config(), {"x@y.example"}, "7-Feb-2025", server->good_secrets());
  EXPECT_TRUE(ok) << ok.error();
}

}  // namespace

// A server that disables LOGIN and takes only AUTHENTICATE (with the credentials in the first line, or
// after the server's go-ahead): the login uses what it offers.
TEST_F(ImapServer, LogsInWithAuthenticatePlainWhereLoginIsDisabled) {
  server->deliver(message("From: a@example.com\nSubject: one"));
  for (auto flags : {std::vector<std::string>{"--login-disabled"},
                     std::vector<std::string>{"--login-disabled", "--no-sasl-ir"}}) {
    SCOPED_TRACE(flags.size() == 1 ? "with SASL-IR" : "without SASL-IR");
    tolv::testing::ImapProxy proxy(*server, flags);
    // The host and port come from the proxy, while the passwords are still those of the Dovecot
    // behind it.
    auto ok = imap_test(proxy.config(), server->good_secrets());
    EXPECT_EQ(ok ? ok.value() : ok.error(), "Connected. Your inbox has 1 messages.");
    auto refused = imap_test(proxy.config(), server->secrets("not-the-password"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The mailbox refused the login: Authentication failed.");
  }
}

// The same commands against Courier IMAP (its SELECT names no UIDNEXT): the count, then a fetch by date and
// one from the last UID on.
TEST(ImapCourier, TestAndFetchReadTheMailbox) {
  tolv::testing::Courier courier;
  setenv("SSL_CERT_FILE", courier.ca().c_str(), 1);
  courier.deliver(message("From: Lead <lead@venue.example>\nSubject: Re: photos\nMessage-ID: <r1@venue.example>"));
  courier.deliver(message("From: someone@else.example\nSubject: unrelated"));
  auto test = imap_test(courier.config(), courier.good_secrets());
  EXPECT_EQ(test ? test.value() : test.error(), "Connected. Your inbox has 2 messages.");
  tolv::shell::Known known{{"lead@venue.example"}, {}, {}};
  auto all = imap_fetch(courier.config(), 0, 0, "01-Jan-2000", known, courier.good_secrets());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->scanned, 2u);
  ASSERT_EQ(all->messages.size(), 1u);
  // The id comes back without the angle brackets it has in the header.
  EXPECT_EQ(all->messages[0].messageId, "r1@venue.example");
  courier.deliver(message("From: lead@venue.example\nSubject: one more"));
  auto next = imap_fetch(courier.config(), all->lastUid, all->uidValidity, "01-Jan-2000", known, courier.good_secrets());
  ASSERT_TRUE(next) << next.error();
  // Only the new message counts; the one at lastUid, read by the first fetch, must not be counted
  // again.
  EXPECT_EQ(next->scanned, 1u);
  ASSERT_EQ(next->messages.size(), 1u);
  EXPECT_EQ(next->messages[0].subject, "one more");
}
