// The inbox watcher against servers and networks of other kinds: Courier IMAP, whose SELECT names no UIDNEXT,
// and a Dovecot behind a proxy that ends idle sessions or every session on its own schedule, or that answers
// SELECT without UIDNEXT.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "mail/inbox_watch.h"
#include "tests/mail/courier_server.h"
#include "tests/mail/imap_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tolv::mail::imap_watch;
using tolv::testing::Dovecot;
using tolv::testing::ImapProxy;
using tolv::testing::message;

// Events from every watcher thread, in order. Never destroyed: detached threads may outlive a test body.
class Events {
 public:
  static Events& get() {
    static Events* e = new Events;
    return *e;
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return names_.size();
  }
  // The index of the first event after `from` named `name` (and, when given, of that state), or -1 once
  // `timeout` passed.
  long wait_for(size_t from, const std::string& name, const std::string& state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    long found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < names_.size(); ++i)
        if (names_[i] == name && (state.empty() || states_[i] == state)) return found = static_cast<long>(i), true;
      return false;
    });
    return found;
  }
  // Every event since `from`, as "name/state: detail" lines, to show what was seen.
  std::string since(size_t from) {
    std::lock_guard lock(mu_);
    std::string out;
    for (size_t i = from; i < names_.size(); ++i) out += names_[i] + "/" + states_[i] + ": " + details_[i] + "\n";
    return out;
  }
  size_t count(size_t from, const std::string& name, const std::string& state) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (size_t i = from; i < names_.size(); ++i) n += names_[i] == name && states_[i] == state;
    return n;
  }

 private:
  Events() {
    tolv::shell::set_event_sink([this](const std::string& name, const tolv::shell::Json& payload) {
      std::lock_guard lock(mu_);
      names_.push_back(name);
      states_.push_back(payload.is_object() ? payload.value("state", "") : "");
      details_.push_back(payload.is_object() ? payload.value("detail", "") : "");
      cv_.notify_all();
    });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_, states_, details_;
};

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
  bool wait_until(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return n_ >= n; });
  }

 private:
  IdleCount() {
    tolv::mail::set_watch_hook_for_tests([this](tolv::mail::WatchPoint p) {
      if (p != tolv::mail::WatchPoint::before_idle) return;
      std::lock_guard lock(mu_);
      ++n_;
      cv_.notify_all();
    });
  }
  std::mutex mu_;
  std::condition_variable cv_;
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
      ASSERT_GE(Events::get().wait_for(mark, "inbox-changed", "", 20s), 0)
          << "waited for inbox-changed after message " << i << "; saw:\n" << Events::get().since(mark);
      int target = idles.now() + idles_between;
      ASSERT_TRUE(idles.wait_until(target, 30s)) << "waited for " << target << " IDLE waits, saw " << idles.now();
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
    ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live", 15s), 0) << Events::get().since(start);
    deliveries_are_announced(*server, 4, 3);
    imap_watch({}, std::nullopt, nullptr);
    EXPECT_EQ(Events::get().count(start, "inbox-watch", "offline"), 0u) << Events::get().since(start);
    if (c.idle_limit)
      EXPECT_EQ(proxy.count("closed"), 1u) << "renewed IDLE waits stay inside the limit once it was met";
    else
      EXPECT_GE(proxy.count("closed"), 2u) << "the deliveries spanned several sessions";
    EXPECT_GE(Events::get().count(start, "inbox-watch", "live"), proxy.count("closed"))
        << "every closed session was followed by a new one at once";
  }
}

TEST_F(WatcherElsewhere, FindsNewMailOnAServerWhoseSelectNamesNoUidNext) {
  for (const char* where : {"select", "everywhere"}) {
    SCOPED_TRACE(where);
    ImapProxy proxy(*server, {"--strip-uidnext", where});
    size_t start = Events::get().size();
    imap_watch({}, proxy.config(), server->good_secrets());
    ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live", 15s), 0) << Events::get().since(start);
    deliveries_are_announced(*server, 3, 1);
    imap_watch({}, std::nullopt, nullptr);
    EXPECT_EQ(Events::get().count(start, "inbox-watch", "offline"), 0u) << Events::get().since(start);
  }
}

TEST_F(WatcherElsewhere, AnnouncesEveryDeliveryOnCourier) {
  tolv::testing::Courier courier;
  setenv("SSL_CERT_FILE", courier.ca().c_str(), 1);
  size_t start = Events::get().size();
  imap_watch({}, courier.config(), courier.good_secrets());
  ASSERT_GE(Events::get().wait_for(start, "inbox-watch", "live", 15s), 0) << Events::get().since(start);
  deliveries_are_announced(courier, 3, 1);
  imap_watch({}, std::nullopt, nullptr);
  EXPECT_EQ(Events::get().count(start, "inbox-watch", "offline"), 0u) << Events::get().since(start);
}

}  // namespace
