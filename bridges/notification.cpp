/*
 * Puts a Notification object into the page and answers the calls it makes, along with direct calls
 * to the same operations. The script sends title and body to the notify operation and ignores a
 * failure; its permission reads "default" until a request for permission has been answered. On
 * this side the arguments are checked first, and the desktop calls then run through run_detached,
 * which answers through a shared responder.
 */
#include "bridges/bridges.h"
#include "bridges/common.h"
#include "bridges/desktop.h"

namespace tolv::bridges {
namespace {

// The page's Notification object, answered by this bridge: the system decides, not the web view.
constexpr const char* kNotificationScript = R"js((function () {
  if (window.__tolvNotifications) return;
  window.__tolvNotifications = true;
  var state = 'default';
  function invoke(op, args) {
    if (!window.__TOLV__) return Promise.reject(new Error('The native bridge is not available in this page.'));
    return window.__TOLV__.invoke('plugin:notification|' + op, args || {});
  }
  function Notification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body ? String(options.body) : '';
    invoke('notify', { options: { title: this.title, body: this.body } }).catch(function () {});
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: function () { return state; } });
  Notification.requestPermission = function (callback) {
    return invoke('request_permission').then(function (answer) {
      state = answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    });
  };
  window.Notification = Notification;
})();
)js";

}  // namespace

// Takes title and body from an "options" object when there is one, as the page's script sends
// them, otherwise from the arguments themselves. A missing or null field becomes empty text; a
// field of another type fails with the operation and field named.
Result<std::pair<std::string, std::string>> read_notification(const webhost::BridgeCall& call) {
  const Json* src = &call.args;
  if (auto it = call.args.find("options"); it != call.args.end() && it->is_object()) src = &*it;
  auto text = [&](const char* key) -> Result<std::string> {
    auto it = src->find(key);
    if (it == src->end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail(shell::arg_error(call.op, key, shell::invalid_type(*it, "a string").message));
    return it->get<std::string>();
  };
  TOLV_TRY(title, text("title"));
  TOLV_TRY(body, text("body"));
  return std::make_pair(title, body);
}

namespace {

void handle(webhost::BridgeCall& call) {
  // The responder moves into shared ownership because the detached jobs answer after this function
  // has returned. From here on, answers go through r, not through call.
  auto r = std::make_shared<shell::Responder>(std::move(call.responder));
  const std::string op = call.op;
  if (op == "is_permission_granted") return run_detached([r] { r->resolve(notifications_available()); });
  if (op == "request_permission" || op == "permission_state")
    return run_detached([r] { r->resolve(notifications_available() ? "granted" : "denied"); });
  if (op == "check_permissions")
    return run_detached([r] { r->resolve(Json{{"display", notifications_available() ? "granted" : "denied"}}); });
  if (op == "notify" || op == "show") {
    // Read before detaching, so the job owns its texts and holds no reference to the call.
    auto n = read_notification(call);
    if (!n) return r->reject(n.failure());
    return run_detached([r, n = std::move(*n)] {
      auto shown = show_notification(n.first, n.second);
      if (!shown) return r->reject(shown.failure());
      r->resolve(nullptr);
    });
  }
  // No operation matched, so the responder goes back into the call for reject_unsupported to use.
  call.responder = std::move(*r);
  reject_unsupported(call);
}

}  // namespace

webhost::Bridge make_notification_bridge() { return webhost::Bridge{"notification", handle, kNotificationScript}; }

}  // namespace tolv::bridges
