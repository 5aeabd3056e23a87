/*
 * Runs the updater bridge end to end against a local server, then checks the version comparison
 * and the program's update key directly. Keys, a test certificate authority and two servers, one
 * https and one plain http, are made once and shared; the installed program and the recorded
 * events start afresh for a test. A test signs an installer with the minisign tool, publishes a
 * feed that carries the signature, and calls check. The rid in the answer then goes to download,
 * install or download_and_install. The outcome is read from the answer's text, the contents of the
 * install folder and the update-download events.
 */
#include "bridges/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "bridges/minisign.h"
#include "config/app_config.h"
#include "shell/base64.h"
#include "shell/command.h"
#include "tests/bridges/bridge_call.h"
#include "tests/bridges/http_server.h"

namespace {

namespace fs = std::filesystem;
using tolv::shell::Json;
using tolv::testing::call;
using tolv::testing::ChildProcess;
using tolv::testing::read_file;
using tolv::testing::run_shell;
using tolv::testing::TempDir;
using tolv::testing::write_file;

const char* kOldProgram = "the program as it was\n";

std::string base64(const std::string& raw) {
  // The length libsodium gives counts the terminating NUL: one raw byte needs 5, four characters
  // and the NUL. The buffer must be that long, and the last byte is dropped afterwards.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct KeyPair {
  fs::path pub, sec;
  std::string pub_base64;  // the public-key file in Base64, as the configuration holds it
};

// Throwaway keys made at test time; the secret half never leaves the temp folder.
KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -W makes a secret key without a password, so a later signing has none to ask for. The check is
  // an EXPECT because an ASSERT returns without a value, which a function returning a KeyPair
  // can't do.
  EXPECT_EQ(run_shell("minisign -G -W -p " + quoted(k.pub) + " -s " + quoted(k.sec) + " >/dev/null 2>&1"), 0)
      << "minisign must be installed";
  k.pub_base64 = base64(read_file(k.pub));
  return k;
}

// The .minisig text for `file` whose trusted comment is `comment`, prehashed unless `legacy`.
std::string sign_with(const KeyPair& k, const fs::path& file, const std::string& comment, bool legacy = false) {
  // Signing the same file again writes this same path, as the version test does with release.bin,
  // so callers keep the returned text and don't go back to the file.
  fs::path sig = file.string() + ".minisig";
  // The single quotes carry the comment's tabs through the shell unchanged, so the comment must
  // hold no single quote itself. Input from /dev/null means minisign can't sit waiting at a
  // prompt.
  EXPECT_EQ(run_shell("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(k.sec) + " -m " +
                      quoted(file) + " -x " + quoted(sig) + " -t '" + comment + "' </dev/null >/dev/null 2>&1"),
            0);
  return read_file(sig);
}

// The same for the release `version`, as a release of this program is signed (whatever the file is called here).
std::string sign(const KeyPair& k, const fs::path& file, const std::string& version, bool legacy = false) {
  // For 1.0.1 the comment is version:1.0.1, a tab, then file:tolvandreksa-1.0.1-linux-x86_64, the
  // two fields that must agree with the feed.
  return sign_with(k, file, "version:" + version + "\tfile:tolvandreksa-" + version + "-linux-x86_64", legacy);
}

// A set compares without regard to the order in which the directory lists its entries. Hidden
// names are included, so a temporary file left by an update shows up.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Runs the test server as a child process over one folder. With plain set, ca_dir goes unused;
// otherwise server.pem and server.key must already exist there.
class UpdateServer {
 public:
  UpdateServer(const fs::path& root, const fs::path& ca_dir, bool plain) : port_(tolv::testing::free_port()) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(TOLV_SOURCE_DIR) + "/tests/servers/update/serve.py",
                                     "--port", std::to_string(port_), "--root", root.string()};
    if (plain) argv.push_back("--plain");
    else argv.insert(argv.end(), {"--cert", (ca_dir / "server.pem").string(), "--key", (ca_dir / "server.key").string()});
    proc_ = std::make_unique<ChildProcess>(argv);
    ready_ = tolv::testing::wait_for_port(port_);
    scheme_ = plain ? "http" : "https";
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_;
  bool ready_ = false;
  std::string scheme_;
  std::unique_ptr<ChildProcess> proc_;
};

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    dir_ = new TempDir();
    // The order matters from here: the folders come before the certificates, keys and servers that
    // use them, and the authority's files before ca.pem is read and the https server starts.
    fs::create_directories(root());
    fs::create_directories(*dir_ / "ca");
    ASSERT_TRUE(tolv::testing::make_test_ca(*dir_ / "ca"));
    ca_pem_ = new std::string(read_file(*dir_ / "ca" / "ca.pem"));
    key_ = new KeyPair(make_key(dir_->path(), "release"));
    other_key_ = new KeyPair(make_key(dir_->path(), "other"));
    https_ = new UpdateServer(root(), *dir_ / "ca", false);
    http_ = new UpdateServer(root(), *dir_ / "ca", true);
  }
  static void TearDownTestSuite() {
    // The servers go before the folder they serve. If the set-up stopped early, the remaining
    // pointers are still null and delete ignores them.
    delete https_;
    delete http_;
    delete key_;
    delete other_key_;
    delete ca_pem_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(https_->ready());
    ASSERT_TRUE(http_->ready());
    fresh_target();
    // The sink holds a pointer to this fixture object, so TearDown has to clear it before the
    // object is destroyed.
    tolv::shell::set_event_sink([this](const std::string& name, const tolv::shell::EventPayload& p) {
      std::lock_guard lk(mu_);
      if (name == "update-download") events_.push_back(Json::parse(p.dump()));
    });
  }
  void TearDown() override { tolv::shell::set_event_sink(nullptr); }

  static fs::path root() { return *dir_ / "www"; }

  // A new folder holding the "installed program" that an update replaces.
  void fresh_target() {
    // target_ must be set again because the folder's path changes. Table tests that install call
    // this for each case, so one case's result can't pass for the next one's.
    install_ = std::make_unique<TempDir>();
    target_ = *install_ / "tolvandreksa";
    write_file(target_, kOldProgram);
    ::chmod(target_.c_str(), 0755);
    std::lock_guard lk(mu_);
    events_.clear();  // every bridge counts its updates from 1
  }

  // An installer of `size` random bytes under the served root.
  static fs::path make_installer(const std::string& name, size_t size) {
    // The seed comes from the size and the length of the name, so a repeated call gives the same
    // bytes. Installers that must differ need different seeds: old-release.bin gives 3000 ^ 15 =
    // 2999 and release.bin 4000 ^ 11 = 4011.
    std::mt19937 rng(static_cast<unsigned>(size) ^ static_cast<unsigned>(name.size()));
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    write_file(root() / name, bytes);
    return root() / name;
  }

  // Writes a feed document under the served root and answers its https address.
  static std::string publish(const std::string& name, const std::string& version, const std::string& url,
                             const std::string& minisig) {
    // A check hands notes back as body and pub_date as date. The signature field holds the whole
    // .minisig text in Base64, not just its signature line.
    Json feed = {{"version", version},
                 {"notes", "Faster galleries."},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(minisig)}}}}}};
    write_file(root() / name, feed.dump(2));
    return https_->url("/" + name);
  }

  tolv::webhost::Bridge bridge(const std::string& endpoint) const {
    tolv::bridges::UpdaterOptions o;
    o.endpoint = endpoint;
    // Only the release key is configured, so a file signed with other_key_ has a valid signature
    // and must still be refused.
    o.pubkey = key_->pub_base64;
    o.current_version = "1.0.0";
    o.install_path = target_.string();
    o.program_name = "tolvandreksa";
    o.trusted_roots = [] { return *ca_pem_; };
    return tolv::bridges::make_updater_bridge(std::move(o));
  }

  std::vector<Json> events_for(const Json& rid) {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (auto& e : events_)
      if (e["rid"] == rid) out.push_back(e);
    return out;
  }

  // The program on disk is the old one and nothing else was left in its folder.
  void expect_untouched() {
    EXPECT_TRUE(read_file(target_) == kOldProgram);
    EXPECT_EQ(names_in(install_->path()), std::set<std::string>{"tolvandreksa"});
  }

  static TempDir* dir_;
  static std::string* ca_pem_;
  static KeyPair* key_;
  static KeyPair* other_key_;
  static UpdateServer* https_;
  static UpdateServer* http_;

  std::unique_ptr<TempDir> install_;
  fs::path target_;
  std::mutex mu_;
  std::vector<Json> events_;
};

TempDir* Updater::dir_ = nullptr;
std::string* Updater::ca_pem_ = nullptr;
KeyPair* Updater::key_ = nullptr;
KeyPair* Updater::other_key_ = nullptr;
UpdateServer* Updater::https_ = nullptr;
UpdateServer* Updater::http_ = nullptr;

TEST_F(Updater, OffersOnlyAVersionNewerThanTheRunningOne) {
  auto installer = make_installer("offer.bin", 1000);
  // The signature names 1.0.1 in all five cases, yet 2.0.0-beta.1 is expected to be offered: the
  // signed version isn't held against the feed's until the install.
  std::string sig = sign(*key_, installer, "1.0.1");
  // 1.0.0-rc.1 is a pre-release of the running 1.0.0 and so older than it, while 2.0.0-beta.1 is
  // newer because the major number decides first.
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"1.0.1", true}, {"1.0.0", false}, {"0.9.9", false}, {"1.0.0-rc.1", false}, {"2.0.0-beta.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto b = bridge(publish("offer.json", c.version, https_->url("/offer.bin"), sig));
    auto a = call(b, "check", Json::object());
    // Having nothing newer is a success that answers null, so ok is asserted for versions that
    // aren't offered too.
    ASSERT_TRUE(a.ok) << a.text;
    Json j = a.json();
    if (!c.offered) {
      EXPECT_TRUE(j.is_null()) << a.text;
      continue;
    }
    ASSERT_TRUE(j.is_object()) << a.text;
    EXPECT_TRUE(j["rid"].is_number_unsigned());
    EXPECT_EQ(j["currentVersion"], "1.0.0");
    EXPECT_EQ(j["version"], c.version);
    EXPECT_EQ(j["body"], "Faster galleries.");
    EXPECT_EQ(j["date"], "2026-12-01T10:00:00Z");
  }
}

TEST_F(Updater, ReplacesTheProgramInOneStepWithProgress) {
  struct Case {
    const char* name;
    bool legacy;
  } cases[] = {{"prehashed", false}, {"legacy", true}};
  // This is 307217 bytes, an odd number, so the download can't be made up of whole power-of-two
  // buffers.
  const size_t size = 300 * 1024 + 17;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_target();
    // A second name for the old file: an in-place rewrite would change what it shows.
    fs::create_hard_link(target_, *install_ / "old-link");
    auto installer = make_installer(std::string(c.name) + ".bin", size);
    auto b = bridge(publish(std::string(c.name) + ".json", "1.0.1", https_->url("/" + std::string(c.name) + ".bin"),
                            sign(*key_, installer, "1.0.1", c.legacy)));
    auto offer = call(b, "check", Json::object());
    ASSERT_TRUE(offer.ok) << offer.text;
    Json rid = offer.json()["rid"];
    auto done = call(b, "download_and_install", {{"rid", rid}});
    ASSERT_TRUE(done.ok) << done.text;

    EXPECT_TRUE(read_file(target_) == read_file(installer));
    // A rename puts a new file under target_ and leaves the old data to the second name; writing
    // into the old file would show the new bytes here.
    EXPECT_TRUE(read_file(*install_ / "old-link") == kOldProgram);
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(names_in(install_->path()), (std::set<std::string>{"tolvandreksa", "old-link"}));

    auto ev = events_for(rid);
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front()["event"], "Started");
    EXPECT_EQ(ev.front()["data"]["contentLength"], size);
    EXPECT_EQ(ev.back()["event"], "Finished");
    size_t received = 0;
    // Skips the first and last events. The chunk lengths between them must add up to 307217, with
    // no byte missing or counted twice.
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
      EXPECT_EQ(ev[i]["event"], "Progress");
      received += ev[i]["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(received, size);
  }
}

TEST_F(Updater, DownloadKeepsTheFileUntilInstall) {
  auto installer = make_installer("twostep.bin", 5000);
  auto b = bridge(publish("twostep.json", "1.1.0", https_->url("/twostep.bin"), sign(*key_, installer, "1.1.0")));

  // The first update a check finds would get rid 1, so this uses the right number before there is
  // an update behind it.
  auto early = call(b, "install", {{"rid", 1}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.text, "No update to install. Check for updates first.");

  auto offer = call(b, "check", Json::object());
  ASSERT_TRUE(offer.ok) << offer.text;
  Json rid = offer.json()["rid"];
  auto not_yet = call(b, "install", {{"rid", rid}});
  EXPECT_FALSE(not_yet.ok);
  EXPECT_EQ(not_yet.text, "Download the update before installing it.");

  ASSERT_TRUE(call(b, "download", {{"rid", rid}}).ok);
  EXPECT_TRUE(read_file(target_) == kOldProgram);
  auto installed = call(b, "install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_TRUE(read_file(target_) == read_file(installer));
  EXPECT_EQ(names_in(install_->path()), std::set<std::string>{"tolvandreksa"});
}

TEST_F(Updater, RefusesABadUpdateAndLeavesTheProgramAsItWas) {
  auto good = make_installer("good.bin", 200 * 1024);
  auto other = make_installer("other.bin", 4096);
  const std::string good_sig = sign(*key_, good, "1.0.1");
  std::string tampered = good_sig;
  {
    // Line 3 is the trusted comment, covered only by the global signature.
    auto start = tampered.find("\ntrusted comment: ") + 1;
    // start is one past the newline that was part of the search. That newline also keeps the
    // search from matching inside "untrusted comment: " on the first line.
    auto end = tampered.find('\n', start);
    // The new comment names no version either, but the error expected is the one for a changed
    // comment. The global signature must therefore be checked before the comment is searched for a
    // version.
    tampered.replace(start, end - start, "trusted comment: timestamp:1\tfile:something-else");
  }
  struct Case {
    const char* name;
    std::function<std::string()> feed;  // answers the endpoint
    // True just for the http feed. The other cases, the http installer among them, are offered
    // normally and must fail in download_and_install.
    bool refused_at_check;
    std::string error;
  } cases[] = {
      {"signature over another file", [&] { return publish("bad1.json", "1.0.1", https_->url("/good.bin"), sign(*key_, other, "1.0.1")); },
       false, "The update's signature doesn't match the program's update key, so nothing was installed."},
      {"signed with another key",
       [&] { return publish("bad2.json", "1.0.1", https_->url("/good.bin"), sign(*other_key_, good, "1.0.1")); }, false,
       "The update was signed with a different key than the program's update key, so nothing was installed."},
      {"trusted comment changed", [&] { return publish("bad3.json", "1.0.1", https_->url("/good.bin"), tampered); },
       false, "The update's signed comment was changed after signing, so nothing was installed."},
      {"download cut short", [&] { return publish("bad4.json", "1.0.1", https_->url("/short/good.bin"), good_sig); },
       false, "The update download was cut short, so nothing was installed."},
      {"feed over http",
       [&] {
         publish("bad5.json", "1.0.1", https_->url("/good.bin"), good_sig);
         return http_->url("/bad5.json");
       },
       true, "The update feed must be an https address; no update was checked."},
      {"installer over http", [&] { return publish("bad6.json", "1.0.1", http_->url("/good.bin"), good_sig); }, false,
       "The update's download address must be https; nothing was downloaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_target();
    auto b = bridge(c.feed());
    auto offer = call(b, "check", Json::object());
    if (c.refused_at_check) {
      EXPECT_FALSE(offer.ok);
      EXPECT_EQ(offer.text, c.error);
      expect_untouched();
      continue;
    }
    ASSERT_TRUE(offer.ok) << offer.text;
    auto done = call(b, "download_and_install", {{"rid", offer.json()["rid"]}});
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.text, c.error);
    expect_untouched();
    // Started and Progress may have been sent before the refusal, but Finished would report an
    // update that was not installed.
    for (auto& e : events_for(offer.json()["rid"])) EXPECT_NE(e["event"], "Finished");
  }
}

// The feed's version is not signed, so the signed comment names the release's version and must agree: an old
// release with its own valid signature is never installed under a higher number, nor offered under its own.
TEST_F(Updater, InstallsOnlyTheVersionTheSignatureNames) {
  auto old_release = make_installer("old-release.bin", 3000);
  auto release = make_installer("release.bin", 4000);
  // The signed fields may stand in either order, separated by a tab or a space, next to others
  // such as timestamp. A leading v doesn't reach the file name: feed and comment say v1.2.0 while
  // the file is tolvandreksa-1.2.0-linux-x86_64. Versions and file names must match in full, so
  // 1.0.10 is refused for 1.0.1, and so is the right file name with .old added.
  struct Case {
    const char* name;
    const char* feed_version;
    fs::path file;
    std::string comment;
    const char* outcome;  // "installed", "not offered" or the refusal
  } cases[] = {
      {"the release itself", "1.2.0", release, "timestamp:1700000000\tversion:1.2.0\tfile:tolvandreksa-1.2.0-linux-x86_64",
       "installed"},
      {"a v before the number", "v1.2.0", release, "version:v1.2.0 file:tolvandreksa-1.2.0-linux-x86_64", "installed"},
      {"an old release under a higher number", "9.9.9", old_release,
       "version:0.9.0\tfile:tolvandreksa-0.9.0-linux-x86_64",
       "The update is signed as version 0.9.0, not the 9.9.9 the update feed offers, so nothing was installed."},
      {"a version that only starts the same", "1.0.1", release, "version:1.0.10",
       "The update is signed as version 1.0.10, not the 1.0.1 the update feed offers, so nothing was installed."},
      {"a signature that names no version", "1.2.0", release, "release of the test",
       "The update's signature doesn't name its version, so nothing was installed."},
      {"another tool signed with the same key", "1.0.1", release, "file:helper-tool-1.0.1 version:1.0.1",
       "The update is signed for the file helper-tool-1.0.1, not this program's tolvandreksa-1.0.1-linux-x86_64, so "
       "nothing was installed."},
      {"this program's build for another platform", "1.0.1", release,
       "version:1.0.1\tfile:tolvandreksa-1.0.1-linux-aarch64",
       "The update is signed for the file tolvandreksa-1.0.1-linux-aarch64, not this program's "
       "tolvandreksa-1.0.1-linux-x86_64, so nothing was installed."},
      {"another release's file", "1.0.1", release, "version:1.0.1\tfile:tolvandreksa-1.0.0-linux-x86_64",
       "The update is signed for the file tolvandreksa-1.0.0-linux-x86_64, not this program's "
       "tolvandreksa-1.0.1-linux-x86_64, so nothing was installed."},
      {"a name that only starts the same", "1.0.1", release, "version:1.0.1\tfile:tolvandreksa-1.0.1-linux-x86_64.old",
       "The update is signed for the file tolvandreksa-1.0.1-linux-x86_64.old, not this program's "
       "tolvandreksa-1.0.1-linux-x86_64, so nothing was installed."},
      {"a signature that names no file", "1.0.1", release, "version:1.0.1",
       "The update's signature doesn't name its file, so nothing was installed."},
      {"a downgrade under its own number", "0.9.0", old_release, "version:0.9.0", "not offered"},
      {"the running version again", "1.0.0", old_release, "version:1.0.0", "not offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_target();
    std::string name = c.file.filename().string();
    // Cases share one feed name, so the feed is written again before each check. sign would fill
    // in the version and file fields itself, hence sign_with.
    auto b = bridge(publish("signed.json", c.feed_version, https_->url("/" + name), sign_with(*key_, c.file, c.comment)));
    auto offer = call(b, "check", Json::object());
    ASSERT_TRUE(offer.ok) << offer.text;
    // An older or equal version answers null, not an error, even though the comments in both these
    // cases name no file.
    if (std::string(c.outcome) == "not offered") {
      EXPECT_TRUE(offer.json().is_null()) << offer.text;
      expect_untouched();
      continue;
    }
    ASSERT_TRUE(offer.json().is_object()) << offer.text;
    auto done = call(b, "download_and_install", {{"rid", offer.json()["rid"]}});
    if (std::string(c.outcome) == "installed") {
      ASSERT_TRUE(done.ok) << done.text;
      EXPECT_TRUE(read_file(target_) == read_file(c.file));
      continue;
    }
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.text, c.outcome);
    expect_untouched();
    for (auto& e : events_for(offer.json()["rid"])) EXPECT_NE(e["event"], "Finished");
  }
}

TEST(UpdaterVersions, ComparesSemanticVersions) {
  // Numbers compare as numbers, so 1.10.0 is above 1.9.0 and rc.10 above rc.9. A release outranks
  // its own pre-releases, a longer pre-release outranks the one it extends (alpha.1 over alpha),
  // and a word outranks a number (alpha.beta over alpha.1). Build data after the plus sign doesn't
  // count. Text that is no version gives false, not an error.
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.0.1", "1.0.0", true},          {"1.0.0", "1.0.0", false},        {"0.9.9", "1.0.0", false},
      {"1.10.0", "1.9.0", true},         {"2.0.0", "1.99.99", true},       {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", false},    {"1.0.0-rc.2", "1.0.0-rc.1", true}, {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-rc.9", "1.0.0-rc.10", false}, {"1.0.0-beta", "1.0.0-alpha", true}, {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true}, {"1.0.0+build.7", "1.0.0", false}, {"1.0", "1.0.0", false},
      {"not a version", "1.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tolv::bridges::is_newer_version(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
}

TEST(UpdaterKey, TheProgramsKeyIsAMinisignPublicKey) {
  auto cfg = tolv::config::make_app_configuration();
  ASSERT_TRUE(cfg);
  const std::string& b64 = cfg->updater.pubkey;
  // 152 Base64 characters hold 112 to 114 bytes. The key line takes 57 of them with its newline,
  // which leaves 55 to 57 for the comment line with its own.
  EXPECT_EQ(b64.size(), 152u);
  auto key = tolv::bridges::parse_minisign_key(b64);
  ASSERT_TRUE(key) << key.error();

  auto file = tolv::shell::base64_decode(b64, tolv::shell::Base64Space::skip);
  ASSERT_TRUE(file);
  const std::string& text = file.bytes;
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string comment = text.substr(0, nl);
  EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u);
  // A shorter or longer key line, a missing final newline or text after it would fail this
  // comparison. The 42 bytes are a 2-byte algorithm tag, the 8-byte key number and the 32-byte
  // key.
  EXPECT_EQ(text.substr(nl + 1), text.substr(nl + 1, 56) + "\n");  // the key line: Base64 of 42 bytes
  // The comment names the key number as minisign prints it: the eight bytes read as a little-endian number.
  char hex[17];
  // Byte 7 gives the first two digits and byte 0 the last. Size 3 fits two digits and a NUL, which
  // the next turn overwrites; the last NUL lands in hex[16], the end of the array.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", key->key_id[7 - i]);
  EXPECT_NE(comment.find(hex), std::string::npos) << comment;
}

TEST(UpdaterKey, RefusesWhatIsNotAnEd25519PublicKey) {
  auto cfg = tolv::config::make_app_configuration();
  ASSERT_TRUE(cfg);
  std::string text = tolv::shell::base64_decode(cfg->updater.pubkey, tolv::shell::Base64Space::skip).bytes;
  std::string wrong_tag = text;
  auto line2 = wrong_tag.find('\n') + 1;
  wrong_tag[line2] = 'Z';  // first Base64 character of the algorithm tag
  for (const std::string& bad : {std::string("hello"), std::string(), wrong_tag, text.substr(0, text.size() - 8)}) {
    auto k = tolv::bridges::parse_minisign_key(bad);
    EXPECT_FALSE(k) << bad;
    // EXPECT_FALSE lets the loop go on after a failure, so error() is read only when there is one.
    if (!k) {
      EXPECT_EQ(k.error(), "The program's update key is not a minisign public key.");
    }
  }
}

}  // namespace
