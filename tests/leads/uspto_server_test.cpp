// The day download against a fake USPTO service on 127.0.0.1 over HTTPS with a throwaway CA.
#include <gtest/gtest.h>

#include <random>

#include "leads/commands.h"
#include "tests/support/testsupport.h"
#include "tests/support/zipfixture.h"

namespace fs = std::filesystem;
using tolv::Result;
using tolv::leads::UsptoOptions;
using tolv::leads::uspto_trademarks_day;

namespace {

// Makes "k" plus 24 random characters, new for each run. Such a string won't turn up by chance in
// a log or message, so finding it there means the key leaked.
std::string random_key() {
  std::mt19937_64 rng{std::random_device{}()};
  std::string k = "k";
  for (int i = 0; i < 24; ++i) k += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
  return k;
}

// The owner sits directly in the case file, without a case-file-owners element around it. Both the
// owner name and the serial number come from the argument, so a result can be traced to its zip
// entry.
std::string one_case(const std::string& serial) {
  return "<trademark-applications-daily><case-file><serial-number>" + serial +
         "</serial-number><case-file-header><filing-date>20250301</filing-date></case-file-header>"
         "<case-file-owner><party-type>10</party-type><party-name>Owner " + serial +
         "</party-name><state>AZ</state></case-file-owner></case-file></trademark-applications-daily>";
}

// Starts one fake service for the suite and shares it through static members. Its request log
// grows from test to test, so a log check must look for text that no earlier request could have
// written.
class UsptoServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tolv::testing::TempDir();
    key_ = random_key();
    const auto src = fs::path(TOLV_SOURCE_DIR) / "tests/servers/uspto";
    ASSERT_EQ(tolv::testing::run_shell("sh '" + (src / "make_ca.sh").string() + "' '" + dir_->path().string() + "'"),
              0);
    // A second, unrelated CA is made here. A client that trusts it must refuse the server, whose
    // certificate comes from the first one.
    fs::create_directories(*dir_ / "other");
    ASSERT_EQ(tolv::testing::run_shell("sh '" + (src / "make_ca.sh").string() + "' '" + (*dir_ / "other").string() +
                                       "'"),
              0);
    const auto root = *dir_ / "root";
    fs::create_directories(root);
    // Two entries, one with its extension in capitals, so a full read of this day yields two
    // records.
    tolv::testing::write_zip(root / "apc250301.zip", {{"apc250301.xml", one_case("1")}, {"b.XML", one_case("2")}});
    tolv::testing::write_file(root / "apc250307.zip", "this is not a zip");
    // The port is picked before the answers are written, because the redirect for 250305 has to
    // contain it.
    port_ = tolv::testing::free_port();
    const std::string p = std::to_string(port_);
    // Days listed here get a set answer instead of a file. 250305 redirects to localhost and
    // 250306 to a path on the same host: both reach this server, but localhost counts as another
    // host than 127.0.0.1.
    tolv::testing::write_file(root / "answers.json",
                              R"({"250302": 403, "250303": 429, "250304": 500,)"
                              R"( "250305": {"redirect": "https://localhost:)" + p + R"(/files/apc250301.zip"},)"
                              R"( "250306": {"redirect": "/files/apc250301.zip"}, "250308": "stall"})");
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(fs::exists(python)) << "/usr/bin/python3 is needed for the fake USPTO service";
    server_ = new tolv::testing::ChildProcess(
        {python, (src / "fake_uspto.py").string(), "--port", p, "--root", root.string(), "--log",
         (*dir_ / "requests.log").string(), "--cert", (*dir_ / "server.pem").string(), "--key",
         (*dir_ / "server.key").string()},
        *dir_ / "server.out", {"FAKE_USPTO_KEY=" + key_});
    // Tests must not start before the service accepts connections. If it doesn't, its own output
    // is shown.
    ASSERT_TRUE(tolv::testing::wait_for_port(port_)) << tolv::testing::read_file(*dir_ / "server.out");
  }
  static void TearDownTestSuite() {
    // The process goes first, since its log and output files are in dir_. Deleting null is
    // harmless if the setup stopped early.
    delete server_;
    delete dir_;
  }

  // The argument picks the CA file the client trusts, relative to the suite's folder.
  static UsptoOptions options(const std::string& ca = "ca.pem") {
    UsptoOptions o;
    o.base_url = "https://127.0.0.1:" + std::to_string(port_);
    o.ca_pem = tolv::testing::read_file(*dir_ / ca);
    o.timeout_secs = 20;
    return o;
  }
  static tolv::leads::SecretGet secrets(std::optional<std::string> value) {
    // Holds its own copy of the value, as the returned function outlives this call. Any other
    // secret name gets an empty answer, so asking for the wrong one looks the same as having no
    // key stored.
    return [value](std::string_view name) -> Result<std::optional<std::string>> {
      if (name != "uspto_api_key") return std::optional<std::string>{};
      return value;
    };
  }
  static std::string log() { return tolv::testing::read_file(*dir_ / "requests.log"); }

  static inline tolv::testing::TempDir* dir_ = nullptr;
  static inline tolv::testing::ChildProcess* server_ = nullptr;
  static inline std::string key_;
  static inline int port_ = 0;
};

}  // namespace

TEST_F(UsptoServer, ReadsTheDayAndAnswersNullWithoutAFile) {
  auto r = uspto_trademarks_day("250301", "az", "20250301", secrets(key_), options());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The result wraps an optional that wraps the list, hence the double dereference. The lower-case
  // "az" still matches the owners' "AZ".
  ASSERT_EQ((*r)->size(), 2u);
  EXPECT_EQ((**r)[0].owner, "Owner 1");
  EXPECT_EQ((**r)[1].serial, "2");
  EXPECT_NE(log().find("/api/v1/datasets/products/files/TRTDXFAP/apc250301.zip key=ok agent=TOLVANDREKSA/1.0"),
            std::string::npos)
      << log();

  // Nothing is stored or listed for this day. That is a success without a value, kept apart from
  // both an error and an empty list.
  auto none = uspto_trademarks_day("250310", "AZ", "20250301", secrets(key_), options());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST_F(UsptoServer, StatusSentences) {
  struct Case {
    std::string day, key, error;
  } cases[] = {
      {"250301", "wrong-key",
       "The USPTO rejected the API key. Check it in Settings → Integrations, and that your USPTO profile is complete."},
      {"250302", key_,
       "The USPTO rejected the API key. Check it in Settings → Integrations, and that your USPTO profile is complete."},
      {"250303", key_, "The USPTO is rate-limiting requests. Try again in a few minutes."},
      {"250304", key_, "USPTO download failed (500)."},
      {"250307", key_, "Bad zip from USPTO: Not a zip archive"},
  };
  for (const auto& c : cases) {
    auto r = uspto_trademarks_day(c.day, "AZ", "0", secrets(c.key), options());
    ASSERT_FALSE(r.ok()) << c.day;
    // The last case differs from the others: its download succeeds, and the error comes from
    // opening the bytes as a zip.
    EXPECT_EQ(r.error(), c.error) << c.day;
  }
}

TEST_F(UsptoServer, KeyStaysWithTheServiceAndOutOfErrors) {
  auto none = uspto_trademarks_day("250301", "AZ", "0", secrets(std::nullopt), options());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Add your USPTO API key in Settings → Integrations first.");
  // A key store that fails is not the same as one without a key: its own message is passed on
  // unchanged.
  auto broken = uspto_trademarks_day("250301", "AZ", "0", [](std::string_view) -> Result<std::optional<std::string>> {
    return tolv::fail("The key store is locked.");
  }, options());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "The key store is locked.");
  // The line break would start a second header if it reached the request. The call must fail, and
  // without repeating the key.
  auto injected = uspto_trademarks_day("250301", "AZ", "0", secrets(key_ + "\r\nX-Evil: 1"), options());
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().find(key_), std::string::npos);
  // The text has exactly six characters, so a check of the length alone would let it through.
  auto bad_day = uspto_trademarks_day("25/../", "AZ", "0", secrets(key_), options());
  ASSERT_FALSE(bad_day.ok());
  EXPECT_EQ(bad_day.error(), "The USPTO day must be six digits (year, month, day).");

  // A redirect to another host gets no key; one on the service itself keeps it.
  auto away = uspto_trademarks_day("250305", "AZ", "0", secrets(key_), options());
  ASSERT_TRUE(away.ok()) << away.error();
  EXPECT_EQ((*away)->size(), 2u);
  EXPECT_NE(log().find("/api/v1/datasets/products/files/TRTDXFAP/apc250305.zip key=ok"), std::string::npos);
  // The first request carried the key, as the line above checks; this one is the request that
  // followed the redirect.
  EXPECT_NE(log().find("/files/apc250301.zip key=missing"), std::string::npos) << log();
  auto home = uspto_trademarks_day("250306", "AZ", "0", secrets(key_), options());
  ASSERT_TRUE(home.ok()) << home.error();
  // Direct downloads have TRTDXFAP between /files/ and the file name, and the redirect to
  // localhost logged key=missing, so this text can only come from the redirect on the same host.
  EXPECT_NE(log().find("/files/apc250301.zip key=ok"), std::string::npos) << log();

  // Failed downloads name the day, never the key.
  auto untrusted = uspto_trademarks_day("250301", "AZ", "0", secrets(key_), options("other/ca.pem"));
  ASSERT_FALSE(untrusted.ok());
  // rfind with position 0 looks at the start of the string alone, so 0 means that the message
  // begins with this text.
  EXPECT_EQ(untrusted.error().rfind("Couldn't download the USPTO file for 250301: ", 0), 0u) << untrusted.error();
  EXPECT_EQ(untrusted.error().find(key_), std::string::npos);
  auto o = options();
  // The key is also put into the address, on a port picked as free, so an error text that quoted
  // the URL would give it away.
  o.base_url = "https://127.0.0.1:" + std::to_string(tolv::testing::free_port()) + "/" + key_;
  auto refused = uspto_trademarks_day("250301", "AZ", "0", secrets(key_), o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Couldn't download the USPTO file for 250301: ", 0), 0u) << refused.error();
  EXPECT_EQ(refused.error().find(key_), std::string::npos) << refused.error();
  EXPECT_EQ(log().find(key_), std::string::npos);
}

TEST_F(UsptoServer, OneTimeLimitForTheWholeDownload) {
  auto o = options();
  // One second against a day that stalls, where the other tests allow 20.
  o.timeout_secs = 1;
  auto r = uspto_trademarks_day("250308", "AZ", "0", secrets(key_), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Couldn't download the USPTO file for 250308: Operation timed out", 0), 0u) << r.error();
}
