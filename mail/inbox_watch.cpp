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

SessionOutcome idle_session(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                            bool previous_failed, const SecretGet& secrets, InboxMark& mark) {
  auto timing = watch_timing();
  auto c = open_mailbox(config, secrets);
  if (!c) return {SessionEnd::failed, c.error()};
  auto caps = c->capability();
  // A broken connection is a failed session to retry; a refusal or an answer without IDLE is final.
  if (!caps && !c->healthy()) return {SessionEnd::failed, caps.error()};
  if (!caps || std::find(caps->begin(), caps->end(), "IDLE") == caps->end()) {
    c->logout();
    status_if_current(generation, "unsupported", "");
    return {SessionEnd::ended_for_good, ""};
  }
  auto st = c->select("INBOX");
  if (!st) return {SessionEnd::failed, st.error()};
  // Mail that came while the watcher was between sessions moved UIDNEXT on (or the mailbox was rebuilt).
  bool missed = mark.uidNext != 0 && (st->uidValidity != mark.uidValidity || st->uidNext > mark.uidNext);
  mark = {st->uidValidity, st->uidNext};
  at(WatchPoint::logged_in);
  status_if_current(generation, "live", "");
  if (previous_failed || missed) emit_if_current(generation, "inbox-changed", nullptr);

  auto started = std::chrono::steady_clock::now();
  while (true) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (!current(generation) || elapsed.count() > timing.renew_after.count() - 1) {
      c->logout();
      return {SessionEnd::ended, ""};
    }
    at(WatchPoint::before_idle);
    auto r = c->idle(timing.idle_wait);
    if (!r) return {SessionEnd::failed, r.error()};
    // After every wait, timed out or not, ask for UIDs from the last known UIDNEXT on: mail that landed
    // between DONE and the next IDLE may never be pushed while idling, but a search always sees it.
    // ("n:*" also answers the highest UID when none is that high, hence the comparison.)
    if (mark.uidNext == 0) continue;
    auto uids = c->uid_search("UID " + std::to_string(mark.uidNext) + ":*");
    if (!uids) return {SessionEnd::failed, uids.error()};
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
    if (out.end == SessionEnd::ended) {
      backoff = timing.backoff_start;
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
