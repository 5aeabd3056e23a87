// Connecting: the host-key record, the wrong-protocol and TLS sentences, protocol choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "publish/commands.h"
#include "shell/base64.h"
#include "tests/publish/hosting_servers.h"

namespace tolv::publish {
namespace {

namespace fs = std::filesystem;
using testing::HostingServers;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

SftpConfig config_for(int port, std::optional<std::string> protocol) {
  auto& s = HostingServers::get();
  return SftpConfig{"127.0.0.1", static_cast<uint16_t>(port), s.user(), "site", std::move(protocol)};
}

// sshd logs through its children a moment after a connection ends: the log once it holds `line`.
std::string settled_log(const fs::path& log, const std::string& line) {
  EXPECT_TRUE(testing::wait_until([&] { return testing::read_file(log).find(line) != std::string::npos; },
                                  "\"" + line + "\" in " + log.filename().string(), [&] { return testing::read_file(log); }));
  return testing::read_file(log);
}

TEST(HostKey, RecordedAtFirstConnectionAndAChangedKeyIsRefusedBeforeThePassword) {
  auto& s = HostingServers::get();
  auto pw = s.password_source();
  int port = testing::free_port();
  auto key_a = s.new_host_key("key_a");
  auto key_b = s.new_host_key("key_b");
  auto log_a = s.scratch() / "sshd-a.log";
  auto log_b = s.scratch() / "sshd-b.log";
  fs::remove(s.known_hosts());
  auto cfg = config_for(port, "sftp");

  {
    auto server = s.spawn_sshd(port, key_a, log_a);
    auto first = sftp_test(cfg, pw);
    ASSERT_TRUE(first.ok()) << first.error();
    auto again = sftp_test(cfg, pw);
    ASSERT_TRUE(again.ok()) << again.error();
  }
  // The marker that the server saw a login attempt, shown where there were some.
  EXPECT_THAT(settled_log(log_a, "userauth-request"), HasSubstr("userauth-request"));
  std::string record = testing::read_file(s.known_hosts());
  std::string pub_a = testing::read_file(key_a.string() + ".pub");
  std::string blob_a = pub_a.substr(pub_a.find(' ') + 1);
  blob_a = blob_a.substr(0, blob_a.find(' '));
  EXPECT_EQ(record, "[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 " + blob_a + "\n");

  {
    // Same host and port, another key: refused, and the server never saw a login attempt.
    auto server = s.spawn_sshd(port, key_b, log_b);
    auto changed = sftp_test(cfg, pw);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), changed_host_key_sentence("127.0.0.1", static_cast<uint16_t>(port)));
    EXPECT_EQ(changed.kind(), tolv::ErrorKind::host_key_changed);  // what the hosting panel offers its button on
    EXPECT_THAT(changed.error(), HasSubstr("Settings → Hosting"));
    std::string log = settled_log(log_b, "Connection closed");  // its last line: what it says is all there is
    EXPECT_THAT(log, HasSubstr("kex"));  // the log does show the connection
    EXPECT_THAT(log, ::testing::Not(HasSubstr("userauth-request")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("password")));
    EXPECT_EQ(testing::read_file(s.known_hosts()), record);  // the old record stays

    // Typed with a scheme, the host is the same host: still refused.
    auto typed = cfg;
    typed.host = "sftp://127.0.0.1/";
    EXPECT_FALSE(sftp_test(typed, pw).ok());

    // Accepting the new key: the record of the host as typed (cleaned) is dropped and the next connection
    // records the new key; another port's record stays.
    std::ofstream(s.known_hosts(), std::ios::app) << "[127.0.0.1]:1 ssh-ed25519 AAAAkeep\n";
    auto blank = typed;
    blank.host = "  ";
    auto refused = sftp_forget_host_key(blank, s.known_hosts());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Fill in the host first.");
    ASSERT_TRUE(sftp_forget_host_key(typed, s.known_hosts()).ok());
    EXPECT_EQ(testing::read_file(s.known_hosts()), "[127.0.0.1]:1 ssh-ed25519 AAAAkeep\n");
    auto accepted = sftp_test(cfg, pw);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
  }
  EXPECT_THAT(testing::read_file(s.known_hosts()), ::testing::Not(HasSubstr(blob_a)));

  // Another port of the same host is another record.
  EXPECT_TRUE(sftp_test(config_for(s.sshd_port(), "sftp"), pw).ok());
  EXPECT_THAT(testing::read_file(s.known_hosts()), HasSubstr("[127.0.0.1]:" + std::to_string(s.sshd_port())));
}

TEST(Protocol, AnythingButLowerCaseFtpOrFtpsMeansSftp) {
  auto& s = HostingServers::get();
  int port = s.sshd_port();
  for (std::optional<std::string> p : {std::optional<std::string>("FTP"), std::optional<std::string>("sftp"),
                                       std::optional<std::string>(""), std::optional<std::string>("FTPS"),
                                       std::optional<std::string>()}) {
    auto r = sftp_test(config_for(port, p), s.password_source());
    EXPECT_TRUE(r.ok()) << p.value_or("(none)") << ": " << r.error();
  }
}

TEST(Protocol, SftpOnAnFtpPortFailsAtTheHandshake) {
  auto& s = HostingServers::get();
  int port = s.ftp_port();
  auto r = sftp_test(config_for(port, "sftp"), s.password_source());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("Port " + std::to_string(port) + " answered, but it isn't an SFTP server ("));
  EXPECT_THAT(r.error(), EndsWith("). This port speaks FTP: pick FTP with TLS as the connection type, or use your "
                                  "host's SFTP port."));
}

// A port that speaks another protocol than the one chosen is named at once, with the choice that fits it.
TEST(Protocol, APortThatSpeaksAnotherProtocolIsNamed) {
  auto& s = HostingServers::get();
  const std::string ssh = "This port speaks SSH: choose SFTP as the connection type, or use your host's FTP port. Port ";
  const std::string implicit = "This port speaks FTP with implicit TLS: choose FTP with implicit TLS as the connection type.";
  struct Case {
    const char* name;
    std::function<int()> port;
    const char* protocol;
    std::string starts;
  } cases[] = {
      {"FTP on an SSH port", [&] { return s.sshd_port(); }, "ftp", ssh},
      {"FTP with TLS on an SSH port", [&] { return s.sshd_port(); }, "ftps", ssh},
      {"implicit TLS on an SSH port", [&] { return s.sshd_port(); }, "ftps-implicit", ssh},
      {"FTP on an implicit-TLS port", [&] { return s.ftps_implicit_port(); }, "ftp", implicit},
      {"FTP with TLS on an implicit-TLS port", [&] { return s.ftps_implicit_port(); }, "ftps", implicit},
      {"implicit TLS on a plain FTP port", [&] { return s.ftp_port(); }, "ftps-implicit",
       "This port speaks FTP without TLS at first: choose FTP with TLS as the connection type, or use your host's "
       "port for implicit TLS (usually 990). Port "},
      {"SFTP on an implicit-TLS port", [&] { return s.ftps_implicit_port(); }, "sftp",
       "Port @ answered, but it isn't an SFTP server ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int port = c.port();
    std::string starts = c.starts;
    if (auto at = starts.find('@'); at != std::string::npos) starts.replace(at, 1, std::to_string(port));
    auto r = sftp_test(config_for(port, c.protocol), s.password_source());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith(starts));
    if (std::string(c.protocol) == "sftp") {
      EXPECT_THAT(r.error(), EndsWith("This port expects TLS from the first byte, as FTP with implicit TLS does "
                                      "(usually on port 990): pick FTP with implicit TLS as the connection type, or "
                                      "use your host's SFTP port."));
    }
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("Couldn't reach")));
  }
}

// FTP with implicit TLS is a connection type of its own: it logs in, writes and reads back.
TEST(Protocol, FtpWithImplicitTlsPublishesAndReadsBack) {
  auto& s = HostingServers::get();
  auto cfg = config_for(s.ftps_implicit_port(), "ftps-implicit");
  cfg.basePath = "implicit-site";
  auto tested = sftp_test(cfg, s.password_source());
  ASSERT_TRUE(tested.ok()) << tested.error();
  EXPECT_EQ(*tested, "Logged in and the Snapshot folder is reachable.");
  std::string page = "<p>implicit \xC3\xA6</p>\n";
  auto put = sftp_publish(cfg, {{"p/index.html", tolv::shell::base64_encode(page)}}, s.password_source());
  ASSERT_TRUE(put.ok()) << put.error();
  EXPECT_EQ(testing::read_file(s.home() / "implicit-site/p/index.html"), page);
  auto back = sftp_read(cfg, "p/index.html", 0, s.password_source());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->text, page);
}

// An account whose shell ends the external sftp-server: the login works and the subsystem never answers.
TEST(Protocol, AnAccountWithoutSftpIsNamedAfterTheLogin) {
  auto& s = HostingServers::get();
  int port = s.sshd_false_shell_port();
  auto cfg = config_for(port, "sftp");
  cfg.username = s.false_shell_user();
  auto r = sftp_test(cfg, s.password_source());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("Logged in, but the server didn't start SFTP for this account: ask your host to "
                                    "enable SFTP (internal-sftp) for it."));
  auto refused = sftp_test(cfg, [] { return Result<std::optional<std::string>>(std::optional<std::string>("nope")); });
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), StartsWith("Login failed: "));
}

// Each way an FTPS connection fails has its own sentence with what to do, then the server's or the TLS
// library's words. A host that seems to have no TLS may be someone removing it: plain FTP is never advised.
TEST(Tls, EachFtpsFailureHasItsOwnSentence) {
  auto& s = HostingServers::get();
  struct Case {
    std::string name;
    std::function<int()> port;
    std::string host;
    std::string ca;  // the trusted roots; the test CA when empty
    std::string starts;
    std::string advice;
  };
  const std::string trusted = "The secure (TLS) FTP connection to 127.0.0.1 couldn't be trusted, so nothing was sent: ";
  const std::vector<Case> cases = {
      {"a server without TLS", [&] { return s.ftp_port(); }, "127.0.0.1", "",
       "The host at 127.0.0.1 answered that it takes no secure (TLS) FTP connection, so nothing was sent.",
       "someone on this network may be removing the protection"},
      {"AUTH TLS answered 500", [&] { return s.scripted_ftp_port("refuse"); }, "127.0.0.1", "",
       "The host at 127.0.0.1 answered that it takes no secure (TLS) FTP connection, so nothing was sent.",
       "The server said: 500 AUTH not understood"},
      {"plain text after 234", [&] { return s.scripted_ftp_port("garbage"); }, "127.0.0.1", "",
       "The secure (TLS) FTP connection to 127.0.0.1 couldn't be set up, so nothing was sent: the TLS handshake broke off.",
       "A network filter or proxy may be in the way"},
      {"an expired certificate", [&] { return s.ftps_port_with("expired.pem"); }, "127.0.0.1", "",
       trusted + "its certificate has expired.", "Ask your host to renew their certificate."},
      {"a certificate for another name", [&] { return s.ftps_port_with("wrong-name.pem"); }, "127.0.0.1", "",
       trusted + "its certificate is for another name.", "which server name their certificate is for"},
      {"an untrusted certificate", [&] { return s.ftps_port(); }, "127.0.0.1", s.other_ca_file().string(),
       trusted + "its certificate isn't signed by an authority this computer trusts.", "someone may also be intercepting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config_for(c.port(), "ftps");
    cfg.host = c.host;
    if (!c.ca.empty()) ::setenv("SSL_CERT_FILE", c.ca.c_str(), 1);
    auto r = sftp_test(cfg, s.password_source());
    ::setenv("SSL_CERT_FILE", s.ca_file().c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith(c.starts));
    EXPECT_THAT(r.error(), HasSubstr(c.advice));
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("plain FTP")));
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("..")));
    // The server's or the library's own words come after the sentence.
    EXPECT_THAT(r.error(), ::testing::ContainsRegex("(The server said|The TLS library said): .+$"));
    if (c.name != "a certificate for another name") {
      EXPECT_THAT(r.error(), ::testing::Not(HasSubstr("server name")));
    }
  }

  // The certificate names localhost too.
  auto by_name = config_for(s.ftps_port(), "ftps");
  by_name.host = "localhost";
  auto ok = sftp_test(by_name, s.password_source());
  EXPECT_TRUE(ok.ok()) << ok.error();
}

TEST(Tls, PlainFtpOnAServerThatRequiresTlsIsALoginFailure) {
  auto& s = HostingServers::get();
  auto r = sftp_test(config_for(s.ftps_port(), "ftp"), s.password_source());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("Login failed: 530"));
}

TEST(Folder, TestAnswersWhenTheBaseFolderIsNotReachable) {
  auto& s = HostingServers::get();
  for (auto [protocol, port] : {std::pair<std::string, int>{"sftp", s.sshd_port()}, {"ftp", s.ftp_port()},
                                {"ftps", s.ftps_port()}}) {
    auto cfg = config_for(port, protocol);
    cfg.basePath = "/root/tolv-closed";  // root's home is closed to the test user
    auto r = sftp_test(cfg, s.password_source());
    ASSERT_FALSE(r.ok()) << protocol;
    EXPECT_THAT(r.error(), StartsWith("Logged in, but the folder isn't reachable: ")) << protocol;
    EXPECT_FALSE(fs::exists("/root/tolv-closed"));
  }
}

// In an SFTP chroot the root is the server's and closed to the login: a base folder there can't be made.
TEST(Folder, ABaseFolderInAClosedChrootRootIsNamed) {
  auto& s = HostingServers::get();
  auto cfg = config_for(s.sshd_chroot_port(), "sftp");
  cfg.basePath = "/newsite/pages";
  auto r = sftp_test(cfg, s.password_source());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Logged in, but the folder isn't reachable: the folder / isn't writable for this login, so newsite couldn't be made in it");
}

// The test writes a file where publishing writes and removes it again: a folder that is there but takes no
// file fails the test, and an empty base is the login folder.
TEST(Folder, TheTestWritesWherePublishingWrites) {
  auto& s = HostingServers::get();
  auto probes_in = [](const fs::path& dir) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().starts_with(".tolvandreksa-test-");
    return n;
  };
  struct Case {
    const char* name;
    std::function<int()> port;
    const char* protocol;
    const char* base;
    std::string expect;  // "ok", or the start of the failure
  } cases[] = {
      {"the chroot's root", [&] { return s.sshd_chroot_port(); }, "sftp", "/",
       "Logged in, but the folder takes no files: Couldn't write .tolvandreksa-test-"},
      {"an empty base over SFTP", [&] { return s.sshd_port(); }, "sftp", "", "ok"},
      {"an empty base over FTP", [&] { return s.ftp_port(); }, "ftp", "", "ok"},
      {"an empty base over FTP with TLS", [&] { return s.ftps_port(); }, "ftps", "", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config_for(c.port(), c.protocol);
    cfg.basePath = c.base;
    auto r = sftp_test(cfg, s.password_source());
    if (c.expect == "ok") {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, "Logged in and the Snapshot folder is reachable.");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error(), StartsWith(c.expect));
    }
    EXPECT_EQ(probes_in(s.home()), 0);
  }
}

TEST(Write, AFileThatCantBeCreatedAnswersCouldntWrite) {
  auto& s = HostingServers::get();
  for (auto [protocol, port] : {std::pair<std::string, int>{"sftp", s.sshd_port()}, {"ftp", s.ftp_port()}}) {
    auto cfg = config_for(port, protocol);
    cfg.basePath = "/root";
    auto r = sftp_publish(cfg, {{"x.html", "eA=="}}, s.password_source());
    ASSERT_FALSE(r.ok()) << protocol;
    EXPECT_THAT(r.error(), StartsWith("Couldn't write /root/x.html: ")) << protocol;
  }
}

}  // namespace
}  // namespace tolv::publish
