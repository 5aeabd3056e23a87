/*
 * Runs the sign-in listener against real HTTP requests and checks which ones it turns away, which
 * one ends the wait and what the caller gets back. Signin starts the wait on a second thread and
 * returns once the address to open is known; a test cuts the port out of that address, sends
 * requests with curl_get, and then collects the result from the future. Failures that need no
 * request call run_loopback directly with an opener of their own. The last tests cover percent
 * decoding and the fixed calendar error.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "schedule/commands.h"
#include "tests/support/testsupport.h"

using namespace std::chrono_literals;
using tolv::schedule::LoopbackResult;
using tolv::Result;

namespace {

// The status stays text because curl writes 000 when no response came, and exit is then not zero.
struct Answer {
  int exit = -1;
  std::string status, body;
};

// A real HTTP client plays the browser coming back from the sign-in page.
Answer curl_get(const std::string& url) {
  tolv::testing::TempDir tmp;
  auto body = tmp / "body";
  auto status = tmp / "status";
  // The proxy switch keeps a proxy set in the environment from taking loopback requests. The
  // status code goes to standard output and from there into its own file, apart from the body.
  // Single quotes keep the shell from acting on the & in a query, so the address itself must not
  // contain one.
  std::string cmd = "curl -s --noproxy '*' --max-time 10 -o '" + body.string() + "' -w '%{http_code}' '" + url +
                    "' > '" + status.string() + "'";
  Answer a;
  a.exit = tolv::testing::run_shell(cmd);
  a.status = tolv::testing::read_file(status);
  a.body = tolv::testing::read_file(body);
  return a;
}

// Runs the wait on its own thread; the "browser" hands over the address it was asked to open.
struct Signin {
  // Declared before result on purpose: members are destroyed in reverse, and the future from
  // std::async blocks until its thread ends, so the promise outlives the opener that uses it.
  std::promise<std::string> opened;
  std::future<Result<LoopbackResult>> result;
  std::string url;

  // Use this only with an address that run_loopback agrees to open, since the constructor waits
  // without a limit for the opener. Both lambdas hold this, so the object has to stay where it was
  // built.
  explicit Signin(std::string sign_in_url, std::chrono::milliseconds wait = tolv::testing::kPatience) {
    result = std::async(std::launch::async, [this, sign_in_url, wait] {
      return tolv::schedule::run_loopback(sign_in_url, wait, [this](const std::string& u) -> Result<void> {
        // A promise takes one value, so the opener may run once per Signin.
        opened.set_value(u);
        return {};
      });
    });
    url = opened.get_future().get();
  }
};

// The port placeholder is percent-encoded here, as it sits inside a query value. The path /cb and
// the state xyz are what the requests are compared with.
const std::string kGoogle =
    "https://accounts.example/o/oauth2/v2/auth?client_id=abc&redirect_uri=http%3A%2F%2F127.0.0.1%3A%7Bport%7D%2Fcb"
    "&response_type=code&state=xyz&scope=cal";

std::string port_of(const LoopbackResult& r) { return std::to_string(r.port); }

}  // namespace

TEST(OauthLoopback, AnswersTheRightCodeAfterIgnoringStrays) {
  Signin s(kGoogle);
  // The port went into the redirect address.
  auto at = s.url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A");
  ASSERT_NE(at, std::string::npos) << s.url;
  // 38 is the length of the text searched for above, so the port runs from there to the encoded
  // slash before cb.
  std::string port = s.url.substr(at + 38, s.url.find("%2Fcb") - at - 38);
  std::string base = "http://127.0.0.1:" + port;

  auto icon = curl_get(base + "/favicon.ico");
  EXPECT_EQ(icon.status, "404");
  EXPECT_EQ(icon.body, "");

  // 127.0.0.2 is loopback too, but nothing listens there: the listener is bound to 127.0.0.1 alone.
  auto other_addr = curl_get("http://127.0.0.2:" + port + "/cb?code=evil&state=xyz");
  EXPECT_NE(other_addr.exit, 0);
  EXPECT_EQ(other_addr.status, "000");

  // A wrong path, a wrong state and a missing state each get a 400 and leave the wait running,
  // even though all three carry a code.
  auto wrong_path = curl_get(base + "/elsewhere?code=evil&state=xyz");
  EXPECT_EQ(wrong_path.status, "400");
  EXPECT_NE(wrong_path.body.find("isn't the sign-in TOLVANDREKSA is waiting for"), std::string::npos);
  auto wrong_state = curl_get(base + "/cb?code=evil&state=abc");
  EXPECT_EQ(wrong_state.status, "400");
  auto no_state = curl_get(base + "/cb?code=evil");
  EXPECT_EQ(no_state.status, "400");
  // Asking with zero wait only looks: timeout means the thread hasn't returned yet.
  EXPECT_EQ(s.result.wait_for(0ms), std::future_status::timeout);  // still waiting

  // The code arrives encoded and comes back as 4/0Ab; the extra scope parameter does no harm.
  auto good = curl_get(base + "/cb?code=4%2F0Ab&state=xyz&scope=a+b");
  EXPECT_EQ(good.status, "200");
  EXPECT_EQ(good.body,
            "<!doctype html><meta charset=utf-8><title>TOLVANDREKSA</title><body style=\"font:16px "
            "-apple-system,sans-serif;padding:48px\"><p>Connected. You can close this tab and go back to "
            "TOLVANDREKSA.</p></body>");
  auto r = s.result.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->code, "4/0Ab");
  EXPECT_EQ(r->state, "xyz");
  EXPECT_EQ(r->error, "");
  EXPECT_EQ(port_of(*r), port);
}

TEST(OauthLoopback, ErrorRedirectIsAResultNotAFailure) {
  Signin s(kGoogle);
  // The search starts at the host, so it finds the encoded colon before the port and not the one
  // after http. The 3 skips that colon.
  auto at = s.url.find("%3A", s.url.find("127.0.0.1"));
  std::string port = s.url.substr(at + 3, s.url.find("%2Fcb") - at - 3);
  // An error with the right state ends the wait just as a code does. The result is ok, and the
  // refusal is read from its error field.
  auto a = curl_get("http://127.0.0.1:" + port + "/cb?error=access_denied&state=xyz");
  EXPECT_EQ(a.status, "200");
  EXPECT_NE(a.body.find("<p>Google didn't connect. You can close this tab and try again in TOLVANDREKSA.</p>"),
            std::string::npos);
  auto r = s.result.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->error, "access_denied");
  EXPECT_EQ(r->code, "");
}

TEST(OauthLoopback, AddressesWithoutRedirectOrState) {
  {
    // Without a placeholder the address is opened unchanged. No request follows, and the short
    // wait ends in a failure.
    Signin s("https://127.0.0.1/plain", 300ms);
    EXPECT_EQ(s.url, "https://127.0.0.1/plain");
    EXPECT_FALSE(s.result.get().ok());
  }
  // Nothing in the address to check against: any path with a code ends the wait.
  Signin s("https://127.0.0.1:%7Bport%7D/start");
  auto port = s.url.substr(18, s.url.find("/start") - 18);
  // Of a repeated parameter the last one counts, so c2 wins over c1. A name without an equals sign
  // gives an empty value.
  auto a = curl_get("http://127.0.0.1:" + port + "/whatever?code=c1&code=c2&x=1&state");
  EXPECT_EQ(a.status, "200");
  auto r = s.result.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->code, "c2");
  EXPECT_EQ(r->state, "");
  EXPECT_EQ(port_of(*r), port);
}

TEST(OauthLoopback, BrowserFailureAndTimeout) {
  // The opener's own error is kept behind a fixed opening. It runs for the plain {port} form as
  // well.
  auto r = tolv::schedule::run_loopback("https://x/{port}", 5s, [](const std::string&) -> Result<void> {
    return tolv::fail("xdg-open is missing");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Couldn't open the browser: xdg-open is missing");

  auto t = tolv::schedule::run_loopback("https://x/{port}", 300ms, [](const std::string&) -> Result<void> { return {}; });
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "Timed out waiting for the browser. Try connecting again.");

  // Seconds are held between 30 and 900: 5 is raised, 300 passes and 3600 is lowered.
  EXPECT_EQ(tolv::schedule::loopback_timeout_secs(5), 30u);
  EXPECT_EQ(tolv::schedule::loopback_timeout_secs(300), 300u);
  EXPECT_EQ(tolv::schedule::loopback_timeout_secs(3600), 900u);
}

// The address goes to the system's handler, which would open files, programs and options too.
TEST(OauthLoopback, OnlyAnHttpsAddressIsOpened) {
  for (const char* url : {"http://accounts.example/auth", "file:///etc/passwd", "/usr/bin/xterm", "--manual",
                          "javascript:alert(1)", "https://", "https://a.example/\n--help", "https://a b.example/",
                          " https://a.example/", ""}) {
    bool opened = false;
    auto r = tolv::schedule::run_loopback(url, 5s, [&](const std::string&) -> Result<void> {
      opened = true;
      return {};
    });
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "The sign-in address must be an https address.") << url;
    // The refusal has to come before the opener is called, not after.
    EXPECT_FALSE(opened) << url;
  }
}

// Bytes are decoded first and read as UTF-8 afterwards, so %e2%9c%93 becomes one check mark and
// the cut-off %E2%9C one replacement. A percent sign without two hex digits stays as typed.
TEST(OauthLoopback, PercentDecode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"4%2F0Ab", "4/0Ab"}, {"a+b", "a b"},   {"100%zz", "100%zz"}, {"%4", "%4"},
      {"%e2%9c%93", "\xE2\x9C\x93"}, {"%FF", "\xEF\xBF\xBD"}, {"%E2%9Cx", "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(tolv::schedule::percent_decode(c.in), c.out) << c.in;
}

TEST(AppleCalendar, AlwaysTheMacOnlySentence) {
  // A proper request and a null one get the same error, so the arguments make no difference here.
  for (auto args : {tolv::shell::Json::object({{"action", "list"}}), tolv::shell::Json(nullptr)}) {
    auto r = tolv::schedule::apple_calendar(args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Apple Calendar is only on Mac. Use Google Calendar in Settings.");
  }
}
