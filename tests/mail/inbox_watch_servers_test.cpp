// The inbox watcher against servers and networks of other kinds: Courier IMAP, whose SELECT names no UIDNEXT,
// and a Dovecot behind a proxy that ends idle sessions or every session on its own schedule, or that answers
// SELECT without UIDNEXT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "mail/inbox_watch.h"
#include "tests/mail/courier_server.h"
#include "tests/mail/imap_proxy.h"
#include "tests/mail/watch_events.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tolv::mail::imap_watch;
using tolv::testing::Dovecot;
using tolv::testing::ImapProxy;
using tolv::testing::count;
using tolv::testing::Events;
using tolv::testing::message;

// Counts the IDLE waits the watchers begin, so a test can let one renew a few times. Never destroyed, for
// the same reason as Events.
class IdleCount {
 public:
  static IdleCount& get() {
    static IdleCount* c = new IdleCount;
    return *c;
  }
  int now() {
    std::lock_guard lock(mu_);
    return n_;
  }
  ::testing::AssertionResult wait_until(int n) {
    return tolv::testing::wait_until([&] { return now() >= n; }, std::to_string(n) + " IDLE waits begun",
                                     [&] { return std::to_string(now()) + " begun"; });
  }

 private:
  IdleCount() {
    tolv::mail::set_watch_hook_for_tests([this](tolv::mail::WatchPoint p) {
      if (p != tolv::mail::WatchPoint::before_idle) return;
      std::lock_guard lock(mu_);
      ++n_;
    });
  }
  std::mutex mu_;
  int n_ = 0;
};

class WatcherElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    Events::get();
    IdleCount::get();
    tolv::mail::WatchTiming t;
    t.idle_wait = 4000ms;
    t.idle_wait_min = 300ms;
    t.short_session = 300ms;
    t.backoff_start = 5000ms;  // long, so a session counted as failed shows in the test's time
    t.backoff_max = 5000ms;
    t.backoff_step = 100ms;
    tolv::mail::set_watch_timing_for_tests(t);
    server = std::make_unique<Dovecot>();
    setenv("SSL_CERT_FILE", server->ca().c_str(), 1);
  }
  void TearDown() override {
    imap_watch({}, std::nullopt, nullptr);
    tolv::mail::set_watch_timing_for_tests({});
  }

  // Delivers `messages` one at a time, each announced before the next goes in; between two deliveries the
  // watcher begins `idles_between` more IDLE waits, so the deliveries fall across renewals and reconnects.
  template <class Server>
  static void deliveries_are_announced(Server& server, int messages, int idles_between) {
    auto& idles = IdleCount::get();
    for (int i = 0; i < messages; ++i) {
      size_t mark = Events::get().size();
      server.deliver(message("From: a@b.example\nSubject: message " + std::to_string(i)));
      ASSERT_GE(Events::get().wait_for(mark, "inbox-changed", ""), 0)
          << "waited for inbox-changed after message " << i << "; saw:\n" << Events::describe(Events::get().since(mark));
      int target = idles.now() + idles_between;
      ASSERT_TRUE(idles.wait_until(target));
    }
  }

  std::unique_ptr<Dovecot> server;
};

TEST_F(WatcherElsewhere, ServersThatEndSessionsOnTheirOwnScheduleLeaveItLive) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool idle_limit;  // renewing IDLE sooner keeps the session: after the first close no more come
  };
  const Case cases[] = {
      {"a middlebox that drops connections silent for 2 s", {"--idle-limit", "2"}, true},
      {"a server that says BYE after 2 s of IDLE", {"--idle-limit", "2", "--bye"}, true},
      {"a server that ends every session after 2.5 s", {"--session-limit", "2.5", "--bye"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapProxy proxy(*server, c.flags);
    size_t start = Events::get().size();
    imap_watch({}, proxy.config(), server->good_secrets());
    ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live"), 0) << Events::describe(Events::get().since(start));
    deliveries_are_announced(*server, 4, 3);
    imap_watch({}, std::nullopt, nullptr);
    EXPECT_EQ(count(Events::get().since(start), "inbox-watch", "offline"), 0u) << Events::describe(Events::get().since(start));
    if (c.idle_limit)
      EXPECT_EQ(proxy.count("closed"), 1u) << "renewed IDLE waits stay inside the limit once it was met";
    else
      EXPECT_GE(proxy.count("closed"), 2u) << "the deliveries spanned several sessions";
    EXPECT_GE(count(Events::get().since(start), "inbox-watch", "live"), proxy.count("closed"))
        << "every closed session was followed by a new one at once";
  }
}

// Behind a router that forgets a connection after 30 s of silence without a word to either end, scaled by a
// tenth: 3 s of silence, 90 s instead of 15 minutes. The watch notices the dead connection when DONE goes
// unanswered, reconnects without going offline, and keeps its waits inside the silence from then on.
TEST_F(WatcherElsewhere, ARouterThatForgetsSilentConnectionsLeavesItLive) {
  tolv::mail::WatchTiming t;
  t.idle_wait = 12000ms;
  t.keepalive_start = 2500ms;
  t.keepalive_step = 500ms;
  t.answer_wait = 1000ms;
  t.idle_wait_min = 300ms;
  t.short_session = 300ms;
  t.backoff_start = 5000ms;
  t.backoff_max = 5000ms;
  t.backoff_step = 100ms;
  tolv::mail::set_watch_timing_for_tests(t);
  ImapProxy proxy(*server, {"--silent-drop", "3"});
  size_t start = Events::get().size();
  imap_watch({}, proxy.config(), server->good_secrets());
  ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live"), 0) << Events::describe(Events::get().since(start));
  std::mt19937 rng(86);
  auto began = Clock::now();
  std::chrono::milliseconds worst{0};
  for (int i = 0; Clock::now() - began < 90s; ++i) {
    // Deliveries at uneven times, so they fall in every part of the waits and the dead time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 + rng() % 3000));
    size_t mark = Events::get().size();
    auto sent = Clock::now();
    server->deliver(message("From: a@b.example\nSubject: message " + std::to_string(i)));
    long at = Events::get().wait_for(mark, "inbox-changed", "");
    ASSERT_GE(at, 0) << "message " << i;
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Events::get().since(mark)[0].at - sent));
  }
  imap_watch({}, std::nullopt, nullptr);
  auto seen = Events::get().since(start);
  EXPECT_EQ(count(seen, "inbox-watch", "offline"), 0u) << Events::describe(seen);
  EXPECT_EQ(proxy.count("dropped silent"), 1u) << "the waits stay inside the silence once it killed a connection";
  std::printf("behind a router that forgets 3 s of silence, over 90 s: the latest announcement came %.1f s after "
              "its delivery (the silence is 3 s)\n", static_cast<double>(worst.count()) / 1000);
}

TEST_F(WatcherElsewhere, FindsNewMailOnAServerWhoseSelectNamesNoUidNext) {
  for (const char* where : {"select", "everywhere"}) {
    SCOPED_TRACE(where);
    ImapProxy proxy(*server, {"--strip-uidnext", where});
    size_t start = Events::get().size();
    imap_watch({}, proxy.config(), server->good_secrets());
    ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live"), 0) << Events::describe(Events::get().since(start));
    deliveries_are_announced(*server, 3, 1);
    imap_watch({}, std::nullopt, nullptr);
    EXPECT_EQ(count(Events::get().since(start), "inbox-watch", "offline"), 0u) << Events::describe(Events::get().since(start));
  }
}

TEST_F(WatcherElsewhere, AnnouncesEveryDeliveryOnCourier) {
  tolv::testing::Courier courier;
  setenv("SSL_CERT_FILE", courier.ca().c_str(), 1);
  size_t start = Events::get().size();
  imap_watch({}, courier.config(), courier.good_secrets());
  ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live"), 0) << Events::describe(Events::get().since(start));
  deliveries_are_announced(courier, 3, 1);
  imap_watch({}, std::nullopt, nullptr);
  EXPECT_EQ(count(Events::get().since(start), "inbox-watch", "offline"), 0u) << Events::describe(Events::get().since(start));
}

}  // namespace
