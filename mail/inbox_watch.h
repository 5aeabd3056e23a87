// The inbox watcher: one detached thread per imap_watch call that sits in IMAP IDLE on INBOX and tells the
// front end "inbox-watch" {state, detail} and "inbox-changed". A thread works only while WATCH_GENERATION
// still holds the generation it was started with.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mail/imap_commands.h"
#include "shell/command.h"
#include "shell/records.h"

namespace tolv::mail {

extern std::atomic<uint64_t> WATCH_GENERATION;

struct WatchTiming {
  std::chrono::milliseconds idle_wait{120'000};
  std::chrono::seconds renew_after{1500};  // a session ends once more than renew_after - 1 whole seconds passed
  std::chrono::milliseconds backoff_start{30'000};
  std::chrono::milliseconds backoff_max{600'000};
  std::chrono::milliseconds backoff_step{5'000};
  // A server that closes an idle session sooner than idle_wait gets its IDLE renewed earlier, never more
  // often than this.
  std::chrono::milliseconds idle_wait_min{20'000};
  // A session the server closes sooner than this after it went live counts as a failure, so a server that
  // drops every session at once is not asked again without a pause.
  std::chrono::milliseconds short_session{10'000};
  // A router or firewall may forget a connection that stays silent, without a word to either end. A watch's
  // first IDLE lasts keepalive_start, inside the shortest such limit common on the way; each wait that ends
  // with an answer lets the next one last keepalive_step longer, up to idle_wait, but never as long as a
  // silence that has killed a connection of this watch.
  std::chrono::milliseconds keepalive_start{25'000};
  std::chrono::milliseconds keepalive_step{5'000};
  // How long the server has to answer the end of an IDLE before the connection counts as dead.
  std::chrono::milliseconds answer_wait{10'000};
};
WatchTiming watch_timing();
// Tests only: shorter intervals. The app never calls it.
void set_watch_timing_for_tests(const WatchTiming& t);

// Moments in a watcher's life where mail can arrive unannounced, or where it can be superseded before it
// says "live"; tests act exactly there.
enum class WatchPoint { before_idle, between_sessions, logged_in };
// Tests only: called on the watcher thread at each point. The app never sets it.
void set_watch_hook_for_tests(std::function<void(WatchPoint)> hook);

// Starts a watcher for `config` (or only stops the running one when it is null). Never fails: a thread
// that cannot start is reported as "offline".
void imap_watch(const shell::AppHandle& app, const std::optional<shell::ImapConfig>& config, SecretGet secrets);

// ended: renewed or superseded; closed: the server closed a live session (its idle limit, a middlebox), a
// normal end; failed: anything else, with its sentence.
enum class SessionEnd { ended, ended_for_good, closed, failed };
struct SessionOutcome {
  SessionEnd end = SessionEnd::ended;
  std::string error;       // for failed
  bool logged_in = false;  // the login succeeded, whatever came after
};

void watch_loop(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                const SecretGet& secrets);
// What the watcher last knew of INBOX, carried from one session to the next so that mail arriving while
// it reconnects is announced too.
struct InboxMark {
  uint32_t uidValidity = 0;
  uint32_t uidNext = 0;  // 0: nothing known yet
  // The IDLE wait to use: lengthened after each wait that was answered, shortened when the server closed
  // a session, or the connection died, after a silence that long.
  std::chrono::milliseconds idle_wait{0};  // 0: not set yet (the timing's first wait)
  // The longest wait allowed from now on, below the shortest silence that ended a connection.
  std::chrono::milliseconds ceiling{0};  // 0: the timing's idle_wait
};
SessionOutcome idle_session(const shell::AppHandle& app, const shell::ImapConfig& config, uint64_t generation,
                            bool previous_failed, const SecretGet& secrets, InboxMark& mark);
void emit_watch_status(const shell::AppHandle& app, const std::string& state, const std::string& detail);

}  // namespace tolv::mail
