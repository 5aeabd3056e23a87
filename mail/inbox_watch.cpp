#include "mail/inbox_watch.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolv::mail {

std::atomic<uint64_t> WATCH_GENERATION{0};

namespace {

std::mutex g_timing_mu;
WatchTiming g_timing;
std::function<void(WatchPoint)> g_hook;

void at(WatchPoint p) {
  std::function<void(WatchPoint)> hook;
  {
    std::lock_guard lock(g_timing_mu);
    hook = g_hook;
  }
  if (hook) hook(p);
}

bool current(uint64_t generation) { return WATCH_GENERATION.load() == generation; }

// Held while a watcher tells the page something and while a new generation starts, so that once
// imap_watch has returned, a superseded watcher (still logging in, or failing) says nothing more.
std::mutex g_generation_mu;

void emit(const std::string& event, const shell::Json& payload) {
  try {
    shell::emit_event(event, payload);
  } catch (...) {
    // A failed send is not the watcher's problem.
  }
}

void emit_if_current(uint64_t generation, const std::string& event, const shell::Json& payload) {
  std::lock_guard lock(g_generation_mu);
  if (current(generation)) emit(event, payload);
}

void status_if_current(uint64_t generation, const std::string& state, const std::string& detail) {
  shell::Json payload = shell::Json::object();
  payload["state"] = state;
  payload["detail"] = detail;
  emit_if_current(generation, "inbox-watch", payload);
}

}  // namespace

WatchTiming watch_timing() {
  std::lock_guard lock(g_timing_mu);
  return g_timing;
}

void set_watch_timing_for_tests(const WatchTiming& t) {
  std::lock_guard lock(g_timing_mu);
  g_timing = t;
}

void set_watch_hook_for_tests(std::function<void(WatchPoint)> hook) {
  std::lock_guard lock(g_timing_mu);
  g_hook = std::move(hook);
}

void emit_watch_status(const shell::AppHandle&, const std::string& state, const std::string& detail) {
  shell::Json payload = shell::Json::object();
  payload["state"] = state;
  payload["detail"] = detail;
  emit("inbox-watch", payload);
}

namespace {

// UIDNEXT of INBOX when SELECT named none (some servers leave it out): STATUS, else one past the highest UID.
Result<uint32_t> next_uid(ImapClient& c, const MailboxStatus& st) {
  if (st.uidNext != 0) return st.uidNext;
  auto status = c.status_uidnext("INBOX");
  if (status && *status != 0) return *status;
  if (!status && !c.healthy()) return status.failure();
  TOLV_TRY(uids, c.uid_search("ALL"));
  uint32_t highest = 0;
  for (auto u : uids) highest = std::max(highest, u);
  return highest + 1;
}

}  // namespace

SessionOutcome idle_session(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                            bool previous_failed, const SecretGet& secrets, InboxMark& mark) {
  auto timing = watch_timing();
  auto c = open_mailbox(config, secrets);
  if (!c) return {SessionEnd::failed, c.error()};
  // Failures from here on come after a good login.
  auto failed = [](const std::string& error) { return SessionOutcome{SessionEnd::failed, error, true}; };
  auto caps = c->capability();
  // A broken connection is a failed session to retry; a refusal or an answer without IDLE is final.
  if (!caps && !c->healthy()) return failed(caps.error());
  if (!caps || std::find(caps->begin(), caps->end(), "IDLE") == caps->end()) {
    c->logout();
    status_if_current(generation, "unsupported", "");
    return {SessionEnd::ended_for_good, "", true};
  }
  auto st = c->select("INBOX");
  if (!st) return failed(st.error());
  auto next = next_uid(*c, *st);
  if (!next) return failed(next.error());
  // Mail that came while the watcher was between sessions moved UIDNEXT on (or the mailbox was rebuilt).
  bool missed = mark.uidNext != 0 && (st->uidValidity != mark.uidValidity || *next > mark.uidNext);
  mark.uidValidity = st->uidValidity;
  mark.uidNext = *next;
  at(WatchPoint::logged_in);
  status_if_current(generation, "live", "");
  if (previous_failed || missed) emit_if_current(generation, "inbox-changed", nullptr);

  auto ceiling = [&] { return mark.ceiling.count() > 0 ? std::min(mark.ceiling, timing.idle_wait) : timing.idle_wait; };
  if (mark.idle_wait.count() == 0) mark.idle_wait = std::min(timing.keepalive_start, timing.idle_wait);
  auto started = std::chrono::steady_clock::now();
  auto longest_survived = std::chrono::milliseconds(0);
  // The server ended a live session: a normal end unless it came so soon that it looks like a refusal.
  auto closed = [&](const std::string& error) -> SessionOutcome {
    bool ended = c->closed_by_server() || c->went_silent();
    if (!ended || std::chrono::steady_clock::now() - started < timing.short_session) return failed(error);
    return {SessionEnd::closed, "", true};
  };
  while (true) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (!current(generation) || elapsed.count() > timing.renew_after.count() - 1) {
      c->logout();
      return {SessionEnd::ended, "", true};
    }
    at(WatchPoint::before_idle);
    auto wait = std::min(mark.idle_wait, ceiling());
    auto idle_from = std::chrono::steady_clock::now();
    auto r = c->idle(wait, timing.answer_wait);
    if (!r) {
      auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - idle_from);
      if (c->went_silent()) {
        // Dead without a word, somewhere in a silence of `wait`: from now on the waits stay a step shorter,
        // and the watch reconnects at once (the missed mail is announced when it is back).
        mark.ceiling = std::max(timing.idle_wait_min, std::min(wait - timing.keepalive_step, wait * 3 / 4));
        mark.idle_wait = mark.ceiling;
      } else if (c->closed_by_server() && silent > longest_survived) {
        // Closed after a longer silence than any this session survived: the server's (or a middlebox's)
        // idle limit, so later waits end well before it.
        mark.ceiling = std::max(timing.idle_wait_min, silent / 2);
        mark.idle_wait = mark.ceiling;
      }
      return closed(r.error());
    }
    longest_survived = std::max(longest_survived, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - idle_from));
    // Answered: the next silence may be a little longer.
    mark.idle_wait = std::min(wait + timing.keepalive_step, ceiling());
    // After every wait, timed out or not, ask for UIDs from the last known UIDNEXT on: mail that landed
    // between DONE and the next IDLE may never be pushed while idling, but a search always sees it.
    // ("n:*" also answers the highest UID when none is that high, hence the comparison.)
    auto uids = c->uid_search("UID " + std::to_string(mark.uidNext) + ":*");
    if (!uids) return closed(uids.error());
    uint32_t highest = 0;
    for (auto u : *uids) highest = std::max(highest, u);
    if (highest >= mark.uidNext) {
      emit_if_current(generation, "inbox-changed", nullptr);
      mark.uidNext = highest + 1;
    }
  }
}

void watch_loop(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                const SecretGet& secrets) {
  auto timing = watch_timing();
  auto backoff = timing.backoff_start;
  bool failed = false;
  InboxMark mark;
  while (current(generation)) {
    SessionOutcome out;
    try {
      out = idle_session(app, config, generation, failed, secrets, mark);
    } catch (...) {
      // Nothing in a session should throw; if it does, it is a failed session, not a dead watcher.
      out = {SessionEnd::failed, "The inbox watch stopped unexpectedly."};
    }
    if (out.end == SessionEnd::ended_for_good) return;
    // Only failures to connect or log in grow the wait: a good login starts it over.
    if (out.logged_in) backoff = timing.backoff_start;
    if (out.end == SessionEnd::ended || out.end == SessionEnd::closed) {
      failed = false;
      at(WatchPoint::between_sessions);
      continue;
    }
    failed = true;
    status_if_current(generation, "offline", out.error);
    auto waited = std::chrono::milliseconds(0);
    while (waited < backoff && current(generation)) {
      auto step = std::min(timing.backoff_step, backoff - waited);
      std::this_thread::sleep_for(step);
      waited += step;
    }
    backoff = std::min(backoff * 2, timing.backoff_max);
  }
}

void imap_watch(const shell::AppHandle& app, const std::optional<shell::ImapConfig>& config, SecretGet secrets) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(g_generation_mu);
    generation = WATCH_GENERATION.fetch_add(1) + 1;
  }
  if (!config) return;
  try {
    std::thread(watch_loop, app, *config, generation, std::move(secrets)).detach();
  } catch (const std::system_error& e) {
    emit_watch_status(app, "offline", "The inbox watch couldn't start: " + std::string(e.what()) + ".");
  }
}

}  // namespace tolv::mail
