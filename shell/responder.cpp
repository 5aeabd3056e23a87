/*
 * Hands one command's answer to its sink at most once, and passes events and work between threads.
 * Responders that share a State compete for its answered flag: the first resolve or reject sets it
 * and calls the sink, and later ones do nothing. Destroying the sole holder of an unanswered State
 * rejects it as cancelled. Work for the main thread goes through GLib's default main context.
 */
#include <atomic>
#include <mutex>

#include <glib.h>

#include "shell/command.h"

namespace tolv::shell {

struct Responder::State {
  std::string command;
  KindSink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::string command, Sink sink) : s_(std::make_shared<State>()) {
  s_->command = std::move(command);
  s_->sink = [sink = std::move(sink)](bool ok, std::string text, ErrorKind) { sink(ok, std::move(text)); };
}

Responder::Responder(std::string command, KindSink sink) : s_(std::make_shared<State>()) {
  s_->command = std::move(command);
  s_->sink = std::move(sink);
}

Responder::~Responder() {
  if (s_ && s_.use_count() == 1 && !s_->answered.load()) reject(fail(ErrorKind::cancelled, "task " + s_->command + " was cancelled"));
}

void Responder::resolve(const Json& value) {
  if (!s_ || s_->answered.exchange(true)) return;
  // Invalid UTF-8 in a string becomes U+FFFD here; a dump that threw would leave the call marked
  // answered with nothing sent.
  s_->sink(true, value.dump(-1, ' ', false, Json::error_handler_t::replace), ErrorKind::plain);
}

void Responder::resolve_json(std::string json_text) {
  if (!s_ || s_->answered.exchange(true)) return;
  s_->sink(true, std::move(json_text), ErrorKind::plain);
}

void Responder::reject(std::string message) { reject(fail(std::move(message))); }

void Responder::reject(Error error) {
  if (!s_ || s_->answered.exchange(true)) return;
  s_->sink(false, std::move(error.message), error.kind);
}

bool Responder::answered() const { return !s_ || s_->answered.load(); }
const std::string& Responder::command() const {
  static const std::string none;
  return s_ ? s_->command : none;
}

namespace {
std::mutex g_sink_mu;
EventSink g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lk(g_sink_mu);
  g_sink = std::move(sink);
}

void emit_event(const std::string& event, const EventPayload& payload) {
  EventSink sink;
  {
    std::lock_guard lk(g_sink_mu);
    // Copied so that the sink runs without the lock and may itself call set_event_sink or
    // emit_event.
    sink = g_sink;
  }
  if (sink) sink(event, payload);
}

namespace {
// Work posted to the main thread and not yet run: while any waits, later work queues behind it.
std::atomic<size_t> g_waiting{0};
}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));  // owned by the idle source below
  ++g_waiting;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Lowered only after the work has run, so run_on_main called from inside it queues instead
        // of jumping ahead.
        --g_waiting;
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_on_main(std::function<void()> fn) {
  if (g_waiting.load() == 0 && g_main_context_is_owner(g_main_context_default())) return fn();
  post_to_main(std::move(fn));
}

}  // namespace tolv::shell
