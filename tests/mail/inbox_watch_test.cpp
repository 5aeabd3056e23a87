// The inbox watcher against a real Dovecot, with shortened intervals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "mail/inbox_watch.h"
#include "tests/mail/dovecot_server.h"
#include "tests/mail/watch_events.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tolv::mail::imap_watch;
using tolv::testing::Dovecot;
using tolv::testing::message;

using tolv::testing::count;
using tolv::testing::Event;
using tolv::testing::Events;

// A password the test can change while the watcher runs.
struct Password {
  std::mutex mu;
  std::string value;
  std::vector<Clock::time_point> reads;  // when the watcher asked for it: the start of each attempt
  tolv::mail::SecretGet get() {
    return [this](std::string_view name) -> tolv::Result<std::optional<std::string>> {
      std::lock_guard lock(mu);
      if (name == "imap_password") {
        reads.push_back(Clock::now());
        return std::optional<std::string>(value);
      }
      return std::optional<std::string>{};
    };
  }
  void set(std::string v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
  std::vector<Clock::time_point> attempts() {
    std::lock_guard lock(mu);
    return reads;
  }
};

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    events();
    tolv::mail::WatchTiming t;
    t.idle_wait = 1500ms;
    t.backoff_start = 300ms;
    t.backoff_max = 1200ms;
    t.backoff_step = 100ms;
    tolv::mail::set_watch_timing_for_tests(t);
  }
  void TearDown() override {
    imap_watch({}, std::nullopt, nullptr);
    tolv::mail::set_watch_hook_for_tests(nullptr);
  }
  Events& events() { return Events::get(); }
  // Stops the watch and waits until the thread that was live has logged out and left its session, so
  // that what follows happens without it.
  void stop_live_watcher() {
    std::atomic<bool> left{false};
    // A session that ends once the stop has moved the generation on is the thread's last: it checks its
    // generation right after.
    uint64_t stop = tolv::mail::WATCH_GENERATION.load() + 1;
    tolv::mail::set_watch_hook_for_tests([&](tolv::mail::WatchPoint p) {
      if (p == tolv::mail::WatchPoint::between_sessions && tolv::mail::WATCH_GENERATION.load() >= stop) left = true;
    });
    imap_watch({}, std::nullopt, nullptr);
    EXPECT_TRUE(tolv::testing::wait_until([&] { return left.load(); }, "the stopped watcher to leave its session"));
    tolv::mail::set_watch_hook_for_tests(nullptr);
  }
  void start_server(bool idle = true) {
    server = std::make_unique<Dovecot>(Dovecot::Options{idle, ""});
    setenv("SSL_CERT_FILE", server->ca().c_str(), 1);
  }
  std::unique_ptr<Dovecot> server;
};

TEST_F(Watcher, GoesLiveReportsNewMailAndStopsWithItsGeneration) {
  start_server();
  auto before = tolv::mail::WATCH_GENERATION.load();
  imap_watch({}, std::nullopt, nullptr);  // nothing runs: only the counter moves
  EXPECT_EQ(tolv::mail::WATCH_GENERATION.load(), before + 1);
  EXPECT_EQ(events().size(), 0u);

  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "live"), 0);
  size_t mark = events().size();
  server->deliver(message("From: a@b.example\nSubject: new"));
  ASSERT_GE(events().wait_for(mark, "inbox-changed", ""), 0);

  // A flag set elsewhere and a deletion wake the watcher but leave UIDNEXT alone: no event.
  mark = events().size();
  int flagged = 0;
  for (const auto& e : std::filesystem::directory_iterator(server->maildir() / "cur")) {
    auto name = e.path().filename().string();
    if (name.find(":2,") != std::string::npos) {
      std::filesystem::rename(e.path(), e.path().string() + "F");
      ++flagged;
    }
  }
  EXPECT_EQ(flagged, 1);
  // Shows that nothing comes: a fixed wait longer than an idle round.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(count(events().since(mark), "inbox-changed"), 0u);
  for (const auto& dir : {"new", "cur"})
    for (const auto& e : std::filesystem::directory_iterator(server->maildir() / dir)) std::filesystem::remove(e.path());
  std::this_thread::sleep_for(2500ms);  // nothing comes, as above
  EXPECT_EQ(count(events().since(mark), "inbox-changed"), 0u);

  // Stopped: the thread notices by the end of its current wait and sends nothing after that.
  stop_live_watcher();
  mark = events().size();
  server->deliver(message("From: a@b.example\nSubject: unseen by anyone"));
  std::this_thread::sleep_for(3000ms);  // shows that nothing comes
  EXPECT_TRUE(events().since(mark).empty());
  EXPECT_NE(tolv::testing::read_file(server->dir() / "dovecot.log").find("Logged out"), std::string::npos);
}

TEST_F(Watcher, ASupersededWatcherGoesQuiet) {
  start_server();
  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "live"), 0);
  // The newer watcher points at nothing: its "offline" events come, the old one's "inbox-changed" must not.
  std::atomic<bool> old_left{false};
  tolv::mail::set_watch_hook_for_tests([&](tolv::mail::WatchPoint p) {
    if (p == tolv::mail::WatchPoint::between_sessions) old_left = true;  // only the old one ever had a session
  });
  tolv::shell::ImapConfig nowhere{"127.0.0.1", static_cast<uint16_t>(tolv::testing::free_port()), "tester"};
  imap_watch({}, nowhere, server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "offline"), 0);
  ASSERT_TRUE(tolv::testing::wait_until([&] { return old_left.load(); }, "the superseded watcher to leave its session"));
  size_t mark = events().size();
  server->deliver(message("From: a@b.example\nSubject: new"));
  std::this_thread::sleep_for(3000ms);  // shows that nothing comes from the old one
  auto later = events().since(mark);
  EXPECT_EQ(count(later, "inbox-changed"), 0u);
  EXPECT_EQ(count(later, "inbox-watch", "live"), 0u);
  for (const auto& e : later) {
    if (e.state == "offline") {
      EXPECT_EQ(e.detail.rfind("Couldn't reach 127.0.0.1:", 0), 0u) << e.detail;
    }
  }
}

// Superseded after its login but before it says "live": the page must hear only the newer watcher, or a
// stopped watch would show as live, and a stale "offline" could follow a newer "live".
TEST_F(Watcher, AWatcherSupersededWhileItLogsInSaysNothing) {
  using tolv::mail::WatchPoint;
  struct Case {
    const char* name;
    bool restart;  // superseded by a new watcher, or only stopped
    size_t lives;
  };
  const Case cases[] = {{"stopped", false, 0}, {"replaced by a newer watcher", true, 1}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    start_server();
    std::atomic<int> logins{0}, left{0};
    tolv::mail::set_watch_hook_for_tests([&](WatchPoint p) {
      // Only the first watcher leaves a session here: the newer one stays until the test stops it.
      if (p == WatchPoint::between_sessions) ++left;
      if (p != WatchPoint::logged_in || logins++ != 0) return;
      if (tc.restart) imap_watch({}, server->config(), server->good_secrets());
      else imap_watch({}, std::nullopt, nullptr);
    });
    size_t start = events().size();
    imap_watch({}, server->config(), server->good_secrets());
    if (tc.restart) {
      ASSERT_GE(events().wait_for(start, "inbox-watch", "live"), 0);
    }
    // The first watcher has passed the point where it would have said "live" once it leaves its session.
    EXPECT_TRUE(tolv::testing::wait_until([&] { return left.load() >= 1; }, "the first watcher to leave its session",
                                          [&] { return "logins " + std::to_string(logins.load()); }));
    imap_watch({}, std::nullopt, nullptr);
    tolv::mail::set_watch_hook_for_tests(nullptr);
    EXPECT_GE(logins.load(), tc.restart ? 2 : 1);
    EXPECT_EQ(count(events().since(start), "inbox-watch", "live"), tc.lives);
  }
}

TEST_F(Watcher, WithoutIdleItReportsUnsupportedOnce) {
  start_server(false);
  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "unsupported"), 0);
  std::this_thread::sleep_for(2000ms);  // shows that nothing more comes
  auto all = events().since(0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].detail, "");
}

TEST_F(Watcher, AWrongPasswordBacksOffThenRecovers) {
  start_server();
  Password pw;
  pw.set("wrong");
  imap_watch({}, server->config(), pw.get());
  // Waits of 300, 600, 1200, 1200, 1200 ms between the attempts.
  for (int i = 0; i < 6; ++i) {
    long at = events().wait_for(events().size(), "inbox-watch", "offline");
    ASSERT_GE(at, 0);
  }
  auto ev = events().since(0);
  auto attempts = pw.attempts();
  ASSERT_EQ(count(ev, "inbox-watch", "offline"), ev.size());
  ASSERT_GE(attempts.size(), ev.size());
  for (const auto& e : ev) EXPECT_EQ(e.detail.rfind("The mailbox refused the login: ", 0), 0u) << e.detail;
  // Each wait runs from a refusal to the next attempt's asking for the password, so a slow login doesn't
  // count. The waits are lower bounds; the cap shows in the last one staying far below the 4.8 s that a
  // doubling without it would reach.
  std::vector<double> waits;
  for (size_t i = 1; i < ev.size(); ++i)
    waits.push_back(std::chrono::duration<double>(attempts[i] - ev[i - 1].at).count());
  EXPECT_GE(waits[0], 0.29);
  EXPECT_GE(waits[1], 0.59);
  EXPECT_GE(waits[2], 1.19);
  EXPECT_GE(waits[3], 1.19);
  EXPECT_GE(waits[4], 1.19);
  EXPECT_LT(waits[4], 4.8);

  size_t mark = events().size();
  pw.set(server->password());
  long live = events().wait_for(mark, "inbox-watch", "live");
  ASSERT_GE(live, 0);
  // After being offline, one "inbox-changed" so the front end fetches what it missed.
  long changed = events().wait_for(static_cast<size_t>(live), "inbox-changed", "");
  EXPECT_EQ(changed, live + 1);
}

TEST_F(Watcher, AServerThatGoesAwayIsOfflineUntilItReturns) {
  start_server();
  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "live"), 0);
  size_t mark = events().size();
  server->stop();
  long off = events().wait_for(mark, "inbox-watch", "offline");
  ASSERT_GE(off, 0);
  EXPECT_FALSE(events().since(static_cast<size_t>(off))[0].detail.empty());
  server->start();
  long live = events().wait_for(static_cast<size_t>(off), "inbox-watch", "live");
  ASSERT_GE(live, 0);
  EXPECT_GE(events().wait_for(static_cast<size_t>(live), "inbox-changed", ""), 0);
}

TEST_F(Watcher, AByeFromTheServerIsOfflineWithBackOff) {
  start_server();
  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "live"), 0);
  size_t mark = events().size();
  server->kick();
  long off = events().wait_for(mark, "inbox-watch", "offline");
  ASSERT_GE(off, 0);
  auto after = events().since(static_cast<size_t>(off));
  EXPECT_EQ(after[0].detail, "The mail server ended the session: Server shutting down.");
  long live = events().wait_for(static_cast<size_t>(off), "inbox-watch", "live");
  ASSERT_GE(live, 0);
  EXPECT_GE(std::chrono::duration<double>(events().since(static_cast<size_t>(live))[0].at - after[0].at).count(), 0.29);
  EXPECT_GE(events().wait_for(static_cast<size_t>(live), "inbox-changed", ""), 0);
}

// A session whose server stops answering is noticed (in an IDLE, when its DONE goes unanswered) and replaced:
// the watch comes back live on its own.
TEST_F(Watcher, ASilentlyStalledSessionIsReplaced) {
  start_server();
  // Long enough that a busy machine's slow answers during the session are not mistaken for the stall.
  tolv::mail::set_imap_timeouts_for_tests({30'000ms, 5000ms});
  imap_watch({}, server->config(), server->good_secrets());
  ASSERT_GE(events().wait_for(0, "inbox-watch", "live"), 0);
  pid_t session = server->newest_session_pid();
  ASSERT_GT(session, 0);
  size_t mark = events().size();
  ASSERT_EQ(kill(session, SIGSTOP), 0);  // the server process stops answering, the connection stays up
  long live = events().wait_for(mark, "inbox-watch", "live");
  kill(session, SIGCONT);
  tolv::mail::set_imap_timeouts_for_tests({});
  ASSERT_GE(live, 0);
  EXPECT_NE(server->newest_session_pid(), session) << "a new session took over";
  for (const auto& e : events().since(mark)) {
    // Offline only when it stalled outside an IDLE, or so soon after the login that it counts as a failure.
    if (e.state == "offline") {
      EXPECT_TRUE(e.detail == "The connection to the mail server failed: no answer within 5 seconds." ||
                  e.detail == "The mail server stopped answering: the connection went silent on the way.")
          << e.detail;
    }
  }
}

TEST_F(Watcher, RenewsItsSessionWithoutAChangeEvent) {
  start_server();
  auto t = tolv::mail::watch_timing();
  t.idle_wait = 500ms;
  t.renew_after = 2s;
  tolv::mail::set_watch_timing_for_tests(t);
  imap_watch({}, server->config(), server->good_secrets());
  long first = events().wait_for(0, "inbox-watch", "live");
  ASSERT_GE(first, 0);
  long second = events().wait_for(static_cast<size_t>(first) + 1, "inbox-watch", "live");
  ASSERT_GE(second, 0);
  EXPECT_EQ(count(events().since(0), "inbox-changed"), 0u);
  EXPECT_EQ(count(events().since(0), "inbox-watch", "offline"), 0u);
}

// Mail delivered at the watcher's blind moments: just before it idles again after a renewal, and while it
// is between two sessions. Every message must be announced.
TEST_F(Watcher, MailArrivingWhileItRenewsOrReconnectsIsAnnounced) {
  using tolv::mail::WatchPoint;
  struct Case {
    const char* name;
    WatchPoint point;
    int skip;  // occurrences of the point to let pass before each delivery
  };
  const Case cases[] = {
      {"right before the first IDLE", WatchPoint::before_idle, 0},
      {"right before a renewed IDLE", WatchPoint::before_idle, 1},
      {"between two sessions", WatchPoint::between_sessions, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    start_server();
    auto t = tolv::mail::watch_timing();
    t.idle_wait = 400ms;
    t.renew_after = 2s;
    tolv::mail::set_watch_timing_for_tests(t);
    constexpr int kMessages = 3;
    std::mutex mu;
    int seen = 0, delivered = 0;
    std::vector<size_t> marks;  // event index at each delivery
    tolv::mail::set_watch_hook_for_tests([&](WatchPoint p) {
      if (p != tc.point) return;
      std::lock_guard lock(mu);
      if (delivered >= kMessages || seen++ % (tc.skip + 1) != static_cast<int>(tc.skip)) return;
      marks.push_back(events().size());
      server->deliver(message("From: a@b.example\nSubject: blind " + std::to_string(delivered)));
      ++delivered;
    });
    size_t start = events().size();
    imap_watch({}, server->config(), server->good_secrets());
    auto delivered_all = [&] {
      std::lock_guard lock(mu);
      return delivered == kMessages;
    };
    ASSERT_TRUE(tolv::testing::wait_until(delivered_all, "the deliveries at the watcher's blind moments",
                                          [&] {
                                            std::lock_guard lock(mu);
                                            return std::to_string(delivered) + " delivered";
                                          }));
    size_t last_mark = marks.back();
    // The last delivery's announcement; the earlier ones are checked below.
    ASSERT_GE(events().wait_for(last_mark, "inbox-changed", ""), 0);
    stop_live_watcher();  // before the next case's hook is set, and before the server goes
    // Each delivery is followed by an "inbox-changed" before the next delivery (or the end).
    auto all = events().since(start);
    for (size_t i = 0; i < marks.size(); ++i) {
      size_t from = marks[i] - start, to = i + 1 < marks.size() ? marks[i + 1] - start : all.size();
      EXPECT_GE(count({all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)},
                      "inbox-changed"),
                1u)
          << "message " << i;
    }
    EXPECT_EQ(count(all, "inbox-watch", "offline"), 0u);
    server.reset();
  }
}

}  // namespace
