// The opener, notification and core groups against a private session bus with stand-in desktop services.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "bridges/bridges.h"
#include "tests/bridges/bridge_call.h"
#include "tests/support/testsupport.h"

namespace {

using tolv::shell::Json;
using tolv::testing::call;
using tolv::testing::ChildProcess;
using tolv::testing::TempDir;

// Expects one JSON value per line and skips blank lines. The whole file is parsed again on each
// call, so callers can poll a log that is still growing.
std::vector<Json> read_log(const std::filesystem::path& p) {
  std::vector<Json> out;
  std::istringstream in(tolv::testing::read_file(p));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

// Waits until the log holds `count` entries of the kind; returns the newest such entry (none, with a failure
// showing the log, when they don't come).
std::optional<Json> wait_for(const std::filesystem::path& log, const std::string& kind, size_t count = 1) {
  std::optional<Json> newest;
  auto found = tolv::testing::wait_until(
      [&] {
        // The log may not exist until the services first write to it, which counts as not there
        // yet.
        if (!std::filesystem::exists(log)) return false;
        // The count starts over on each poll because the log is read from its beginning. From the
        // count-th match on, each later one replaces newest: with count 2 and three matches, the
        // third is returned.
        size_t n = 0;
        for (auto& e : read_log(log))
          if (e["kind"] == kind && ++n >= count) newest = e;
        return n >= count;
      },
      std::to_string(count) + " \"" + kind + "\" entries in " + log.filename().string(),
      [&] { return tolv::testing::read_file(log); });
  // This failure doesn't stop the test, so callers check the returned optional before they
  // dereference it.
  if (!found) ADD_FAILURE() << found.message();
  return found ? newest : std::nullopt;
}

// A missing file gives an empty list, meaning nothing has been opened yet. Unlike read_log, this
// keeps blank lines, so an empty argument would still show.
std::vector<std::string> lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(p)) return out;
  std::istringstream in(tolv::testing::read_file(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const auto bus = (dir_->path() / "bus").string();
    daemon_ = tolv::testing::find_program("dbus-daemon");
    // With --nofork the daemon stays the process started here, so the ChildProcess holds the
    // daemon itself and not a parent that has already exited.
    bus_ = new ChildProcess({daemon_, "--session", "--nofork", "--address=unix:path=" + bus});
    EXPECT_TRUE(tolv::testing::wait_until([&] { return std::filesystem::exists(bus); }, "the session bus's socket"));
    // Set once the socket exists and before a test makes a bridge, so that bus clients in this
    // process and its children find the private bus instead of the user's own.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    // xdg-open stand-in: records its arguments, one per line.
    const auto bin = dir_->path() / "bin";
    std::filesystem::create_directories(bin);
    // Appends, so several openings add up in one log. An address split into words would leave
    // several lines, which is how the tests can tell that it arrived as one argument.
    tolv::testing::write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                    (dir_->path() / "opened.log").string() + "'; done\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The bus goes before the directory that holds its socket.
    delete bus_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(daemon_.empty()) << "dbus-daemon is not installed";
    // Lets wait_opened count from zero in each test; removing a file that isn't there is no error.
    std::filesystem::remove(opened());
  }

  // Starts stand-in services; the returned process ends them.
  std::unique_ptr<ChildProcess> services(const std::string& which, const std::filesystem::path& log) {
    // The log must be new for each start: a "ready" entry left by earlier services would end the
    // wait below at once.
    auto p = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(TOLV_SOURCE_DIR) + "/tests/servers/desktop/desktop.py", "--log", log.string(),
        "--services", which});
    EXPECT_TRUE(wait_for(log, "ready")) << "desktop services did not start";
    return p;
  }
  static std::filesystem::path opened() { return dir_->path() / "opened.log"; }
  // Waits for at least n lines but returns all that are there, so a comparison with the result
  // also catches an address that should not have been opened.
  static std::vector<std::string> wait_opened(size_t n) {
    EXPECT_TRUE(tolv::testing::wait_until([&] { return lines(opened()).size() >= n; },
                                          std::to_string(n) + " addresses handed to xdg-open",
                                          [] { return tolv::testing::read_file(opened()); }));
    return lines(opened());
  }

  static TempDir* dir_;
  static ChildProcess* bus_;
  static inline std::string daemon_;
};
TempDir* Desktop::dir_ = nullptr;
ChildProcess* Desktop::bus_ = nullptr;

TEST_F(Desktop, OpensOnlyAdmittedAddressesAsOneArgument) {
  auto opener = tolv::bridges::make_opener_bridge();
  struct Case {
    Json args;
    std::optional<std::string> error;
  };
  const auto pwned = dir_->path() / "pwned";
  // If a shell read this address, the $(touch ...) part would create the pwned file, and the
  // spaces, semicolon and backticks would break it up.
  const std::string tricky = "https://example.com/a?b=1&c=$(touch " + pwned.string() + ");d='e' `id` f";
  // No error means the address must be admitted; otherwise the answer must match the sentence
  // exactly. Three are admitted, so three lines are expected in the log.
  const Case cases[] = {
      {{{"url", tricky}}, std::nullopt},
      {{{"url", "mailto:studio@example.com?subject=Hi"}}, std::nullopt},
      {{{"url", "tel:+15550100"}}, std::nullopt},
      {{{"url", "x-apple.systempreferences:com.apple.preference.notifications"}},
       "Not allowed to open url x-apple.systempreferences:com.apple.preference.notifications"},
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "ftp://example.com/"}, {"with", "firefox"}}, "Not allowed to open url ftp://example.com/ with firefox"},
      {{{"url", "-e"}}, "Not allowed to open url -e"},
      {{{"url", "https://example.com/\n--help"}}, "Not allowed to open url https://example.com/\n--help: it holds a control character"},
      {{{"url", "https://example.com/\ta"}}, "Not allowed to open url https://example.com/\ta: it holds a control character"},
      {{{"url", "mailto:a@example.com\r\nBcc: b@example.com"}},
       "Not allowed to open url mailto:a@example.com\r\nBcc: b@example.com: it holds a control character"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto a = call(opener, "open_url", c.args);
    EXPECT_EQ(a.ok, !c.error) << c.args.dump() << " " << a.text;
    if (c.error) EXPECT_EQ(a.text, *c.error);
    else expected.push_back(c.args["url"]);
  }
  auto got = wait_opened(expected.size());
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);  // each address reached xdg-open whole, nothing interpreted by a shell
  EXPECT_FALSE(std::filesystem::exists(pwned));
  EXPECT_NE(opener.page_script.find("plugin:opener|open_url"), std::string::npos);
}

TEST_F(Desktop, RevealsInTheFileManagerElseOpensTheFolder) {
  TempDir files;
  tolv::testing::write_file(files / "photo.jpg", "x");
  auto opener = tolv::bridges::make_opener_bridge();
  const auto log = files / "fm.log";
  {
    // Lives only to the end of this block; its end takes the file manager off the bus, which sets
    // up the fallback tested next.
    auto fm = services("filemanager", log);
    auto a = call(opener, "reveal_item_in_dir", {{"path", (files / "photo.jpg").string()}});
    ASSERT_TRUE(a.ok) << a.text;
    auto shown = wait_for(log, "show");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["uris"], Json::array({"file://" + (files / "photo.jpg").string()}));
  }
  // No file manager on the bus: the folder holding the item opens.
  auto a = call(opener, "reveal_item_in_dir", {{"path", (files / "photo.jpg").string()}});
  ASSERT_TRUE(a.ok) << a.text;
  // Expecting exactly one line also shows that the first call, answered by the file manager,
  // didn't open the folder as well.
  EXPECT_EQ(wait_opened(1), std::vector<std::string>{files.path().string()});

  a = call(opener, "reveal_item_in_dir", {{"path", (files / "gone.jpg").string()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "The path " + (files / "gone.jpg").string() + " doesn't exist.");
}

TEST_F(Desktop, NotificationsReachTheServerAndTheBadgeIsSignalled) {
  TempDir t;
  const auto log = t / "desktop.log";
  auto notification = tolv::bridges::make_notification_bridge();
  auto core = tolv::bridges::make_core_handlers();
  {
    auto svc = services("notifications,badge", log);
    EXPECT_EQ(call(notification, "is_permission_granted", Json::object()).json(), true);
    EXPECT_EQ(call(notification, "request_permission", Json::object()).json(), "granted");
    auto a = call(notification, "notify", {{"options", {{"title", "TOLVANDREKSA"}, {"body", "Ana replied."}}}});
    ASSERT_TRUE(a.ok) << a.text;
    auto n = wait_for(log, "notify");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["summary"], "TOLVANDREKSA");
    EXPECT_EQ((*n)["body"], "Ana replied.");
    EXPECT_EQ((*n)["app"], "TOLVANDREKSA");
    EXPECT_EQ((*n)["hints"]["desktop-entry"], "com.brenvoldt.tolvandreksa");

    // Calls the window handler directly, since call() takes a Bridge and the core groups are plain
    // handlers. nth counts badge entries from the start of the log: the second call passes 2, as 1
    // would be met at once by the entry already there.
    auto badge = [&](Json value, size_t nth) -> std::optional<Json> {
      auto p = std::make_shared<std::promise<tolv::testing::Answer>>();
      auto f = p->get_future();
      auto c = tolv::testing::make_call("window", "set_badge_count", {{"label", "main"}, {"value", value}}, p);
      core.at("window")(c);
      EXPECT_TRUE(f.get().ok);
      return wait_for(log, "badge", nth);
    };
    auto shown = badge(3, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["uri"], "application://com.brenvoldt.tolvandreksa.desktop");
    EXPECT_EQ((*shown)["count"], 3);
    EXPECT_EQ((*shown)["visible"], true);
    // A null value clears the badge, which the desktop sees as a signal with visible set to false.
    auto cleared = badge(nullptr, 2);
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["visible"], false);
  }
  // With no notification server there is nothing to grant.
  EXPECT_EQ(call(notification, "is_permission_granted", Json::object()).json(), false);
  // The services ended with the block above, so notify must report a failure and not claim
  // success.
  auto a = call(notification, "notify", {{"options", {{"title", "T"}, {"body", "B"}}}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(notification.page_script.find("plugin:notification|"), std::string::npos);
}

}  // namespace
