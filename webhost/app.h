// The window and web-view layer: one GTK window with a WebKit view on the embedded front end.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/context.h"
#include "shell/result.h"
#include "webhost/bridge.h"

namespace tolv::webhost {

struct AppBuilder {
  std::vector<Bridge> bridges;                               // in registration order
  std::function<bool(shell::CommandCall&)> command_handler;  // the program's commands
  std::map<std::string, CoreHandler> core;                   // the layer's own groups: "app", "event", "window"…
  AccessCheck access_check;                                  // the permission list; refuses everything if empty
};

// Appends a bridge; a bridge without a name or a handler, or a second one of the same name, is refused.
Result<void> register_bridge(AppBuilder& builder, Bridge bridge);

struct RunOptions {
  bool automation = false;  // let WebKitWebDriver drive the window (tests only)
};

// Builds the window from the context and runs the GTK main loop until the window closes.
Result<void> run(AppBuilder builder, config::ApplicationContext context, RunOptions options);

// The content-security policy every page of the app is served with.
const char* content_security_policy();
// The theme preview's frame document and its own, looser policy.
inline constexpr const char* kPreviewFramePath = "/preview-frame.html";
const char* preview_frame_policy();
bool is_preview_frame(const std::string& uri);

// Whether a navigation of the window to `uri` stays in the app (our own origin, about:blank).
bool is_app_address(const std::string& uri);

// Schemes handed to the system's handler when a page tries to navigate to them.
bool is_external_scheme(const std::string& uri);

}  // namespace tolv::webhost
