/*
 * Drives the HTTP bridge by operation name, as a page would, against servers on this machine. A
 * request takes two calls: fetch checks the arguments and answers a rid, then fetch_send takes
 * that rid and answers the status, headers, final url, a rid for the body and a body address. The
 * body is drained either by repeated fetch_read_body calls, which carry base64, or by opening the
 * address once as a ByteSource. Plain HTTP tests share two servers through the fixture, while the
 * TLS tests start their own with certificates made in a temporary folder. Test routes and the
 * extra root are set by free functions outside the bridge object, so they must not be left set for
 * the next test.
 */
#include "bridges/http.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/bridges/bridge_call.h"
#include "tests/bridges/http_server.h"
#include "webhost/bytes.h"

namespace {

using tolv::shell::Json;
using tolv::testing::call;
using tolv::testing::HttpServer;
using Piece = tolv::webhost::ByteSource::Piece;

// Byte i of the test server's pattern is i % 251: zero bytes included.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // 251 is prime, so the pattern never lines up with a power-of-two buffer, and a block lost or
  // repeated at such a boundary shows as wrong bytes. For n = 253 the last four bytes are 249,
  // 250, 0, 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string decode(const Json& chunk) {
  gsize n = 0;
  guchar* p = g_base64_decode(chunk["data"].get<std::string>().c_str(), &n);
  // The length has to come from n: the decoded bytes may include zeros, and a C string would end
  // at the first one.
  std::string s(reinterpret_cast<char*>(p), n);
  g_free(p);
  return s;
}

// The servers are static and last for the whole suite, but http is an ordinary member, so
// googletest makes a new bridge for each test.
class HttpBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new HttpServer();
    b_ = new HttpServer();
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // server that didn't start.
    ASSERT_TRUE(a_->ready());
    ASSERT_TRUE(b_->ready());
  }

  // fetch + fetch_send; the response, or the error text.
  tolv::testing::Answer send(const std::string& url, Json extra = Json::object()) {
    // extra is a copy, so the caller's object stays as it was; a url already in it is overwritten.
    extra["url"] = url;
    auto rid = call(http, "fetch", extra);
    // A refused fetch has no rid to send, so its error is handed back as the answer and fetch_send
    // isn't called.
    if (!rid.ok) return rid;
    return call(http, "fetch_send", {{"rid", rid.json()}});
  }
  // Reads the whole body, counting the reads that carried bytes.
  std::string read_all(const Json& response, int* pieces = nullptr) {
    std::string out;
    // The reply marked done is not decoded or counted: a body in two chunks takes three calls and
    // adds 2 to pieces.
    for (;;) {
      auto c = call(http, "fetch_read_body", {{"rid", response["rid"]}});
      EXPECT_TRUE(c.ok) << c.text;
      // EXPECT only records the failure, and a fatal assertion can't be used in a function that
      // returns a value. This return keeps the loop from repeating a failing call.
      if (!c.ok) return out;
      auto j = c.json();
      if (j["done"].get<bool>()) return out;
      out += decode(j);
      // Adds to the caller's counter without resetting it, so the caller has to start it at 0.
      if (pieces) ++*pieces;
    }
  }
  // Opens the body at the address fetch_send answered, as the window does for the page.
  tolv::Result<std::shared_ptr<tolv::webhost::ByteSource>> open_bytes(const std::string& address) {
    auto target = tolv::webhost::parse_bytes_address(address);
    // A parse failure comes back through the same Result as a refusal by the bridge, so callers
    // check one kind of error.
    if (!target) return target.failure();
    // No responder is set: the source or the refusal is the return value of http.open_bytes.
    tolv::webhost::BridgeCall c;
    c.bridge = target->bridge;
    c.op = target->op;
    c.args = target->args;
    return http.open_bytes(c);
  }
  // What read_bytes gathered. pieces leaves out the final piece, the one that marks the end or the
  // failure.
  struct BytesRead {
    std::string bytes;
    std::optional<std::string> error;  // set when the body failed; `bytes` holds what came before
    int pieces = 0;
  };
  // Reads the source to its end or failure, piece by piece.
  static BytesRead read_bytes(tolv::webhost::ByteSource& source) {
    BytesRead out;
    for (;;) {
      // The callback shares ownership of the promise, so a piece that arrives after the wait below
      // has given up still finds it alive. A promise takes one value, hence a new one for each
      // read.
      auto got = std::make_shared<std::promise<Piece>>();
      auto f = got->get_future();
      source.read([got](Piece p) { got->set_value(std::move(p)); });
      // The bounded wait turns a source that never answers into a reported error instead of a hung
      // test.
      if (f.wait_for(tolv::testing::kPatience) != std::future_status::ready) {
        out.error = "(no piece in time)";
        return out;
      }
      auto p = f.get();
      if (p.error) out.error = p.error;
      // Checked before the append: bytes are taken only from pieces that mark neither an end nor
      // an error.
      if (p.end || p.error) return out;
      out.bytes += p.bytes;
      ++out.pieces;
    }
  }
  static std::string header(const Json& response, const std::string& name) {
    // Returns the first match and compares case exactly, so names are passed in the lower case the
    // response uses. A missing header and one with an empty value both give an empty string.
    for (const auto& h : response["headers"])
      if (h[0] == name) return h[1];
    return "";
  }

  static HttpServer* a_;
  static HttpServer* b_;
  tolv::webhost::Bridge http = tolv::bridges::make_http_bridge();
};
HttpServer* HttpBridge::a_ = nullptr;
HttpServer* HttpBridge::b_ = nullptr;

TEST_F(HttpBridge, AnswersStatusHeadersAndBody) {
  auto r = send(a_->url("/status/404"));
  // An HTTP error status is still an answer: ok stays true for a 404, and the code is found in
  // status.
  ASSERT_TRUE(r.ok) << r.text;
  auto res = r.json();
  EXPECT_EQ(res["status"], 404);
  EXPECT_EQ(res["statusText"], "Not Found");
  EXPECT_EQ(res["url"], a_->url("/status/404"));
  EXPECT_EQ(header(res, "content-type"), "text/plain");
  int both = 0;
  // Each comparison adds 0 or 1, so two headers merged into one entry would give 1.
  for (const auto& h : res["headers"]) both += h[0] == "x-test";
  EXPECT_EQ(both, 2);  // repeated headers stay apart
  EXPECT_EQ(read_all(res), "status 404");

  // Method, headers and body reach the server as given.
  r = send(a_->url("/headers"), {{"method", "post"},
                                 {"headers", Json::array({Json::array({"Content-Type", "application/json"}),
                                                          Json::array({"X-One", "1"})})},
                                 {"body", R"({"q":"é"})"}});
  ASSERT_TRUE(r.ok) << r.text;
  auto echo = Json::parse(read_all(r.json()));
  // The method was given as "post"; the bridge puts it in upper case before sending.
  EXPECT_EQ(echo["method"], "POST");
  // The é takes two bytes in UTF-8, so this body is 9 characters but 10 bytes. A length counted in
  // characters would lose the closing brace.
  EXPECT_EQ(echo["body"], R"({"q":"é"})");
  EXPECT_EQ(echo["headers"]["content-type"], "application/json");
  EXPECT_EQ(echo["headers"]["x-one"], "1");
  EXPECT_NE(echo["headers"]["user-agent"].get<std::string>().find("TOLVANDREKSA"), std::string::npos);
}

TEST_F(HttpBridge, TestRoutesSendARealNameToTheLoopbackPortOnly) {
  const std::string port = std::to_string(a_->port());
  // The second entry aims off the machine and the third is no entry: both are dropped.
  tolv::bridges::set_connect_to_for_tests(" api.example.invalid:80:127.0.0.1:" + port +
                                          ",far.example.invalid:80:10.1.2.3:" + port + ",junk");
  // No port in the url means 80, which is what the route matches. Names under .invalid are
  // reserved and don't resolve, so an answer proves the route was used.
  auto r = send("http://api.example.invalid/headers?x=1");
  ASSERT_TRUE(r.ok) << r.text;
  auto echo = Json::parse(read_all(r.json()));
  // Only the connection is rerouted: the Host header, the path and the reported url keep the name
  // that was asked for.
  EXPECT_EQ(echo["host"], "api.example.invalid");
  EXPECT_EQ(echo["path"], "/headers?x=1");
  EXPECT_EQ(r.json()["url"], "http://api.example.invalid/headers?x=1");
  // With its route dropped, this name has to be looked up and can't be found. The timeout keeps
  // the failing attempt short.
  auto far = send("http://far.example.invalid/headers", {{"connectTimeout", 3000}});
  EXPECT_FALSE(far.ok) << far.text;
  EXPECT_NE(far.text.find("far.example.invalid"), std::string::npos) << far.text;
  // The setter replaces the earlier list, so the request that was answered above has to fail now.
  tolv::bridges::set_connect_to_for_tests("");
  EXPECT_FALSE(send("http://api.example.invalid/headers", {{"connectTimeout", 3000}}).ok);
}

TEST_F(HttpBridge, FollowsRedirectsToTheFinalAddress) {
  const auto target = b_->url("/status/201");
  auto r = send(a_->url("/redirect?to=" + target));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.json()["status"], 201);
  // The reported url is the last address reached, on the other server, not the one the page asked
  // for.
  EXPECT_EQ(r.json()["url"], target);
  EXPECT_EQ(read_all(r.json()), "status 201");

  // 303 turns a POST into a GET without its body; 307 keeps both.
  r = send(a_->url("/redirect?code=303&to=/headers"), {{"method", "POST"}, {"body", "form=1"}});
  ASSERT_TRUE(r.ok) << r.text;
  auto echo = Json::parse(read_all(r.json()));
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["body"], "");
  r = send(a_->url("/redirect?code=307&to=/headers"), {{"method", "POST"}, {"body", "form=1"}});
  echo = Json::parse(read_all(r.json()));
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "form=1");

  // A redirect out of the scope is refused.
  r = send(a_->url("/redirect?to=ftp://127.0.0.1/file"));
  // The first url passes the check in fetch. The target is known only once the server has
  // answered, so the scope is checked again while redirects are followed, and the refusal comes
  // from fetch_send.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "url not allowed on the configured scope: ftp://127.0.0.1/file");
}

TEST_F(HttpBridge, CredentialHeadersStayWithTheirHost) {
  const Json headers = Json::array({Json::array({"X-Goog-Api-Key", "k-123"}), Json::array({"Authorization", "Bearer t"}),
                                    Json::array({"Accept", "application/json"})});
  // kept tells whether the two credential headers should still be there after the redirect to this
  // address.
  struct Case {
    std::string to;
    bool kept;
  };
  const Case cases[] = {
      {a_->url("/headers"), true},               // same host and port
      {b_->url("/headers"), false},              // another port
      {a_->url("/headers", "localhost"), false}, // another host name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto r = send(a_->url("/redirect?to=" + c.to), {{"headers", headers}});
    ASSERT_TRUE(r.ok) << r.text;
    auto echo = Json::parse(read_all(r.json()));
    EXPECT_EQ(echo["headers"].contains("x-goog-api-key"), c.kept);
    EXPECT_EQ(echo["headers"].contains("authorization"), c.kept);
    // An ordinary header survives in all three cases: only the credentials are taken out, not the
    // whole list.
    EXPECT_EQ(echo["headers"]["accept"], "application/json");
  }
}

TEST_F(HttpBridge, StreamsALargeBodyInChunks) {
  // 24 shifted left by 20 is 25165824 bytes, and more than one read must be needed to carry them.
  const size_t n = 24u << 20;
  auto r = send(a_->url("/bytes?n=" + std::to_string(n)));
  ASSERT_TRUE(r.ok) << r.text;
  int pieces = 0;
  auto body = read_all(r.json(), &pieces);
  ASSERT_EQ(body.size(), n);
  EXPECT_GT(pieces, 1);
  // Samples 6140 offsets instead of every byte. 4099 % 251 is 83, so neighbouring samples expect
  // different values: 0, 83, 166, 249, 81. The cast matters because a signed char would turn
  // values above 127 negative.
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
  // The finished body is gone.
  EXPECT_FALSE(call(http, "fetch_read_body", {{"rid", r.json()["rid"]}}).ok);
}

TEST_F(HttpBridge, HandsTheBodyOverAsBytesAndConfirmsItsEnd) {
  // Larger than a piece and a whole number of none (the bridge's, curl's, the server's pattern).
  const size_t n = (3u << 20) + 7;
  auto r = send(a_->url("/bytes?n=" + std::to_string(n)));
  ASSERT_TRUE(r.ok) << r.text;
  auto source = open_bytes(r.json()["body"]);
  ASSERT_TRUE(source) << source.error();
  auto got = read_bytes(**source);
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_GT(got.pieces, 1);
  ASSERT_EQ(got.bytes.size(), n);
  // Compared as a bool, so a mismatch prints this sentence and not two strings of 3 MB each.
  EXPECT_TRUE(got.bytes == pattern(n)) << "the bytes differ from what was sent";
  // The page's last call confirms the end and frees the request.
  auto last = call(http, "fetch_read_body", {{"rid", r.json()["rid"]}});
  ASSERT_TRUE(last.ok) << last.text;
  EXPECT_EQ(last.json()["done"], true);
  EXPECT_FALSE(call(http, "fetch_read_body", {{"rid", r.json()["rid"]}}).ok);
}

TEST_F(HttpBridge, ABodyAddressOpensOnceAndOnlyWithItsKey) {
  auto r = send(a_->url("/status/200"));
  ASSERT_TRUE(r.ok) << r.text;
  const std::string address = r.json()["body"];
  // Index of the key's first character, 4 past the start of "key=". Cutting the address there
  // leaves "key=" with no key after it.
  const auto key_at = address.find("key=") + 4;
  std::string wrong = address;
  // Changes one character and keeps the length, and the result always differs: a key starting with
  // a now starts with b, and one starting with 7 now starts with a.
  wrong[key_at] = wrong[key_at] == 'a' ? 'b' : 'a';
  struct Case {
    std::string address;
    std::string refusal;  // empty: opens
  };
  // The order matters. The two bad addresses come first and must not use up the real one; the
  // third case opens it, and the fourth shows that it opens only once.
  const Case cases[] = {
      {address.substr(0, key_at), "This body address is not valid."},
      {wrong, "This body address is not valid."},
      {address, ""},
      {address, "This body address is not valid."},  // spent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto source = open_bytes(c.address);
    if (c.refusal.empty()) {
      ASSERT_TRUE(source) << source.error();
      EXPECT_EQ(read_bytes(**source).bytes, "status 200");
    } else {
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error(), c.refusal);
    }
  }
}

TEST_F(HttpBridge, ABodyReadAsBytesFailsAsTheTransferFailed) {
  // error_start is matched as a beginning, because the words that follow a network failure come
  // from elsewhere and may vary.
  struct Case {
    std::string path;
    std::string error_start;
  };
  const Case cases[] = {
      // The connection closes halfway through the announced length.
      {"/bytes?n=3000000&cut=1500000", "The request to 127.0.0.1 failed: "},
      // A redirect off the permission list's scope: nothing of the body comes at all.
      {"/redirect?to=ftp://127.0.0.1/file", "url not allowed on the configured scope: ftp://127.0.0.1/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto rid = call(http, "fetch", {{"url", a_->url(c.path)}});
    // Both addresses are allowed as written, so neither case may fail before fetch_send.
    ASSERT_TRUE(rid.ok) << rid.text;
    auto sent = tolv::testing::start(http, "fetch_send", {{"rid", rid.json()}});
    ASSERT_EQ(sent.wait_for(tolv::testing::kPatience), std::future_status::ready);
    auto answer = sent.get();
    // Refused before any body: the page never gets an address to read.
    if (!answer.ok) {
      // rfind with position 0 can match only at the start, so a result of 0 means the text begins
      // with error_start.
      EXPECT_EQ(answer.text.rfind(c.error_start, 0), 0u) << answer.text;
      continue;
    }
    auto source = open_bytes(answer.json()["body"]);
    ASSERT_TRUE(source) << source.error();
    auto got = read_bytes(**source);
    // A cut transfer must not look like a normal end, or the page would take half a body for a
    // whole one.
    ASSERT_TRUE(got.error) << "ended as a success after " << got.bytes.size() << " bytes";
    EXPECT_EQ(got.error->rfind(c.error_start, 0), 0u) << *got.error;
    EXPECT_LE(got.bytes.size(), 1500000u);
    // What came before the failure must be a correct beginning of the body, however many bytes
    // that was.
    EXPECT_TRUE(got.bytes == pattern(got.bytes.size()));
    // The page's last call names the same failure.
    auto last = call(http, "fetch_read_body", {{"rid", answer.json()["rid"]}});
    EXPECT_FALSE(last.ok);
    EXPECT_EQ(last.text, *got.error);
  }
}

TEST_F(HttpBridge, CancelsRequestsAndBodies) {
  // A body dropped after the first piece.
  auto r = send(a_->url("/drip"));
  ASSERT_TRUE(r.ok) << r.text;
  auto first = call(http, "fetch_read_body", {{"rid", r.json()["rid"]}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(decode(first.json()), "drop ");
  // Started without waiting for its answer, so that a read is outstanding when the cancel arrives.
  auto pending = tolv::testing::start(http, "fetch_read_body", {{"rid", r.json()["rid"]}});
  EXPECT_TRUE(call(http, "fetch_cancel_body", {{"rid", r.json()["rid"]}}).ok);
  ASSERT_EQ(pending.wait_for(tolv::testing::kPatience), std::future_status::ready);
  auto late = pending.get();  // either the piece that was on its way, or the cancellation
  if (!late.ok) {
    EXPECT_EQ(late.text, "Request cancelled");
  }
  // Whichever way the pending read ended, the cancelled body can't be read again.
  EXPECT_FALSE(call(http, "fetch_read_body", {{"rid", r.json()["rid"]}}).ok);

  // A request whose answer never comes, aborted while it waits.
  auto rid = call(http, "fetch", {{"url", a_->url("/hang")}}).json();
  // fetch_send has to run in the background here, since the cancel below uses the same rid while
  // the request waits.
  auto sent = tolv::testing::start(http, "fetch_send", {{"rid", rid}});
  // Shows that no answer comes while the server holds the request.
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(call(http, "fetch_cancel", {{"rid", rid}}).ok);
  ASSERT_EQ(sent.wait_for(tolv::testing::kPatience), std::future_status::ready);
  auto a = sent.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // well before the server's minute

  // Cancelled before it was sent.
  rid = call(http, "fetch", {{"url", a_->url("/status/200")}}).json();
  EXPECT_TRUE(call(http, "fetch_cancel", {{"rid", rid}}).ok);
  EXPECT_FALSE(call(http, "fetch_send", {{"rid", rid}}).ok);

  // A body read as bytes that the page lets go of: the transfer stops, and the page's last call says so.
  r = send(a_->url("/drip"));
  ASSERT_TRUE(r.ok) << r.text;
  auto source = open_bytes(r.json()["body"]);
  ASSERT_TRUE(source) << source.error();
  (*source)->cancel();
  // Letting go of the source doesn't forget the request at once: the rid still answers this call,
  // with a failure and not with done.
  auto after = call(http, "fetch_read_body", {{"rid", r.json()["rid"]}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.text, "Request cancelled");
}

TEST_F(HttpBridge, RefusesWhatItMayNotSend) {
  struct Case {
    Json args;
    std::string error;
  };
  // The line break in X-Evil would otherwise start a second header line in the request. "GET /x"
  // is reported as "GET /X" because the method is put in upper case before it is checked.
  const Case cases[] = {
      {{{"url", "ftp://127.0.0.1/x"}}, "url not allowed on the configured scope: ftp://127.0.0.1/x"},
      {{{"url", "file:///etc/passwd"}}, "url not allowed on the configured scope: file:///etc/passwd"},
      {{{"url", a_->url("/")}, {"headers", Json::array({Json::array({"X-Evil", "a\r\nHost: b"})})}},
       "The header X-Evil has a line break in its value."},
      {{{"url", a_->url("/")}, {"method", "GET /x"}}, "Invalid method: GET /X"},
      {Json::object(), "invalid args `url` for command `fetch`: command fetch missing required key url"},
  };
  for (const auto& c : cases) {
    // Only fetch is called: these are refused before there is a rid to send.
    auto a = call(http, "fetch", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.text, c.error);
  }
  // Nobody listening: a network failure naming only the host.
  auto r = send("http://127.0.0.1:" + std::to_string(tolv::testing::free_port()) + "/secret?key=k-123");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("The request to 127.0.0.1 failed: ", 0), 0u) << r.text;
  // The query carries a key, which must not be repeated in an error text.
  EXPECT_EQ(r.text.find("k-123"), std::string::npos);
}

TEST(HttpBridgeTls, TrustsTheBuiltInRootsAndTheTestRootOnly) {
  tolv::testing::TempDir dir;
  ASSERT_TRUE(tolv::testing::make_test_ca(dir.path()));
  HttpServer tls(dir / "server.pem", dir / "server.key");
  ASSERT_TRUE(tls.ready());
  auto http = tolv::bridges::make_http_bridge();
  auto send = [&](const std::string& url) {
    auto rid = call(http, "fetch", {{"url", url}});
    return call(http, "fetch_send", {{"rid", rid.json()}});
  };
  tolv::bridges::set_extra_root_for_tests("");
  // The server's certificate is signed by the test's own authority, which isn't among the trusted
  // roots at this point.
  auto refused = send(tls.url("/status/200"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("The secure connection to 127.0.0.1 couldn't be trusted, so nothing was sent: its "
                               "certificate isn't signed by an authority this computer trusts.", 0), 0u)
      << refused.text;

  // The bridge already exists and has refused this server once, yet the new root applies to its
  // next request.
  tolv::bridges::set_extra_root_for_tests(tolv::testing::read_file(dir / "ca.pem"));
  // The certificate has to hold for both names, since a trusted signer alone doesn't satisfy the
  // host name check.
  for (const auto* host : {"127.0.0.1", "localhost"}) {
    auto ok = send(tls.url("/status/200", host));
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.json()["status"], 200);
  }
  // The root isn't part of the bridge object, so it would otherwise carry over into later tests.
  tolv::bridges::set_extra_root_for_tests("");
}

// Each way TLS fails gets its own sentence and advice, then the library's words, never its words alone.
TEST(HttpBridgeTls, EachTlsFailureHasItsOwnSentence) {
  tolv::testing::TempDir dir;
  ASSERT_TRUE(tolv::testing::make_test_ca(dir.path()));
  ASSERT_TRUE(tolv::testing::make_expired_certificate(dir.path()));
  HttpServer expired(dir / "expired.pem", dir / "server.key");
  // Speaks plain HTTP but is addressed with https below, so its reply to the handshake isn't TLS.
  HttpServer plain;
  ASSERT_TRUE(expired.ready());
  ASSERT_TRUE(plain.ready());
  auto http = tolv::bridges::make_http_bridge();
  // With the test root trusted, the date is what is wrong with the expired certificate, and the
  // answer can't be the one about an unknown authority.
  tolv::bridges::set_extra_root_for_tests(tolv::testing::read_file(dir / "ca.pem"));
  struct Case {
    std::string name, url, sentence;
  } cases[] = {
      {"an expired certificate", expired.url("/status/200"),
       "The secure connection to 127.0.0.1 couldn't be trusted, so nothing was sent: its certificate has expired. The "
       "service has to renew it; try again later. The TLS library said: "},
      {"a server that doesn't speak TLS", "https://127.0.0.1:" + std::to_string(plain.port()) + "/status/200",
       "The secure connection to 127.0.0.1 couldn't be set up, so nothing was sent: the TLS handshake broke off. A "
       "network filter or proxy may be in the way; try another network. The TLS library said: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rid = call(http, "fetch", {{"url", c.url}});
    auto r = call(http, "fetch_send", {{"rid", rid.json()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.sentence, 0), 0u) << r.text;
    EXPECT_GT(r.text.size(), c.sentence.size()) << r.text;  // the library's words follow
  }
  tolv::bridges::set_extra_root_for_tests("");
}

// A peer that resets the connection during the handshake, or in the middle of an answer: the sentences of
// their siblings with the library's words after, never those words alone.
TEST(HttpBridgeTls, AConnectionCutDuringTlsIsWorded) {
  tolv::testing::TempDir dir;
  ASSERT_TRUE(tolv::testing::make_test_ca(dir.path()));
  const std::string script = (dir / "cut.py").string();
  // Lingering switched on with a time of 0 makes close send a reset instead of an orderly end. In
  // handshake mode the server resets after the client's first bytes; in answer mode it completes
  // the handshake, announces 100000 bytes, sends 1000 and then resets.
  tolv::testing::write_file(script, R"PY(
import socket, ssl, struct, sys
port, mode = int(sys.argv[1]), sys.argv[2]
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(sys.argv[3], sys.argv[4])
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port)); srv.listen(4)
while True:
    c, _ = srv.accept()
    s = c
    try:
        if mode == "handshake":
            c.recv(4096)
        else:
            s = ctx.wrap_socket(c, server_side=True)
            s.recv(4096)
            s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except Exception:
        pass
    s.close()
)PY");
  auto http = tolv::bridges::make_http_bridge();
  tolv::bridges::set_extra_root_for_tests(tolv::testing::read_file(dir / "ca.pem"));
  // mode is passed to the script and picks the point where it cuts the connection.
  struct Case {
    const char* mode;
    std::string sentence;
  } cases[] = {
      {"handshake",
       "The secure connection to 127.0.0.1 couldn't be set up, so nothing was sent: the TLS handshake broke off. A "
       "network filter or proxy may be in the way; try another network. The TLS library said: "},
      {"answer",
       "The secure connection to 127.0.0.1 broke off during the transfer. A network filter or proxy may be in the "
       "way; try another network. The TLS library said: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    int port = tolv::testing::free_port();
    tolv::testing::ChildProcess server({"/usr/bin/python3", script, std::to_string(port), c.mode,
                                        (dir / "server.pem").string(), (dir / "server.key").string()});
    // The script accepts connections in a loop and swallows their errors, so one made only to
    // probe the port wouldn't use up the server.
    ASSERT_TRUE(tolv::testing::wait_for_port(port));
    auto rid = call(http, "fetch", {{"url", "https://127.0.0.1:" + std::to_string(port) + "/"}});
    auto r = call(http, "fetch_send", {{"rid", rid.json()}});
    // Cut in the middle of the body: the answer has come, and the failure meets the body's reader.
    Json body_rid = r.ok ? r.json()["rid"] : Json();
    // Skipped when fetch_send itself failed, as in handshake mode. Otherwise it reads until a call
    // fails; the limit of 1000 keeps a body that never fails from looping forever.
    for (int reads = 0; r.ok && reads < 1000; ++reads) {
      r = call(http, "fetch_read_body", {{"rid", body_rid}});
      ASSERT_FALSE(r.ok && r.json()["done"].get<bool>()) << "the cut body read as complete";
    }
    EXPECT_FALSE(r.ok);
    // In both modes r now holds the failing answer, from fetch_send or from the last read.
    EXPECT_EQ(r.text.rfind(c.sentence, 0), 0u) << r.text;
    EXPECT_GT(r.text.size(), c.sentence.size()) << r.text;
  }
  tolv::bridges::set_extra_root_for_tests("");
}

}  // namespace
