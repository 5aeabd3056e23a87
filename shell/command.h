// The contract between the window layer and the command side: one call in, exactly one answer out.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace tolv::shell {

using Json = nlohmann::json;

// Opaque handle of the calling web view; commands that take `app` receive it, never from the JSON.
struct AppHandle {
  void* webview = nullptr;  // WebKitWebView*, owned by the window layer
  void* window = nullptr;   // GtkWindow*
};

// Answers a call. The first answer wins; later ones are ignored, and a responder that is
// destroyed without answering answers with a cancellation text so no promise is left pending.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json_or_error)>;
  // Also told the kind of a failure (plain with a success).
  using KindSink = std::function<void(bool ok, std::string json_or_error, ErrorKind kind)>;
  Responder() = default;
  Responder(std::string command, Sink sink);
  Responder(std::string command, KindSink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(const Json& value);   // success with one JSON value
  void resolve_json(std::string json_text);  // success with a value already written as JSON text
  void reject(std::string message);  // failure with one bare text, of the plain kind
  void reject(Error error);          // failure with its text and kind
  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

struct CommandCall {
  std::string name;
  Json args;  // always an object (an absent payload becomes {})
  AppHandle app;
  Responder responder;
};

// Events to every listening page ("upload-progress", "inbox-watch", ...). The window layer
// installs the sink; emit_event may be called from any thread.
// Payloads keep their members in the order they were written ({"job","done","total"}).
using EventPayload = nlohmann::ordered_json;
using EventSink = std::function<void(const std::string& event, const EventPayload& payload)>;
void set_event_sink(EventSink sink);
void emit_event(const std::string& event, const EventPayload& payload);

// Runs fn on the GTK main thread (the thread that owns the window and the web view).
void post_to_main(std::function<void()> fn);
// The same, but at once when called on the main thread with nothing posted there still waiting: it then runs
// in the order it would have run posted, without waiting for the main loop's next turn.
void run_on_main(std::function<void()> fn);

}  // namespace tolv::shell
