// What a bridge plugs into the window layer: a named group of operations and an optional page script.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace tolv::webhost {

using shell::Json;

// One call of a bridge operation, e.g. "plugin:sql|execute" arrives as bridge "sql", op "execute".
struct BridgeCall {
  std::string bridge;
  std::string op;
  Json args;             // always an object
  std::string window;    // the calling window's label ("main")
  std::string page_url;  // the calling page's address
  shell::AppHandle app;
  shell::Responder responder;  // answer exactly once, from any thread
};

struct Bridge {
  std::string name;                              // "http", "sql", "opener", "notification", "updater", "process"
  std::function<void(BridgeCall&)> handle;       // runs on the GTK main thread; long work must move off it
  std::string page_script;                       // injected into the app's top frame at document start, may be empty
};

// The window layer's own groups ("app", "event", "window", "path", ...) use the same shape.
using CoreHandler = std::function<void(BridgeCall&)>;

// Decides, before any bridge sees it, whether a window may call an operation (the permission list).
// Answers the refusal text to hand back, or nothing when the call is allowed.
using AccessCheck = std::function<std::optional<std::string>(const BridgeCall&)>;

}  // namespace tolv::webhost
