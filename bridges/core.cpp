/*
 * Answers the built-in app, event and window operations and puts together the basic bridge list.
 * The event group keeps a process-wide registry of page listeners: listen adds an entry, unlisten
 * removes it, and event_listeners() hands out what is registered for one name. Emitting doesn't
 * touch that registry here but goes through shell::emit_event. Window operations read GTK state
 * directly, except the badge, which is answered from a thread of its own.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <mutex>

#include "bridges/bridges.h"
#include "bridges/common.h"
#include "bridges/desktop.h"
#include "config/app_config.h"

namespace tolv::bridges {
namespace {

// mu guards both other fields. Ids start at 1 and aren't reused after unlisten, so an old id can't
// remove a newer listener.
struct Listeners {
  std::mutex mu;
  uint64_t next_id = 1;
  std::map<std::string, std::vector<EventListener>> by_event;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

void app_group(webhost::BridgeCall& call) {
  if (call.op == "version") {
    // Dumped once into a quoted JSON string, which resolve_json can then send without encoding it
    // again.
    static const std::string text = Json(config::kVersion).dump();
    return call.responder.resolve_json(text);
  }
  if (call.op == "name") return call.responder.resolve(config::kProductName);
  if (call.op == "identifier") return call.responder.resolve(config::kIdentifier);
  if (call.op == "layer_version")
    return call.responder.resolve(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version()));
  if (call.op == "supports_multiple_windows") return call.responder.resolve(false);
  reject_unsupported(call);
}

void event_group(webhost::BridgeCall& call) {
  // Read before the operation is looked at, so every event operation needs a valid name, even one
  // that ends up unsupported.
  auto name = arg<std::string>(call, "event");
  if (!name) return call.responder.reject(name.failure());
  if (!valid_event_name(*name))
    return call.responder.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  auto& l = listeners();
  if (call.op == "listen") {
    auto handler = arg<std::optional<uint64_t>>(call, "handler");  // the page may keep its handlers itself
    if (!handler) return call.responder.reject(handler.failure());
    std::lock_guard lk(l.mu);
    const uint64_t id = l.next_id++;
    // A missing or null handler is stored as 0.
    l.by_event[*name].push_back({id, handler->value_or(0)});
    return call.responder.resolve(id);
  }
  if (call.op == "unlisten") {
    auto id = arg<uint64_t>(call, "eventId");
    if (!id) return call.responder.reject(id.failure());
    std::lock_guard lk(l.mu);
    // An unknown name or id is no error: the answer is null either way. The last listener's
    // removal drops the name too, so the map holds no empty lists.
    if (auto it = l.by_event.find(*name); it != l.by_event.end()) {
      std::erase_if(it->second, [&](const EventListener& e) { return e.event_id == *id; });
      if (it->second.empty()) l.by_event.erase(it);
    }
    return call.responder.resolve(nullptr);
  }
  if (call.op == "emit" || call.op == "emit_to") {
    // A missing payload is emitted as JSON null. Both operations take this same path, and no
    // target is read for emit_to.
    Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
    shell::emit_event(*name, payload);
    return call.responder.resolve(nullptr);
  }
  reject_unsupported(call);
}

void window_group(webhost::BridgeCall& call) {
  // May be null; the focus query then answers false and the title query an empty string.
  auto* window = static_cast<GtkWindow*>(call.app.window);
  if (call.op == "is_focused") return call.responder.resolve(window && gtk_window_is_active(window));
  if (call.op == "title") return call.responder.resolve(std::string(window && gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (call.op == "set_badge_count") {
    auto value = arg<std::optional<int64_t>>(call, "value");
    if (!value) return call.responder.reject(value.failure());
    // Setting the badge makes blocking bus calls, so it leaves the calling thread. The responder
    // is moved out, so call can't be answered here any more; the shared_ptr keeps the closure
    // copyable, which std::function requires.
    return run_detached([count = *value, r = std::make_shared<shell::Responder>(std::move(call.responder))] {
      auto set = emit_badge_count(count);
      if (!set) return r->reject(set.failure());
      r->resolve(nullptr);
    });
  }
  reject_unsupported(call);
}

}  // namespace

bool valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
  // could be as plain char. "sync/done:1" passes, "sync done" fails at the space.
  for (unsigned char c : event)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

// Returns a copy, so the caller can walk it without the lock while listeners come and go.
std::vector<EventListener> event_listeners(const std::string& event) {
  auto& l = listeners();
  std::lock_guard lk(l.mu);
  auto it = l.by_event.find(event);
  return it == l.by_event.end() ? std::vector<EventListener>{} : it->second;
}

std::map<std::string, webhost::CoreHandler> make_core_handlers() {
  std::map<std::string, webhost::CoreHandler> h = {{"app", app_group}, {"event", event_group}, {"window", window_group}};
  for (const char* g : {"image", "menu", "path", "resources", "webview"}) h[g] = reject_unsupported;
  return h;
}

std::vector<webhost::Bridge> make_bridges() {
  std::vector<webhost::Bridge> b;
  b.push_back(make_http_bridge());
  b.push_back(make_sql_bridge());
  b.push_back(make_opener_bridge());
  b.push_back(make_notification_bridge());
  // app::make_bridges searches for the bridge named "process" to place the updater before it.
  b.push_back(make_process_bridge());
  return b;
}

}  // namespace tolv::bridges
