// The shared TLS stream against a scripted peer: line and literal reading, closing, trust settings.
#include <gtest/gtest.h>

#include "mail/tls_stream.h"
#include "tests/mail/mail_fixture.h"

namespace tolv::mail {
namespace {

using namespace tolv::mail::test;

// Checks TlsStream against a child Python server that sends a fixed payload over plain TCP or TLS
// and can close afterwards. Each test starts its own peer, connects with the short-line options
// from quick(), then reads results together with failure(), which tells a timeout, a closed peer
// and a protocol limit apart. Connect failures leave no stream to ask, so those tests pass a
// StreamFailure pointer instead. The trust test works through process-wide environment variables,
// so it must put them back.
class ScriptPeer {
 public:
  ScriptPeer(const std::string& payload, bool tls, bool close_after) {
    auto& ca = TestCa::get();
    port_ = tolv::testing::free_port();
    tolv::testing::write_file(dir_ / "payload", payload);
    std::vector<std::string> argv = {python(),
                                     (fs::path(TOLV_SOURCE_DIR) / "tests/servers/tls/script_server.py").string(),
                                     "--port", std::to_string(port_), "--cert", ca.good_cert.string(), "--key",
                                     ca.good_key.string(), "--payload", (dir_ / "payload").string()};
    if (tls) argv.push_back("--tls");
    if (close_after) argv.push_back("--close");
    proc_ = std::make_unique<ChildProcess>(argv, dir_ / "peer.log");
    // A constructor can't use ASSERT, so a peer that never listens is recorded here with its log
    // and the test runs on to its own connect check.
    if (!tolv::testing::wait_for_port(port_)) ADD_FAILURE() << tolv::testing::read_file(dir_ / "peer.log");
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  // Declared before proc_, so the child object is destroyed before the directory that holds its
  // payload and log.
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

StreamOptions quick() {
  StreamOptions o;
  o.connect_timeout = tolv::testing::kPatience;
  o.io_timeout = tolv::testing::kPatience;
  // Small enough that a long echoed line overruns it, while the short replies fit.
  o.max_line = 64;
  return o;
}

TEST(TlsStream, LinesLiteralsAndAClosedPeer) {
  for (bool tls : {false, true}) {
    // The payload mixes CRLF and bare LF endings and stops without one, so the close falls inside
    // the last line.
    ScriptPeer peer("* hello\r\nbare lf\nlit {5}\r\nAB\r\nCrest\r\npartial", tls, true);
    auto s = tls ? TlsStream::connect_tls("localhost", peer.port(), quick())
                 : TlsStream::connect_plain("localhost", peer.port(), quick());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->is_tls(), tls);
    EXPECT_EQ(*s->read_line(), "* hello");
    EXPECT_EQ(*s->read_line(), "bare lf");
    EXPECT_EQ(*s->read_line(), "lit {5}");
    // To read_line the {5} is plain text; the caller passes the count. The five bytes are A, B,
    // CR, LF, C, so the literal crosses a line break and leaves "rest" for the next read.
    EXPECT_EQ(*s->read_exact(5), "AB\r\nC");
    EXPECT_EQ(*s->read_line(), "rest");
    auto cut = s->read_line();  // the peer closes in the middle of a line
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "the server closed the connection");
    EXPECT_EQ(s->failure(), StreamFailure::closed);
  }
}

TEST(TlsStream, WritesAndStartTls) {
  ScriptPeer peer("ready\r\n", true, false);
  auto s = TlsStream::connect_tls("127.0.0.1", peer.port(), quick());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s->read_line(), "ready");
  // A wait that times out leaves the stream usable (an IMAP IDLE wait relies on that).
  s->set_io_timeout(std::chrono::milliseconds(300));
  // The peer has sent its one line and stays open, so nothing arrives within the 300 ms.
  auto quiet = s->read_line();
  ASSERT_FALSE(quiet);
  EXPECT_EQ(s->failure(), StreamFailure::timeout);
  s->set_io_timeout(tolv::testing::kPatience);
  ASSERT_TRUE(s->write_all("ping\r\n"));
  EXPECT_EQ(*s->read_line(), "echo:ping");
  // Far more than one TLS record holds (16384 bytes), so write_all has to carry it across at least
  // 13 records.
  std::string big(200000, 'x');
  ASSERT_TRUE(s->write_all("one\r\n" + big + "\r\n"));
  EXPECT_EQ(*s->read_line(), "echo:one");
  auto too_long = s->read_line();  // over max_line
  ASSERT_FALSE(too_long);
  EXPECT_EQ(s->failure(), StreamFailure::io);
  // Upgrading an encrypted stream again is refused.
  EXPECT_FALSE(s->start_tls());
}

TEST(TlsStream, TrustComesOnlyFromTheNamedCertificates) {
  auto& ca = TestCa::get();
  ScriptPeer peer("hi\r\n", true, true);
  TempDir hashed, empty;
  // OpenSSL finds certificates in a directory by hash-named links, so the copied ca.pem would be
  // missed without the rehash.
  ASSERT_EQ(tolv::testing::run_shell("cp '" + ca.ca.string() + "' '" + hashed.path().string() +
                                     "/ca.pem' && openssl rehash '" + hashed.path().string() + "' >/dev/null 2>&1"),
            0);
  // Must outlive the cases, since the last one keeps a pointer into this string.
  std::string file = ca.ca.string();
  struct Case {
    const char* file;
    std::string dir;
    bool trusted;
    StreamFailure why;  // when not trusted: the certificate refused, or no trust to check it with
  } cases[] = {{nullptr, hashed.path().string(), true, StreamFailure::none},
               {nullptr, empty.path().string(), false, StreamFailure::certificate},
               {"/nonexistent/ca.pem", "", false, StreamFailure::tls},
               {file.c_str(), "", true, StreamFailure::none}};
  // Each case sets or clears both variables, so nothing carries over from the case before. An
  // empty directory still reaches the certificate check and fails there, while a missing file
  // fails as tls.
  for (const auto& c : cases) {
    if (c.file) ::setenv("SSL_CERT_FILE", c.file, 1);
    else ::unsetenv("SSL_CERT_FILE");
    if (!c.dir.empty()) ::setenv("SSL_CERT_DIR", c.dir.c_str(), 1);
    else ::unsetenv("SSL_CERT_DIR");
    StreamFailure why = StreamFailure::none;
    auto s = TlsStream::connect_tls("localhost", peer.port(), quick(), &why);
    EXPECT_EQ(bool(s), c.trusted) << (c.file ? c.file : c.dir) << ": " << (s ? "" : s.error());
    if (!c.trusted) {
      EXPECT_EQ(why, c.why);
    }
  }
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

TEST(TlsStream, ConnectFailuresHaveTheirKind) {
  StreamFailure why = StreamFailure::none;
  // The .invalid domain is reserved and never resolves, so this ends before any connection.
  auto s = TlsStream::connect_plain("no-such-host.invalid", 25, quick(), &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(why, StreamFailure::resolve);
  // The port was just found free, so nothing is expected to listen there.
  s = TlsStream::connect_tls("127.0.0.1", static_cast<uint16_t>(tolv::testing::free_port()), quick(), &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(why, StreamFailure::connect);
  s = TlsStream::connect_tls("", 25, quick(), &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(why, StreamFailure::tls);
  EXPECT_EQ(s.error(), "the server name is empty");
}

}  // namespace
}  // namespace tolv::mail
