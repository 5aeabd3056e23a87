// The bridges the window layer registers, in order, and the handlers of its own groups the front end uses.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"
#include "webhost/bridge.h"

namespace tolv::bridges {

// http, sql, opener, notification, process (the updater joins between notification and process).
std::vector<webhost::Bridge> make_bridges();

webhost::Bridge make_http_bridge();
webhost::Bridge make_sql_bridge();
webhost::Bridge make_opener_bridge();
webhost::Bridge make_notification_bridge();
webhost::Bridge make_process_bridge();

// What notify shows: title and body from {options: {title, body}} or from {title, body}, empty when left out.
Result<std::pair<std::string, std::string>> read_notification(const webhost::BridgeCall& call);

// Handlers of the built-in groups, by group name: "app", "event", "window", and "image", "menu", "path",
// "resources", "webview", whose operations answer that they are not supported.
std::map<std::string, webhost::CoreHandler> make_core_handlers();

// The page's event listeners, kept by event|listen and event|unlisten: the window layer asks which page
// handlers (callback ids) an emitted event goes to.
struct EventListener {
  uint64_t event_id;
  uint64_t handler;
};
std::vector<EventListener> event_listeners(const std::string& event);

// Event names may hold only letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& event);

// Replaces this process with a fresh start of the program; answers only when that fails.
Result<void> restart_program();

}  // namespace tolv::bridges
