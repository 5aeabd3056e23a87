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

bool current(uint64_t generation) { return WATCH_GENERATION.load() == generation; }

void emit(const std::string& event, const shell::Json& payload) {
  try {
    shell::emit_event(event, payload);
  } catch (...) {
    // A failed send is not the watcher's problem.
  }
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

void emit_watch_status(const shell::AppHandle&, const std::string& state, const std::string& detail) {
  shell::Json payload = shell::Json::object();
  payload["state"] = state;
  payload["detail"] = detail;
  emit("inbox-watch", payload);
}

SessionOutcome idle_session(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                            bool previous_failed, const SecretGet& secrets) {
  auto timing = watch_timing();
  auto c = open_mailbox(config, secrets);
  if (!c) return {SessionEnd::failed, c.error()};
  auto caps = c->capability();
  // A broken connection is a failed session to retry; a refusal or an answer without IDLE is final.
  if (!caps && !c->healthy()) return {SessionEnd::failed, caps.error()};
  if (!caps || std::find(caps->begin(), caps->end(), "IDLE") == caps->end()) {
    c->logout();
    emit_watch_status(app, "unsupported", "");
    return {SessionEnd::ended_for_good, ""};
  }
  auto st = c->select("INBOX");
  if (!st) return {SessionEnd::failed, st.error()};
  uint32_t uid_next = st->uidNext;
  emit_watch_status(app, "live", "");
  if (previous_failed) emit("inbox-changed", nullptr);

  auto started = std::chrono::steady_clock::now();
  while (true) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (!current(generation) || elapsed.count() > timing.renew_after.count() - 1) {
      c->logout();
      return {SessionEnd::ended, ""};
    }
    auto r = c->idle(timing.idle_wait);
    if (!r) return {SessionEnd::failed, r.error()};
    if (*r == IdleResult::timed_out) continue;
    auto again = c->select("INBOX");
    if (!again) return {SessionEnd::failed, again.error()};
    if (again->uidNext != uid_next) {
      emit("inbox-changed", nullptr);
      uid_next = again->uidNext;
    }
  }
}

void watch_loop(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                const SecretGet& secrets) {
  auto timing = watch_timing();
  auto backoff = timing.backoff_start;
  bool failed = false;
  while (current(generation)) {
    SessionOutcome out;
    try {
      out = idle_session(app, config, generation, failed, secrets);
    } catch (...) {
      // Nothing in a session should throw; if it does, it is a failed session, not a dead watcher.
      out = {SessionEnd::failed, "The inbox watch stopped unexpectedly."};
    }
    if (out.end == SessionEnd::ended_for_good) return;
    if (out.end == SessionEnd::ended) {
      backoff = timing.backoff_start;
      failed = false;
      continue;
    }
    failed = true;
    emit_watch_status(app, "offline", out.error);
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
  uint64_t generation = WATCH_GENERATION.fetch_add(1) + 1;
  if (!config) return;
  try {
    std::thread(watch_loop, app, *config, generation, std::move(secrets)).detach();
  } catch (const std::system_error& e) {
    emit_watch_status(app, "offline", "The inbox watch couldn't start: " + std::string(e.what()) + ".");
  }
}

}  // namespace tolv::mail
